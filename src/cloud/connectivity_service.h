#pragma once

#include <QCoro/QCoroTask>
#include <QNetworkInformation>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

// Asks whether the internet can be reached at all before a sync talks to the cloud:
// the platform's reachability first, then a DNS lookup of the probe host. Keeps no state:
// every call asks again. A platform that reports no network at all ends the check at once;
// one that cannot tell (no reachability backend) leaves the answer to the lookup.
class ConnectivityService : public QObject {
    Q_OBJECT
public:
    // The platform's view of the network, or none when it cannot tell.
    using ReachabilitySource = std::function<std::optional<QNetworkInformation::Reachability>()>;

    explicit ConnectivityService(QString probeHost, QObject *parent = nullptr);

    // Never fails: every failure ends in false with a warning record. A stop abandons the lookup
    // and throws OperationCancelled.
    QCoro::Task<bool> hasInternetConnection(std::stop_token stop = {});

    const QString &probeHost() const { return _probeHost; }
    void setProbeHost(QString probeHost) { _probeHost = std::move(probeHost); }
    // Replaces the platform's reachability, for tests.
    void setReachabilitySource(ReachabilitySource source) { _reachability = std::move(source); }

    // The default source: the platform's default backend, loaded once per process.
    static std::optional<QNetworkInformation::Reachability> platformReachability();

private:
    QString _probeHost;
    ReachabilitySource _reachability;
};
