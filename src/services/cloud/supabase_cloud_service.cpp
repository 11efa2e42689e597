#include "services/cloud/supabase_cloud_service.h"

#include "services/diagnostic_logger.h"
#include "services/korvane_error.h"

#include <QNetworkAccessManager>

// Placeholder: the Storage API implementation replaces this.
SupabaseCloudService::SupabaseCloudService(QNetworkAccessManager &network, DiagnosticLogger &logger,
                                           QString supabaseUrl, QString anonKey, QObject *parent)
    : CloudService(parent), _network(network), _logger(logger), _url(std::move(supabaseUrl)),
      _anonKey(std::move(anonKey))
{
}

SupabaseCloudService::~SupabaseCloudService() = default;

QCoro::Task<bool> SupabaseCloudService::connect()
{
    co_return false;
}

QCoro::Task<bool> SupabaseCloudService::testConnection()
{
    co_return false;
}

QCoro::Task<> SupabaseCloudService::uploadFile(QString, QString)
{
    throw KorvaneError(QStringLiteral("Cloud not connected"));
    co_return;
}
