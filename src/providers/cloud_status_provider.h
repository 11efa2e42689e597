#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

class CloudService;

// Temporary stand-in with the agreed interface, so the window builds before the real one lands.
class CloudStatusProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    using QObject::QObject;

    bool isConnected() const { return _isConnected; }
    void setCloudService(CloudService *service);
    QCoro::Task<bool> testConnection();

Q_SIGNALS:
    void isConnectedChanged();

private:
    QCoro::Task<> _checkConnection();

    QPointer<CloudService> _cloudService;
    bool _isConnected = false;
};
