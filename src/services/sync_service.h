#pragma once

#include "services/table_data.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CloudService;
class QLockFile;
class ConnectivityService;
class DatabaseService;
class LogService;
class SettingsService;

// One sync run, from the reachability check to the wiping of its temporary files, and
// the published state (status, progress, step text) that the pages follow. Heavy steps
// (JSON, encryption, archive) run on worker threads and are awaited.
class SyncService : public QObject {
    Q_OBJECT
    Q_PROPERTY(SyncStatus status READ status NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString currentStep READ currentStep NOTIFY changed)
public:
    enum class SyncStatus { Idle, Running, Success, Failed };
    Q_ENUM(SyncStatus)

    // Table name and the file written for it, in table order.
    using FileMap = std::vector<std::pair<QString, QString>>;
    using DirectoryProvider = std::function<QString()>;

    struct Dependencies {
        SettingsService &settings;
        LogService &logs;
        ConnectivityService &connectivity;
        DatabaseService &database;
        CloudService &cloud;
        DirectoryProvider appDirectory;
    };

    explicit SyncService(Dependencies dependencies, QObject *parent = nullptr);
    ~SyncService() override;

    QCoro::Task<bool> performSync();

    // Builds the payload exactly as a run does (extraction, JSON, encryption unless off,
    // archive) and writes the archive to `outputPath`, without touching the cloud, the
    // statistics or the activity log. Gives the archive size; throws KorvaneError on failure.
    QCoro::Task<qint64> exportArchive(QString outputPath, bool encrypt, QString encryptionKey);

    SyncStatus status() const { return _status; }
    double progress() const { return _progress; }
    QString currentStep() const { return _currentStep; }

    // Delays of the return to idle; tests may shorten them.
    void setIdleDelays(int afterSuccessMs, int afterFailureMs);

    QString _getTempDirectory();
    static QString _formatBytes(qint64 bytes);

Q_SIGNALS:
    void changed();

private:
    void _updateProgress(const QString &text, double fraction);
    void scheduleIdle(int delayMs);
    // With a key, each file is also encrypted as soon as it is written, while the next one is
    // rendered; _encryptFiles() then waits for those encryptions.
    QCoro::Task<FileMap> _convertToJson(TableData data, std::optional<QString> encryptionKey);
    QCoro::Task<> _encryptFiles(FileMap files, QString encryptionKey);
    // Streams the archive into `archivePath` and gives its size in bytes.
    QCoro::Task<qint64> _createArchive(FileMap files, QString archivePath);
    QCoro::Task<> _secureDeleteTempFiles();
    QCoro::Task<bool> _fail(QString errorText);
    // Another process of this program (the window or the command line) may use the same
    // temporary folder; only one may fill it at a time.
    std::unique_ptr<QLockFile> _lockTempDirectory();

    Dependencies _deps;
    SyncStatus _status = SyncStatus::Idle;
    double _progress = 0.0;
    QString _currentStep;
    int _idleAfterSuccessMs = 2000;
    int _idleAfterFailureMs = 3000;
    quint64 _runNumber = 0;
    using Encryptions = std::vector<std::future<void>>;
    std::shared_ptr<Encryptions> _encryptions;
    // The latest run's wipe of the temporary folder; a new run waits for it before writing files.
    QFuture<QString> _disposal;
};
