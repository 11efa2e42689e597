#include "providers/cloud_status_provider.h"

#include "services/cloud/cloud_service.h"

void CloudStatusProvider::setCloudService(CloudService *service)
{
    _cloudService = service;
    _checkConnection();
}

QCoro::Task<> CloudStatusProvider::_checkConnection()
{
    if (!_cloudService)
        co_return;
    QPointer<CloudStatusProvider> self(this);
    const bool connected = co_await _cloudService->connect();
    if (!self)
        co_return;
    _isConnected = connected;
    Q_EMIT isConnectedChanged();
}

QCoro::Task<bool> CloudStatusProvider::testConnection()
{
    if (!_cloudService)
        co_return false;
    QPointer<CloudStatusProvider> self(this);
    const bool connected = co_await _cloudService->testConnection();
    if (!self)
        co_return false;
    _isConnected = connected;
    Q_EMIT isConnectedChanged();
    co_return _isConnected;
}
