#include "sync/sync_service.h"

#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "cloud/cloud_service.h"
#include "cloud/connectivity_service.h"
#include "cloud/storage_error.h"
#include "database/database_service.h"
#include "payload/byte_size.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "sync/run_folder.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>

namespace {

qint64 nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The cloud's refusal of an archive above its size limit, said in words of its own.
class TooLargeForCloud : public KorvaneError {
public:
    using KorvaneError::KorvaneError;
};

QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KorvaneError *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

} // namespace

SyncService::SyncService(Dependencies dependencies, QObject *parent)
    : QObject(parent), _deps(std::move(dependencies))
{
}

SyncService::~SyncService()
{
    // A wipe still running must not outlive the objects it reports to.
    _disposal.waitForFinished();
}

void SyncService::setIdleDelays(int afterSuccessMs, int afterFailureMs)
{
    _idleAfterSuccessMs = afterSuccessMs;
    _idleAfterFailureMs = afterFailureMs;
}

QString SyncService::_getTempDirectory()
{
    return RunFolder(_deps.appDirectory()).folder();
}

QString SyncService::_formatBytes(qint64 bytes)
{
    return formatBytes(bytes);
}

void SyncService::_updateProgress(const QString &text, double fraction)
{
    _progress = fraction;
    _currentStep = text;
    Q_EMIT changed();
}

void SyncService::requestStop()
{
    if (_status == SyncStatus::Running)
        _stop.request_stop();
}

QCoro::Task<> SyncService::stopAndWait()
{
    requestStop();
    while (_status == SyncStatus::Running)
        co_await qCoro(this, &SyncService::changed);
    if (_disposal.isRunning())
        co_await _disposal;
}

void SyncService::scheduleIdle(int delayMs)
{
    // Only the run that scheduled the reset may be reset by it: a newer run keeps its state.
    const quint64 run = _runNumber;
    QTimer::singleShot(delayMs, this, [this, run] {
        if (run != _runNumber || _status == SyncStatus::Running)
            return;
        _status = SyncStatus::Idle;
        _progress = 0.0;
        _currentStep.clear();
        Q_EMIT changed();
    });
}

QCoro::Task<bool> SyncService::performSync()
{
    if (_status == SyncStatus::Running)
        co_return false;
    Run run;
    _beginRun(run);

    QString failure;
    bool stopped = false;
    try {
        co_await _takeTempDirectory(run);
        _readClientId(run);
        co_await _checkInternet(run);
        co_await _checkCloud(run);
        co_await _extractData(run);
        co_await _convertToJson(run);
        co_await _encryptFiles(run);
        co_await _createArchive(run);
        try {
            co_await _uploadArchive(run);
            co_await _recordSuccess(run);
        } catch (const TooLargeForCloud &) {
            throw;
        } catch (const OperationCancelled &) {
            throw;
        } catch (const std::exception &error) {
            throw KorvaneError::withMessage(QStringLiteral("Upload failed: ") + errorText(error));
        }
    } catch (const OperationCancelled &) {
        stopped = true;
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Nothing of the payload may still be working when its files are wiped.
    if (run.pipeline)
        co_await run.pipeline->settled();

    if (stopped)
        co_return co_await _stopped(run.folder != nullptr);
    if (!failure.isNull())
        co_return co_await _fail(failure, run.folder != nullptr);
    co_await _secureDeleteTempFiles();
    co_return true;
}

void SyncService::_beginRun(Run &run)
{
    _status = SyncStatus::Running;
    _progress = 0.0;
    ++_runNumber;
    _stop = std::stop_source();
    run.stop = _stop.get_token();
    _lastRunStopped = false;
    Q_EMIT changed();
    run.startMicros = nowMicros();
}

QCoro::Task<> SyncService::_takeTempDirectory(Run &run)
{
    // An earlier run may still be wiping the temporary folder that this run is about to fill.
    if (_disposal.isRunning())
        co_await _disposal;
    throwIfStopped(run.stop);
    // Another process of this program (the window or the command line) may use the same
    // temporary folder; only one may fill it at a time.
    auto folder = std::make_unique<RunFolder>(_deps.appDirectory());
    folder->lock();
    run.folder = std::move(folder);
}

void SyncService::_readClientId(Run &run)
{
    const auto clientId = _deps.settings.clientId();
    if (!clientId)
        throw KorvaneError::withMessage(QStringLiteral(
            "This installation has no client identifier; set one with: korvane-sync client-id ID"));
    run.clientId = *clientId;
}

QCoro::Task<> SyncService::_checkInternet(Run &run)
{
    _updateProgress(QStringLiteral("Checking internet connectivity..."), 0.05);
    // Not awaited inside the condition: GCC 12 then destroys the awaited task twice.
    const bool reachable = co_await _deps.connectivity.hasInternetConnection(run.stop);
    if (!reachable)
        throw KorvaneError::withMessage(QStringLiteral("No internet connection available"));
}

QCoro::Task<> SyncService::_checkCloud(Run &run)
{
    _updateProgress(QStringLiteral("Testing cloud connection..."), 0.1);
    const bool answered = co_await _deps.cloud.testConnection(run.stop);
    if (!answered)
        throw KorvaneError::withMessage(QStringLiteral("Cannot connect to cloud storage"));
}

QCoro::Task<> SyncService::_extractData(Run &run)
{
    run.encryptionKey = _deps.settings.encryptionKey().value_or(QString());
    _updateProgress(QStringLiteral("Extracting data from database..."), 0.15);
    // A database that cannot be read fails the run here, before anything is uploaded.
    PayloadPipeline::Options options;
    options.databasePath = _deps.database.snapshotSource();
    options.workDirectory = run.folder->folder();
    options.archivePath = run.folder->partialArchive();
    // The whole payload is made in one pass, so the setting is read as it starts.
    run.encrypt = _deps.settings.encryptionEnabled();
    if (run.encrypt)
        options.encryptionKey = run.encryptionKey;
    options.stop = run.stop;
    run.pipeline.emplace(std::move(options));
    run.pipeline->start();
    co_await run.pipeline->extracted();
}

QCoro::Task<> SyncService::_convertToJson(Run &run)
{
    _updateProgress(QStringLiteral("Converting data to JSON..."), 0.35);
    co_await run.pipeline->rendered();
}

QCoro::Task<> SyncService::_encryptFiles(Run &run)
{
    if (!run.encrypt)
        co_return;
    _updateProgress(QStringLiteral("Encrypting data..."), 0.55);
    co_await run.pipeline->encrypted();
}

QCoro::Task<> SyncService::_createArchive(Run &run)
{
    _updateProgress(QStringLiteral("Creating archive..."), 0.75);
    run.archiveSize = co_await run.pipeline->archived();
}

QCoro::Task<> SyncService::_uploadArchive(Run &run)
{
    _updateProgress(QStringLiteral("Uploading to cloud..."), 0.9);
    const QString archiveName = QStringLiteral("data_") +
                                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                QStringLiteral(".zip");
    const QString archivePath = run.folder->namePartialArchive(archiveName);

    const QString objectName = QStringLiteral("korvane_data_") + run.clientId;
    // The fraction follows the bytes the cloud has confirmed, short of 1.0 until the end; the
    // connection lasts as long as `follower`.
    QObject follower;
    connect(&_deps.cloud, &CloudService::uploadProgress, &follower,
            [this](qint64, qint64 confirmed, qint64 total) {
                if (total <= 0 || confirmed <= 0)
                    return;
                const double fraction = std::min(0.9 + 0.1 * double(confirmed) / double(total), 0.999);
                if (fraction > _progress)
                    _updateProgress(QStringLiteral("Uploading to cloud..."), fraction);
            });
    try {
        co_await _deps.cloud.uploadFile(archivePath, objectName, run.stop);
    } catch (const StorageError &error) {
        if (error.statusCode() != u"413")
            throw;
        throw TooLargeForCloud(
            KorvaneError::withMessage(
                QStringLiteral("The archive (%1) is larger than the cloud project accepts (HTTP 413: %2)")
                    .arg(_formatBytes(run.archiveSize), error.error().value_or(error.message())))
                .text());
    }
    // The upload is complete: from here the run ends as a success or a failure, never as stopped,
    // since the cloud copy has changed. Only a copy of the right size counts as uploaded.
    const qint64 stored = co_await _deps.cloud.storedSize(objectName);
    if (stored != run.archiveSize)
        throw KorvaneError(QStringLiteral("The cloud copy does not match the uploaded archive (the cloud "
                                          "holds %1 bytes, the archive has %2)")
                               .arg(stored)
                               .arg(run.archiveSize));
}

QCoro::Task<> SyncService::_recordSuccess(Run &run)
{
    const qint64 endMicros = nowMicros();
    const qint64 seconds = (endMicros - run.startMicros) / 1'000'000;
    _deps.settings.setLastSyncTimeMicros(endMicros);
    _deps.settings.setLastSyncSize(run.archiveSize);
    _deps.settings.setLastSyncDuration(seconds);
    _deps.settings.setLastSyncSuccess(true);

    _status = SyncStatus::Success;
    _updateProgress(QStringLiteral("Sync completed successfully"), 1.0);

    const QString entry = QStringLiteral("Sync completed successfully. Duration: %1s, Size: %2")
                              .arg(seconds)
                              .arg(_formatBytes(run.archiveSize));
    co_await _deps.logs.addLog(entry);
    scheduleIdle(_idleAfterSuccessMs);
}

QCoro::Task<bool> SyncService::_stopped(bool ownsTempDirectory)
{
    // Back to idle only once the temporary files are gone, so "idle" always means wiped; the
    // statistics and the last run's success flag stay as they were.
    _lastRunStopped = true;
    qCInfo(lcSync) << "Sync stopped";
    if (ownsTempDirectory)
        co_await _secureDeleteTempFiles();
    co_await _deps.logs.addLog(
        QStringLiteral("Sync stopped before it finished; the cloud copy was left as it was"));
    _status = SyncStatus::Idle;
    _progress = 0.0;
    _currentStep.clear();
    Q_EMIT changed();
    co_return false;
}

QCoro::Task<bool> SyncService::_fail(QString errorText, bool ownsTempDirectory)
{
    std::exception_ptr handlerError;
    try {
        _status = SyncStatus::Failed;
        _deps.settings.setLastSyncSuccess(false);
        qCCritical(lcSync).noquote().nospace() << "Sync failed: " << errorText;
        Q_EMIT changed();
        const QString entry = QStringLiteral("Sync failed: ") + errorText;
        co_await _deps.logs.addLog(entry, true);
        scheduleIdle(_idleAfterFailureMs);
    } catch (...) {
        handlerError = std::current_exception();
    }
    // Another process's files are not ours to wipe.
    if (ownsTempDirectory)
        co_await _secureDeleteTempFiles();
    if (handlerError)
        std::rethrow_exception(handlerError);
    co_return false;
}

QCoro::Task<> SyncService::_secureDeleteTempFiles()
{
    _disposal = QtConcurrent::run([folder = _deps.appDirectory()] { return RunFolder(folder).wipe(); });
    const QString problem = co_await _disposal;
    if (!problem.isEmpty())
        qCWarning(lcSync).noquote().nospace() << "Failed to secure delete temp files: " << problem;
}
