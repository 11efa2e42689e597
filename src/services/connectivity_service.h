#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class DiagnosticLogger;

// Asks whether the internet can be reached at all before a sync talks to the cloud:
// the platform's reachability first, then a DNS lookup of the probe host. Keeps no state.
class ConnectivityService : public QObject {
    Q_OBJECT
public:
    ConnectivityService(DiagnosticLogger &logger, QString probeHost, QObject *parent = nullptr);

    QCoro::Task<bool> hasInternetConnection();
    const QString &probeHost() const { return _probeHost; }

private:
    DiagnosticLogger &_logger;
    QString _probeHost;
};
