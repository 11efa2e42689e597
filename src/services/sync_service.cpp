/*
 * Copies the database to the cloud, or to a local archive, by way of a temporary folder: tables
 * are extracted, rendered as JSON, optionally encrypted, zipped, delivered, and the folder is then
 * wiped. performSync and exportArchive are coroutines that share these steps and push the heavy
 * file work to other threads. A lock file keeps other processes out of the folder until the wipe
 * is over. _disposal lets later runs and the destructor wait for a wipe, while _encryptions passes
 * started encryptions from _convertToJson to _encryptFiles, which must be awaited before the files
 * are read.
 */
#include "services/sync_service.h"

#include "services/byte_size.h"
#include "services/cloud/cloud_service.h"
#include "services/cloud/storage_error.h"
#include "services/connectivity_service.h"
#include "services/database_service.h"
#include "services/diagnostics.h"
#include "services/json_export.h"
#include "services/korvane_error.h"
#include "services/log_service.h"
#include "services/payload_cipher.h"
#include "services/secure_delete.h"
#include "services/settings_service.h"
#include "services/zip_writer.h"
#include "utils/off_thread.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

namespace {

// Wall-clock time since the epoch, because the end reading is also stored as the time of the last
// sync.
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

// A KorvaneError carries its message as a QString; for other exceptions what() is read as UTF-8.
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

// The delays are read when a reset is scheduled, so a timer already started keeps its old one.
void SyncService::setIdleDelays(int afterSuccessMs, int afterFailureMs)
{
    _idleAfterSuccessMs = afterSuccessMs;
    _idleAfterFailureMs = afterFailureMs;
}

// Creates the folder when it is missing, parents included, so callers need not know whether it
// exists. Throws when it cannot be created.
QString SyncService::_getTempDirectory()
{
    const QString path = _deps.appDirectory() + QStringLiteral("/temp");
    if (!QDir(path).exists() && !QDir().mkpath(path))
        throw fileSystemError(QStringLiteral("Creation failed"), path,
                              QStringLiteral("cannot create directory"));
    return path;
}

QString SyncService::_formatBytes(qint64 bytes)
{
    return formatBytes(bytes);
}

// Both values are stored before the signal, so a slot that reads them sees a matching pair. The
// status is left alone; callers that change it do so first.
void SyncService::_updateProgress(const QString &text, double fraction)
{
    _progress = fraction;
    _currentStep = text;
    Q_EMIT changed();
}

void SyncService::scheduleIdle(int delayMs)
{
    // Only the run that scheduled the reset may be reset by it: a newer run keeps its state.
    const quint64 run = _runNumber;
    // The run number is captured by value. If run 3 schedules a reset and run 4 starts before the
    // timer fires, 3 no longer equals 4 and the reset does nothing. Passing `this` as context
    // drops the call if the service is destroyed first.
    QTimer::singleShot(delayMs, this, [this, run] {
        if (run != _runNumber || _status == SyncStatus::Running)
            return;
        _status = SyncStatus::Idle;
        _progress = 0.0;
        _currentStep.clear();
        Q_EMIT changed();
    });
}

// Gives true after a verified upload and false when a run is already active or this one failed;
// failures met along the way are turned into text for the log. The status is tested and set with
// no suspension between, so a second call arriving while this one awaits something is turned away.
QCoro::Task<bool> SyncService::performSync()
{
    if (_status == SyncStatus::Running)
        co_return false;
    _status = SyncStatus::Running;
    _progress = 0.0;
    ++_runNumber;
    Q_EMIT changed();
    const qint64 startMicros = nowMicros();

    // C++ forbids co_await inside a catch block, so the handler only records the text and the
    // asynchronous cleanup follows after the try. A null string means success.
    QString failure;
    // Declared outside the try so that the lock is still held during the wipe below. If it is
    // still null after a failure, this run never owned the folder.
    std::unique_ptr<QLockFile> lock;
    try {
        // An earlier run may still be wiping the temporary folder that this run is about to fill.
        if (_disposal.isRunning())
            co_await _disposal;
        lock = _lockTempDirectory();

        // Checked before any network or database work, since the upload cannot be named without
        // it.
        const auto clientId = _deps.settings.clientId();
        if (!clientId)
            throw KorvaneError::withMessage(QStringLiteral(
                "This installation has no client identifier; set one with: korvane-sync client-id ID"));

        _updateProgress(QStringLiteral("Checking internet connectivity..."), 0.05);
        if (!co_await _deps.connectivity.hasInternetConnection())
            throw KorvaneError::withMessage(QStringLiteral("No internet connection available"));

        _updateProgress(QStringLiteral("Testing cloud connection..."), 0.1);
        if (!co_await _deps.cloud.testConnection())
            throw KorvaneError::withMessage(QStringLiteral("Cannot connect to cloud storage"));

        const QString encryptionKey = _deps.settings.encryptionKey().value_or(QString());

        _updateProgress(QStringLiteral("Extracting data from database..."), 0.15);
        TableData data = co_await _deps.database.extractAllData();

        _updateProgress(QStringLiteral("Converting data to JSON..."), 0.35);
        const bool encrypt = _deps.settings.encryptionEnabled();
        // Named, not a temporary in the co_await expression: GCC 12 destroys such temporaries twice.
        std::optional<QString> keyForJson;
        // A key makes _convertToJson start the encryptions while it renders; the later
        // _encryptFiles call then only waits for them. Without a key the files stay plain JSON.
        if (encrypt)
            keyForJson = encryptionKey;
        FileMap files = co_await _convertToJson(std::move(data), std::move(keyForJson));

        if (encrypt) {
            _updateProgress(QStringLiteral("Encrypting data..."), 0.55);
            co_await _encryptFiles(files, encryptionKey);
        }

        _updateProgress(QStringLiteral("Creating archive..."), 0.75);
        const QString partialArchive = _getTempDirectory() + QStringLiteral("/archive.partial");
        // This size is later compared with the cloud's copy and saved as the size of the last
        // sync.
        const qint64 archiveSize = co_await _createArchive(files, partialArchive);

        _updateProgress(QStringLiteral("Uploading to cloud..."), 0.9);
        const QString archiveName = QStringLiteral("data_") +
                                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                    QStringLiteral(".zip");
        // Errors from here on are prefixed with "Upload failed: ", which sets them apart from
        // failures of the earlier steps. TooLargeForCloud passes through without the prefix
        // because its text already explains itself.
        try {
            const QString archivePath = _getTempDirectory() + QLatin1Char('/') + archiveName;
            // QFile::rename refuses to overwrite, so a leftover file of the same name has to go
            // first.
            if (QFile::exists(archivePath) && !QFile::remove(archivePath))
                throw fileSystemError(QStringLiteral("Cannot delete file"), archivePath,
                                      QStringLiteral("file is in use"));
            QFile partial(partialArchive);
            if (!partial.rename(archivePath))
                throw fileSystemError(QStringLiteral("Cannot rename file"), archivePath,
                                      partial.errorString());

            // The object name depends on the client alone, so later syncs of this client use the
            // same one; only the local file name carries the time.
            const QString objectName = QStringLiteral("korvane_data_") + *clientId;
            // The fraction follows the bytes the cloud has confirmed, short of 1.0 until the end;
            // the connection lasts as long as `follower`.
            QObject follower;
            connect(&_deps.cloud, &CloudService::uploadProgress, &follower,
                    [this](qint64, qint64 confirmed, qint64 total) {
                        // A report without a total would divide by zero, and one with nothing
                        // confirmed has no progress to show.
                        if (total <= 0 || confirmed <= 0)
                            return;
                        // Uploading fills the last tenth of the bar: 50 of 100 bytes give 0.95.
                        // All 100 would give 1.0 but are capped at 0.999, because the size check
                        // is still to come.
                        const double fraction =
                            std::min(0.9 + 0.1 * double(confirmed) / double(total), 0.999);
                        // Ignores reports that do not advance, so the bar never moves backwards if
                        // the confirmed count drops.
                        if (fraction > _progress)
                            _updateProgress(QStringLiteral("Uploading to cloud..."), fraction);
                    });
            try {
                co_await _deps.cloud.uploadFile(archivePath, objectName);
            } catch (const StorageError &error) {
                // The status code is compared as text. Other storage errors continue to the outer
                // handler and get its prefix.
                if (error.statusCode() != u"413")
                    throw;
                throw TooLargeForCloud(
                    KorvaneError::withMessage(
                        QStringLiteral(
                            "The archive (%1) is larger than the cloud project accepts (HTTP 413: %2)")
                            .arg(_formatBytes(archiveSize), error.error().value_or(error.message())))
                        .text());
            }
            // Only a copy of the right size counts as uploaded.
            const qint64 stored = co_await _deps.cloud.storedSize(objectName);
            // Thrown before the settings are written, so a mismatch leaves the time, size and
            // duration of the previous sync in place.
            if (stored != archiveSize)
                throw KorvaneError(
                    QStringLiteral("The cloud copy does not match the uploaded archive (the cloud "
                                   "holds %1 bytes, the archive has %2)")
                        .arg(stored)
                        .arg(archiveSize));

            const qint64 endMicros = nowMicros();
            // Integer division drops the fraction: 2,900,000 microseconds are saved as 2 seconds.
            const qint64 seconds = (endMicros - startMicros) / 1'000'000;
            _deps.settings.setLastSyncTimeMicros(endMicros);
            _deps.settings.setLastSyncSize(archiveSize);
            _deps.settings.setLastSyncDuration(seconds);
            _deps.settings.setLastSyncSuccess(true);

            // Set before _updateProgress so that the single changed() signal announces the final
            // status together with 1.0.
            _status = SyncStatus::Success;
            _updateProgress(QStringLiteral("Sync completed successfully"), 1.0);

            co_await _deps.logs.addLog(QStringLiteral("Sync completed successfully. Duration: %1s, Size: %2")
                                           .arg(seconds)
                                           .arg(_formatBytes(archiveSize)));
            scheduleIdle(_idleAfterSuccessMs);
        } catch (const TooLargeForCloud &) {
            throw;
        } catch (const std::exception &error) {
            throw KorvaneError::withMessage(QStringLiteral("Upload failed: ") + errorText(error));
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }

    if (!failure.isNull()) {
        // Another process's files are not ours to wipe.
        if (!lock) {
            _status = SyncStatus::Failed;
            _deps.settings.setLastSyncSuccess(false);
            qCCritical(lcSync).noquote().nospace() << "Sync failed: " << failure;
            Q_EMIT changed();
            co_await _deps.logs.addLog(QStringLiteral("Sync failed: ") + failure, true);
            scheduleIdle(_idleAfterFailureMs);
            co_return false;
        }
        co_return co_await _fail(failure);
    }
    // Success has already been announced, but the task completes only after the wipe, and the lock
    // is released when the coroutine ends.
    co_await _secureDeleteTempFiles();
    co_return true;
}

// The lock file lies beside the temporary folder, not in it, so wiping the folder does not touch
// it. The lock lasts as long as the returned object, which the caller must keep until its own wipe
// is over.
std::unique_ptr<QLockFile> SyncService::_lockTempDirectory()
{
    auto lock = std::make_unique<QLockFile>(_deps.appDirectory() + QStringLiteral("/temp.lock"));
    // Zero turns off expiry by age, so a long sync cannot lose its lock to another process merely
    // for taking its time.
    lock->setStaleLockTime(0);
    // Does not wait: a lock held elsewhere is reported at once. LockFailedError means somebody
    // holds it; other errors mean that the lock file itself could not be handled.
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            throw KorvaneError::withMessage(
                QStringLiteral("Another Korvane Cloud Sync process is synchronizing or exporting right now"));
        throw KorvaneError::withMessage(QStringLiteral("Cannot lock the temporary folder"));
    }
    return lock;
}

// Builds the same archive as a sync but moves it to outputPath and returns its size. It leaves
// status, progress and the last-sync settings alone, and errors reach the caller as exceptions.
// The parameters are taken by value because the coroutine uses them after it has been suspended.
QCoro::Task<qint64> SyncService::exportArchive(QString outputPath, bool encrypt, QString encryptionKey)
{
    if (_status == SyncStatus::Running)
        throw KorvaneError::withMessage(QStringLiteral("A sync is running"));
    if (_disposal.isRunning())
        co_await _disposal;
    // Taken outside the try: if the folder belongs to another process, the exception leaves here
    // and the wipe below is never reached.
    auto lock = _lockTempDirectory();
    // Keeps the exception until the wipe has been awaited, which a catch block could not do; it is
    // then rethrown with its type intact.
    std::exception_ptr failure;
    qint64 size = 0;
    try {
        TableData data = co_await _deps.database.extractAllData();
        // Named, not a temporary in the co_await expression: GCC 12 destroys such temporaries twice.
        std::optional<QString> keyForJson;
        if (encrypt)
            keyForJson = encryptionKey;
        FileMap files = co_await _convertToJson(std::move(data), std::move(keyForJson));
        if (encrypt)
            co_await _encryptFiles(files, encryptionKey);
        const QString partial = _getTempDirectory() + QStringLiteral("/archive.partial");
        size = co_await _createArchive(files, partial);
        auto publish = [partial, outputPath] {
            // Moved beside the target and renamed, so a failed export never leaves half a file. A
            // move costs nothing on the same file system and leaves no copy to wipe (Qt copies
            // and removes across file systems).
            const QString staging = outputPath + QStringLiteral(".part");
            // Neither removal is checked, because QFile::rename will not replace an existing file:
            // if one remains, the rename after it fails and throws.
            QFile::remove(staging);
            QFile source(partial);
            if (!source.rename(staging))
                throw fileSystemError(QStringLiteral("Cannot copy file"), outputPath, source.errorString());
            QFile::remove(outputPath);
            QFile target(staging);
            if (!target.rename(outputPath))
                throw fileSystemError(QStringLiteral("Cannot rename file"), outputPath, target.errorString());
        };
        // Runs on another thread because a move between file systems copies the whole archive.
        co_await runOffThread(std::move(publish));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await _secureDeleteTempFiles();
    if (failure)
        std::rethrow_exception(failure);
    co_return size;
}

// Records and announces the failure, then wipes the folder. The caller must still hold the folder
// lock. The result is false, so performSync can return it directly.
QCoro::Task<bool> SyncService::_fail(QString errorText)
{
    std::exception_ptr handlerError;
    try {
        _status = SyncStatus::Failed;
        _deps.settings.setLastSyncSuccess(false);
        qCCritical(lcSync).noquote().nospace() << "Sync failed: " << errorText;
        Q_EMIT changed();
        co_await _deps.logs.addLog(QStringLiteral("Sync failed: ") + errorText, true);
        scheduleIdle(_idleAfterFailureMs);
    } catch (...) {
        // An error in the reporting itself, such as a failed log write, must not skip the wipe; it
        // is kept and rethrown afterwards.
        handlerError = std::current_exception();
    }
    co_await _secureDeleteTempFiles();
    if (handlerError)
        std::rethrow_exception(handlerError);
    co_return false;
}

// Renders the tables one by one on a worker thread and returns their names and paths in table
// order. With a key it may return while files are still being encrypted, so _encryptFiles has to
// be awaited before anything reads them.
QCoro::Task<SyncService::FileMap> SyncService::_convertToJson(TableData data,
                                                              std::optional<QString> encryptionKey)
{
    const QString directory = _getTempDirectory();
    // The lambda's captures are const; going through a pointer still lets it clear each table
    // after writing it.
    auto tables = std::make_shared<TableData>(std::move(data));
    // Futures can only be moved, so holding them behind a shared pointer keeps Result copyable.
    struct Result {
        FileMap files;
        QStringList warnings;
        std::shared_ptr<Encryptions> encryptions = std::make_shared<Encryptions>();
    };
    auto work = [tables, directory, encryptionKey] {
        // Should rendering fail, `out` waits for the encryptions already started as it goes.
        Result out;
        for (TableRows &table : tables->tables) {
            const QString path = directory + QLatin1Char('/') + table.name() + QStringLiteral(".json");
            const JsonExportStats stats = writeTableJsonFile(table, path, currentExportTimestamp());
            if (stats.invalidTextValues > 0)
                out.warnings << QStringLiteral("Replaced invalid UTF-8 in %1 text values of %2")
                                    .arg(stats.invalidTextValues)
                                    .arg(table.name());
            out.files.emplace_back(table.name(), path);
            // Each file is encrypted on another thread while the next one is rendered.
            if (encryptionKey)
                out.encryptions->push_back(std::async(std::launch::async, [path, key = *encryptionKey] {
                    // A fresh counter start for every file: one keystream must never cover two files.
                    encryptFileInPlace(path, derivePayloadKey(key), randomIv());
                }));
            // The rows are no longer needed once written; give their memory back early.
            table = TableRows();
        }
        return out;
    };
    Result result = co_await runOffThread(std::move(work));
    // The worker only collects warnings; they are logged here, once rendering has succeeded.
    for (const QString &warning : result.warnings)
        qCWarning(lcSync).noquote().nospace() << warning;
    if (encryptionKey)
        _encryptions = std::move(result.encryptions);
    co_return std::move(result.files);
}

// Has two modes: it waits for encryptions that _convertToJson has started, or, when there are
// none, encrypts the listed files itself one after another.
QCoro::Task<> SyncService::_encryptFiles(FileMap files, QString encryptionKey)
{
    if (_encryptions) {
        // Started while the JSON was rendered: wait for every one (none may still be writing when
        // the files are wiped), then report the first failure in table order.
        auto wait = [started = std::move(_encryptions)] {
            std::exception_ptr failure;
            for (std::future<void> &encryption : *started) {
                try {
                    // Blocks until this encryption ends and rethrows its error. If the second and
                    // third of three tables fail, all three are still awaited and the second's
                    // error is reported.
                    encryption.get();
                } catch (...) {
                    if (!failure)
                        failure = std::current_exception();
                }
            }
            if (failure)
                std::rethrow_exception(failure);
        };
        co_await runOffThread(std::move(wait));
        co_return;
    }
    auto work = [files = std::move(files), encryptionKey] {
        // The key is the same for all files, so it is derived once; only the IV changes.
        const QByteArray key = derivePayloadKey(encryptionKey);
        // A fresh counter start for every file: one keystream must never cover two files.
        for (const auto &[table, path] : files)
            encryptFileInPlace(path, key, randomIv());
    };
    co_await runOffThread(std::move(work));
}

QCoro::Task<qint64> SyncService::_createArchive(FileMap files, QString archivePath)
{
    std::vector<std::pair<QString, QString>> entries;
    // Archive entries are named after the table, without the temporary folder's path.
    for (const auto &[table, path] : files)
        entries.emplace_back(table + QStringLiteral(".json"), path);
    auto work = [entries = std::move(entries), archivePath] {
        return writeArchive(entries, archivePath, QDateTime::currentDateTime());
    };
    co_return co_await runOffThread(std::move(work));
}

// Wipes the temporary folder and waits for the end. A problem reported by the wipe is only logged,
// so leftover files do not turn a finished sync into a failed one. Callers must hold the folder
// lock.
QCoro::Task<> SyncService::_secureDeleteTempFiles()
{
    QString directory;
    try {
        directory = _getTempDirectory();
    } catch (const std::exception &error) {
        qCWarning(lcSync).noquote().nospace() << "Failed to secure delete temp files: " << errorText(error);
        co_return;
    }
    // Kept in a member so that a new run or the destructor can wait for it. The lambda captures
    // only a copy of the path, not the service.
    _disposal = QtConcurrent::run([directory] { return secureDeleteDirectory(directory); });
    const QString problem = co_await _disposal;
    // An empty text from the wipe counts as success.
    if (!problem.isEmpty())
        qCWarning(lcSync).noquote().nospace() << "Failed to secure delete temp files: " << problem;
}
