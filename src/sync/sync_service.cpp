#include "sync/sync_service.h"

#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "cloud/cloud_service.h"
#include "cloud/connectivity_service.h"
#include "cloud/storage_error.h"
#include "database/database_service.h"
#include "payload/byte_size.h"
#include "payload/payload_pipeline.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "sync/run_folder.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QMetaMethod>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

namespace {

// The next `changed()` of a service. QCoro's signal awaiter listens through a queued connection,
// and Qt still delivers a call that was queued before the disconnection: two emissions in a row
// (a step, then progress) reached an awaiter that no longer existed. Here the first emission
// disconnects at once and queues one resumption on an object that dies with the awaiter.
class NextChange {
public:
    explicit NextChange(SyncService &service) : _service(service), _context(std::make_shared<QObject>()) {}
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        _connection = QObject::connect(&_service, &SyncService::changed, _context.get(), [this, waiting] {
            QObject::disconnect(_connection);
            QMetaObject::invokeMethod(
                _context.get(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const {}

private:
    SyncService &_service;
    // Shared, since the promise may take the awaiter by copy; the one awaited owns the wait.
    std::shared_ptr<QObject> _context;
    QMetaObject::Connection _connection;
};

qint64 nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

struct StepInfo {
    SyncService::Step step;
    const char *text;
    double fraction;
};

// The run's steps: the text each shows and the progress it starts at.
constexpr std::array<StepInfo, 9> kSteps{{
    {SyncService::Step::NoStep, "", 0.0},
    {SyncService::Step::CheckingInternet, "Checking internet connectivity...", 0.05},
    {SyncService::Step::TestingCloud, "Testing cloud connection...", 0.1},
    {SyncService::Step::Extracting, "Extracting data from database...", 0.15},
    {SyncService::Step::ConvertingToJson, "Converting data to JSON...", 0.35},
    {SyncService::Step::Encrypting, "Encrypting data...", 0.55},
    {SyncService::Step::CreatingArchive, "Creating archive...", 0.75},
    {SyncService::Step::Uploading, "Uploading to cloud...", 0.9},
    {SyncService::Step::Completed, "Sync completed successfully", 1.0},
}};

const StepInfo &infoOf(SyncService::Step step)
{
    return kSteps[std::size_t(step)];
}

// The user kept the phone's copy when asked.
class ReplacementDeclined : public std::exception {
public:
    const char *what() const noexcept override { return "the phone's copy was kept"; }
};

} // namespace

struct SyncService::Run {
    RunOptions options;
    qint64 startMicros = 0;
    std::optional<RowCounts> rows;
    std::optional<CopyShrinkage> declined;
    std::unique_ptr<RunFolder> folder; // once its lock is held
    QString clientId;
    QString encryptionKey;
    bool encrypt = true;
    std::stop_token stop;
    std::optional<PayloadPipeline> pipeline;
    qint64 archiveSize = 0;
};

SyncService::SyncService(Dependencies dependencies, QObject *parent)
    : QObject(parent), _deps(std::move(dependencies))
{
    static_assert(kSteps.size() == std::size_t(Step::Completed) + 1);
    for (std::size_t i = 0; i < kSteps.size(); ++i)
        Q_ASSERT(std::size_t(kSteps[i].step) == i);
}

SyncService::~SyncService()
{
    // A wipe still running must not outlive the objects it reports to.
    _disposal.waitForFinished();
}

QString SyncService::stepText(Step step)
{
    return QString::fromLatin1(infoOf(step).text);
}

double SyncService::stepFraction(Step step)
{
    return infoOf(step).fraction;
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

void SyncService::_updateProgress(Step step)
{
    _progress = stepFraction(step);
    _step = step;
    _uploadSent = 0;
    _uploadTotal = 0;
    Q_EMIT changed();
}

void SyncService::_followUpload(qint64 sent, qint64 total)
{
    if (_status != SyncStatus::Running || _step != Step::Uploading || total <= 0)
        return;
    sent = std::clamp<qint64>(sent, 0, total);
    // Short of 1.0 until the upload is done and recorded.
    const double fraction =
        std::min(stepFraction(Step::Uploading) + 0.1 * double(sent) / double(total), 0.999);
    if (sent == _uploadSent && total == _uploadTotal && fraction == _progress)
        return;
    _uploadSent = sent;
    _uploadTotal = total;
    _progress = fraction;
    Q_EMIT changed();
}

void SyncService::requestStop()
{
    if (_status != SyncStatus::Running)
        return;
    _stop.request_stop();
    // A run waiting for its question is waiting for the user: the stop is the answer.
    answerReplacement(false);
}

void SyncService::answerReplacement(bool replace)
{
    if (!_question || _question->future().isFinished())
        return;
    _question->addResult(replace);
    _question->finish();
}

QVariantMap SyncService::pendingReplacementMap() const
{
    if (!_pendingReplacement)
        return {};
    const CopyShrinkage &shrinkage = *_pendingReplacement;
    return {
        {QStringLiteral("itemsBefore"), shrinkage.itemsBefore},
        {QStringLiteral("itemsAfter"), shrinkage.itemsAfter},
        {QStringLiteral("totalBefore"), shrinkage.totalBefore},
        {QStringLiteral("totalAfter"), shrinkage.totalAfter},
        {QStringLiteral("itemsEmptied"), shrinkage.itemsEmptied()},
        {QStringLiteral("tables"), shrinkage.tableList()},
    };
}

QCoro::Task<> SyncService::stopAndWait()
{
    requestStop();
    while (_status == SyncStatus::Running) {
        NextChange next(*this);
        co_await next;
    }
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
        _uploadSent = 0;
        _uploadTotal = 0;
        _uploadSent = 0;
        _uploadTotal = 0;
        _step = Step::NoStep;
        Q_EMIT changed();
    });
}

QCoro::Task<bool> SyncService::performSync()
{
    return performSync(RunOptions{});
}

QCoro::Task<bool> SyncService::performSync(RunOptions options)
{
    if (_status == SyncStatus::Running)
        co_return false;
    Run run;
    run.options = options;
    _beginRun(run);

    std::optional<SyncFailure> failure;
    bool stopped = false;
    bool declined = false;
    try {
        co_await _takeTempDirectory(run);
        _readClientId(run);
        co_await _checkInternet(run);
        co_await _checkCloud(run);
        co_await _extractData(run);
        co_await _guardPhoneCopy(run);
        co_await _convertToJson(run);
        co_await _encryptFiles(run);
        co_await _createArchive(run);
        try {
            co_await _uploadArchive(run);
            co_await _recordSuccess(run);
        } catch (const SyncFailed &) {
            throw;
        } catch (const OperationCancelled &) {
            throw;
        } catch (const std::exception &error) {
            throw SyncFailed(SyncFailure::upload(error));
        }
    } catch (const OperationCancelled &) {
        stopped = true;
    } catch (const ReplacementDeclined &) {
        declined = true;
    } catch (const std::exception &error) {
        failure = _failureOf(error, run);
    }
    // Nothing of the payload may still be working when its files are wiped.
    if (run.pipeline)
        co_await run.pipeline->settled();

    bool succeeded = false;
    if (stopped) {
        co_await _stopped(
            run.folder != nullptr,
            QStringLiteral("Sync stopped before it finished; the cloud copy was left as it was"),
            Outcome::Stopped);
    } else if (declined) {
        QString entry = QStringLiteral("Sync cancelled: the phone's copy was kept as it was (") +
                        run.declined->description() + QLatin1Char(')');
        co_await _stopped(run.folder != nullptr, std::move(entry), Outcome::Declined);
    } else if (failure && failure->kind == SyncFailure::Kind::AnotherRun) {
        co_return _refused(std::move(*failure));
    } else if (failure) {
        co_await _fail(std::move(*failure), run.folder != nullptr, run.options.trigger);
    } else {
        _outcome = Outcome::Succeeded;
        co_await _secureDeleteTempFiles();
        succeeded = true;
    }
    co_await _endRun(run);
    co_return succeeded;
}

QCoro::Task<> SyncService::_endRun(const Run &run)
{
    RunRecord record;
    record.start = QDateTime::fromMSecsSinceEpoch(run.startMicros / 1000);
    record.trigger = run.options.trigger;
    record.durationMs = (nowMicros() - run.startMicros) / 1000;
    record.archiveSize = run.archiveSize;
    record.rows = run.rows;
    switch (_outcome) {
    case Outcome::Succeeded:
        record.result = RunRecord::Result::Succeeded;
        break;
    case Outcome::Stopped:
        record.result = RunRecord::Result::Stopped;
        break;
    case Outcome::Declined:
        record.result = RunRecord::Result::Declined;
        record.reason = run.declined->description();
        break;
    default:
        record.result = RunRecord::Result::Failed;
        record.reason = _failure.reason();
        break;
    }
    if (_recordRun) {
        // The history is worth less than the run: a record that cannot be written is traced.
        try {
            co_await _recordRun(record);
        } catch (const std::exception &error) {
            qCWarning(lcSync).noquote()
                << "The run could not be added to the run history:" << QString::fromUtf8(error.what());
        }
    }
    Q_EMIT runEnded(record);
}

SyncFailure SyncService::_failureOf(const std::exception &error, const Run &run) const
{
    if (const auto *failed = dynamic_cast<const SyncFailed *>(&error))
        return failed->failure();
    // The payload's own failure: reading the database, or making the files and the archive.
    const std::optional<PayloadStage> stage = run.pipeline ? run.pipeline->failedStage() : std::nullopt;
    if (stage)
        return SyncFailure::of(stage == PayloadStage::Extract || stage == PayloadStage::Snapshot
                                   ? SyncFailure::Kind::Database
                                   : SyncFailure::Kind::Payload,
                               error);
    return SyncFailure::of(SyncFailure::Kind::Unexpected, error);
}

void SyncService::_beginRun(Run &run)
{
    _status = SyncStatus::Running;
    _progress = 0.0;
    _uploadSent = 0;
    _uploadTotal = 0;
    ++_runNumber;
    _stop = std::stop_source();
    run.stop = _stop.get_token();
    _outcome = Outcome::NoRun;
    _failure = SyncFailure();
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
    try {
        folder->lock();
    } catch (const RunFolder::Busy &busy) {
        throw SyncFailed(SyncFailure::of(SyncFailure::Kind::AnotherRun, busy));
    } catch (const KorvaneError &error) {
        throw SyncFailed(SyncFailure::of(SyncFailure::Kind::LocalFiles, error));
    }
    run.folder = std::move(folder);
}

void SyncService::_readClientId(Run &run)
{
    const auto clientId = _deps.settings.clientId();
    if (!clientId)
        throw SyncFailed(SyncFailure::noClientId());
    run.clientId = *clientId;
}

QCoro::Task<> SyncService::_checkInternet(Run &run)
{
    _updateProgress(Step::CheckingInternet);
    // Not awaited inside the condition: GCC 12 then destroys the awaited task twice.
    const bool reachable = co_await _deps.connectivity.hasInternetConnection(run.stop);
    if (!reachable)
        throw SyncFailed(SyncFailure::noInternet());
}

QCoro::Task<> SyncService::_checkCloud(Run &run)
{
    _updateProgress(Step::TestingCloud);
    const bool answered = co_await _deps.cloud.testConnection(run.stop);
    if (!answered)
        throw SyncFailed(SyncFailure::cloudUnreachable());
}

QCoro::Task<> SyncService::_extractData(Run &run)
{
    run.encryptionKey = _deps.settings.encryptionKey().value_or(QString());
    _updateProgress(Step::Extracting);
    // A database that cannot be read fails the run here, before anything is uploaded.
    PayloadPipeline::Options options;
    try {
        options.databasePath = _deps.database.snapshotSource();
    } catch (const KorvaneError &error) {
        throw SyncFailed(SyncFailure::of(SyncFailure::Kind::Database, error));
    }
    try {
        options.workDirectory = run.folder->folder();
    } catch (const KorvaneError &error) {
        throw SyncFailed(SyncFailure::of(SyncFailure::Kind::LocalFiles, error));
    }
    options.archivePath = run.folder->partialArchive();
    // The whole payload is made in one pass, so the setting is read as it starts.
    run.encrypt = _deps.settings.encryptionEnabled();
    if (run.encrypt)
        options.encryptionKey = run.encryptionKey;
    options.stop = run.stop;
    run.pipeline.emplace(std::move(options));
    run.pipeline->start();
    co_await run.pipeline->extracted();
    run.rows = run.pipeline->rowCounts();
}

QCoro::Task<> SyncService::_guardPhoneCopy(Run &run)
{
    // The rest of the payload is made meanwhile; nothing leaves before this is settled.
    const std::optional<CopyShrinkage> shrinkage = CopyGuard::check(_deps.settings.lastSyncRows(), *run.rows);
    if (!shrinkage)
        co_return;
    qCInfo(lcSync).noquote() << "The data would replace the phone's copy with a much smaller one:"
                             << shrinkage->description();
    switch (run.options.whenSmaller) {
    case WhenSmaller::Replace: {
        QString entry = QStringLiteral("Replacing the phone's copy with a much smaller one, as asked "
                                       "(--replace-smaller): ") +
                        shrinkage->description();
        co_await _deps.logs.addLog(std::move(entry));
        co_return;
    }
    case WhenSmaller::Refuse:
        throw SyncFailed(SyncFailure::smallerCopy(shrinkage->description()));
    case WhenSmaller::Ask:
        // No one to ask (no window follows the question): the copy is kept, as by a refusal.
        if (!isSignalConnected(QMetaMethod::fromSignal(&SyncService::replacementPendingChanged)))
            throw SyncFailed(SyncFailure::smallerCopy(shrinkage->description()));
        break;
    }
    const bool replace = co_await _askToReplace(*shrinkage);
    throwIfStopped(run.stop);
    if (!replace) {
        run.declined = shrinkage;
        throw ReplacementDeclined();
    }
    QString entry = QStringLiteral("Replacing the phone's copy with a much smaller one, as confirmed: ") +
                    shrinkage->description();
    co_await _deps.logs.addLog(std::move(entry));
}

QCoro::Task<bool> SyncService::_askToReplace(CopyShrinkage shrinkage)
{
    _question = std::make_unique<QPromise<bool>>();
    _question->start();
    QFuture<bool> answer = _question->future();
    _pendingReplacement = std::move(shrinkage);
    Q_EMIT replacementPendingChanged();
    const bool replace = co_await answer;
    _question.reset();
    _pendingReplacement.reset();
    Q_EMIT replacementPendingChanged();
    co_return replace;
}

QCoro::Task<> SyncService::_convertToJson(Run &run)
{
    _updateProgress(Step::ConvertingToJson);
    co_await run.pipeline->rendered();
}

QCoro::Task<> SyncService::_encryptFiles(Run &run)
{
    if (!run.encrypt)
        co_return;
    _updateProgress(Step::Encrypting);
    co_await run.pipeline->encrypted();
}

QCoro::Task<> SyncService::_createArchive(Run &run)
{
    _updateProgress(Step::CreatingArchive);
    run.archiveSize = co_await run.pipeline->archived();
}

QCoro::Task<> SyncService::_uploadArchive(Run &run)
{
    _updateProgress(Step::Uploading);
    const QString archiveName = QStringLiteral("data_") +
                                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                QStringLiteral(".zip");
    QString archivePath;
    try {
        archivePath = run.folder->namePartialArchive(archiveName);
    } catch (const KorvaneError &error) {
        throw SyncFailed(SyncFailure::upload(error, SyncFailure::Kind::LocalFiles));
    }

    const QString objectName = QStringLiteral("korvane_data_") + run.clientId;
    // The fraction follows the bytes handed to the network, so that a slow line shows it moving;
    // the connection lasts as long as `follower`.
    QObject follower;
    connect(&_deps.cloud, &CloudService::uploadProgress, &follower,
            [this](qint64 sent, qint64, qint64 total) { _followUpload(sent, total); });
    try {
        co_await _deps.cloud.uploadFile(archivePath, objectName, run.stop);
    } catch (const StorageError &error) {
        if (SyncFailure::httpStatusOf(error) != 413)
            throw;
        throw SyncFailed(SyncFailure::tooLarge(_formatBytes(run.archiveSize), error));
    }
    // The upload is complete: from here the run ends as a success or a failure, never as stopped,
    // since the cloud copy has changed. Only a copy of the right size counts as uploaded.
    const qint64 stored = co_await _deps.cloud.storedSize(objectName);
    if (stored != run.archiveSize)
        throw SyncFailed(SyncFailure::cloudCopyMismatch(stored, run.archiveSize));
    co_await _deps.cloud.verifyStoredCopy(objectName, archivePath);
}

QCoro::Task<> SyncService::_recordSuccess(Run &run)
{
    const qint64 endMicros = nowMicros();
    const qint64 seconds = (endMicros - run.startMicros) / 1'000'000;
    _deps.settings.setLastSyncTimeMicros(endMicros);
    _deps.settings.setLastSyncSize(run.archiveSize);
    _deps.settings.setLastSyncDuration(seconds);
    _deps.settings.setLastSyncSuccess(true);
    // What the phone's copy now holds, which the next run is compared with.
    _deps.settings.setLastSyncRows(*run.rows);

    _status = SyncStatus::Success;
    _updateProgress(Step::Completed);

    const QString entry = QStringLiteral("Sync completed successfully. Duration: %1s, Size: %2")
                              .arg(seconds)
                              .arg(_formatBytes(run.archiveSize));
    co_await _deps.logs.addLog(entry);
    scheduleIdle(_idleAfterSuccessMs);
}

QCoro::Task<bool> SyncService::_stopped(bool ownsTempDirectory, QString entry, Outcome outcome)
{
    // Back to idle only once the temporary files are gone, so "idle" always means wiped; the
    // statistics and the last run's success flag stay as they were.
    _outcome = outcome;
    qCInfo(lcSync) << (outcome == Outcome::Declined ? "Sync cancelled: the phone's copy was kept"
                                                    : "Sync stopped");
    if (ownsTempDirectory)
        co_await _secureDeleteTempFiles();
    co_await _deps.logs.addLog(std::move(entry));
    _status = SyncStatus::Idle;
    _progress = 0.0;
    _uploadSent = 0;
    _uploadTotal = 0;
    _step = Step::NoStep;
    Q_EMIT changed();
    co_return false;
}

bool SyncService::_refused(SyncFailure failure)
{
    // Another process is running a sync or an export, and its own outcome is the one to record:
    // this run never started, so the statistics and the activity log stay as they are.
    _outcome = Outcome::Refused;
    _status = SyncStatus::Failed;
    _failure = std::move(failure);
    qCInfo(lcSync).noquote().nospace() << "Sync refused: " << _failure.text;
    Q_EMIT changed();
    scheduleIdle(_idleAfterFailureMs);
    return false;
}

QCoro::Task<bool> SyncService::_fail(SyncFailure failure, bool ownsTempDirectory, Trigger trigger)
{
    std::exception_ptr handlerError;
    try {
        _outcome = Outcome::Failed;
        _status = SyncStatus::Failed;
        _failure = std::move(failure);
        _deps.settings.setLastSyncSuccess(false);
        qCCritical(lcSync).noquote().nospace() << _failure.logEntry();
        Q_EMIT changed();
        // An automatic run held back to keep the phone's copy was not a failure of the sync
        // itself: it says that it was skipped, and how to go on.
        // (Made before the await: GCC 12 mishandles temporaries of a conditional inside co_await.)
        QString entry = _failure.logEntry();
        if (trigger == Trigger::Automatic && _failure.kind == SyncFailure::Kind::SmallerCopy)
            entry = QStringLiteral("Auto-sync skipped: ") + _failure.reason() +
                    QStringLiteral(". Start a sync from the window to replace it.");
        co_await _deps.logs.addLog(std::move(entry), true);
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
