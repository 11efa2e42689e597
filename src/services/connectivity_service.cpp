#include "services/connectivity_service.h"

#include "services/diagnostic_logger.h"

// Placeholder: the reachability implementation replaces this.
ConnectivityService::ConnectivityService(DiagnosticLogger &logger, QString probeHost, QObject *parent)
    : QObject(parent), _logger(logger), _probeHost(std::move(probeHost))
{
}

QCoro::Task<bool> ConnectivityService::hasInternetConnection()
{
    co_return true;
}
