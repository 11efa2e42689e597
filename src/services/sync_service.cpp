#include "services/sync_service.h"

#include "services/diagnostic_logger.h"

// Placeholder: the sync run replaces this.
SyncService::SyncService(Dependencies dependencies, QObject *parent)
    : QObject(parent), _deps(std::move(dependencies))
{
}

SyncService::~SyncService() = default;

QCoro::Task<bool> SyncService::performSync()
{
    co_return false;
}

QString SyncService::statusText(SyncStatus status)
{
    switch (status) {
    case SyncStatus::Idle:
        return QStringLiteral("SyncStatus.idle");
    case SyncStatus::Running:
        return QStringLiteral("SyncStatus.running");
    case SyncStatus::Success:
        return QStringLiteral("SyncStatus.success");
    case SyncStatus::Failed:
        return QStringLiteral("SyncStatus.failed");
    }
    return {};
}

void SyncService::setIdleDelays(int afterSuccessMs, int afterFailureMs)
{
    _idleAfterSuccessMs = afterSuccessMs;
    _idleAfterFailureMs = afterFailureMs;
}

QString SyncService::_getTempDirectory()
{
    return _deps.appDirectory() + QStringLiteral("/temp");
}

QString SyncService::_formatBytes(qint64)
{
    return {};
}

void SyncService::_updateProgress(const QString &text, double fraction)
{
    _progress = fraction;
    _currentStep = text;
    Q_EMIT changed();
}

void SyncService::scheduleIdle(int) {}

QCoro::Task<SyncService::FileMap> SyncService::_convertToJson(TableData)
{
    co_return FileMap{};
}

QCoro::Task<> SyncService::_encryptFiles(FileMap, QString)
{
    co_return;
}

QCoro::Task<QByteArray> SyncService::_createArchive(FileMap)
{
    co_return QByteArray{};
}

QCoro::Task<> SyncService::_secureDeleteTempFiles()
{
    co_return;
}
