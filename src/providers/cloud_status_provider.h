#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

class CloudService;

// The cloud connection state the pages show: the result of the latest connect or test
// run through this provider. It is separate from the service's own flag, which the sync
// run's tests also move. Every result notifies, changed or not, so that a page waiting on
// a check hears its answer. The GUI layer exposes it to QML.
class CloudStatusProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    explicit CloudStatusProvider(QObject *parent = nullptr);

    bool isConnected() const { return _isConnected; }

    // Keeps the service and starts a connection check without waiting for it.
    void setCloudService(CloudService *service);

    // Connects the attached service and publishes the result; does nothing without one.
    QCoro::Task<> _checkConnection();
    // Tests the attached service and publishes the result; false without a service.
    QCoro::Task<bool> testConnection();

Q_SIGNALS:
    void isConnectedChanged();

private:
    void publish(bool connected);

    QPointer<CloudService> _cloudService;
    bool _isConnected = false;
};
