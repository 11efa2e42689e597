#include "providers/cloud_status_provider.h"

#include "cloud/cloud_service.h"

CloudStatusProvider::CloudStatusProvider(QObject *parent) : QObject(parent) {}

void CloudStatusProvider::setCloudService(CloudService *service)
{
    _cloudService = service;
    // Fire and forget: the task runs on by itself once its handle is dropped.
    _checkConnection();
}

QCoro::Task<> CloudStatusProvider::_checkConnection()
{
    const QPointer<CloudService> service = _cloudService;
    if (!service)
        co_return;
    const QPointer<CloudStatusProvider> self(this);
    const bool connected = co_await service->connectToCloud();
    // The window may have gone while the check ran.
    if (self)
        publish(connected);
}

QCoro::Task<bool> CloudStatusProvider::testConnection()
{
    const QPointer<CloudService> service = _cloudService;
    if (!service)
        co_return false;
    const QPointer<CloudStatusProvider> self(this);
    const bool connected = co_await service->testConnection();
    if (!self)
        co_return connected;
    publish(connected);
    co_return _isConnected;
}

void CloudStatusProvider::publish(bool connected)
{
    _isConnected = connected;
    Q_EMIT isConnectedChanged();
}
