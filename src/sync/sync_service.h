#pragma once

#include "payload/payload_pipeline.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class CloudService;
class RunFolder;
class ConnectivityService;
class DatabaseService;
class LogService;
class SettingsService;

// One sync run, from the reachability check to the wiping of its temporary files, and
// the published state (status, progress, step text) that the pages follow. The payload (snapshot,
// JSON, encryption, archive) is made by one PayloadPipeline whose stages overlap on Qt's thread
// pool; the run publishes each step's progress once the work before it is done.
class SyncService : public QObject {
    Q_OBJECT
    Q_PROPERTY(SyncStatus status READ status NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString currentStep READ currentStep NOTIFY changed)
    Q_PROPERTY(bool lastRunStopped READ lastRunStopped NOTIFY changed)
public:
    enum class SyncStatus { Idle, Running, Success, Failed };
    Q_ENUM(SyncStatus)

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
    // Asks the running run, if any, to stop: the step under way is abandoned (an upload request
    // is aborted, work off the UI thread ends at its next piece), the temporary files are wiped,
    // one information entry goes to the activity log, and the run returns to idle with false and
    // lastRunStopped true; the cloud copy and the statistics stay as they were. A run whose upload
    // has already completed ends as it would have.
    Q_INVOKABLE void requestStop();
    // Stops the running run, if any, and completes once no run is going and its temporary files
    // are wiped: what quitting the program waits for.
    QCoro::Task<> stopAndWait();
    // Whether the latest run ended because a stop was requested.
    bool lastRunStopped() const { return _lastRunStopped; }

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
    // What one run holds between its steps.
    struct Run {
        qint64 startMicros = 0;
        std::unique_ptr<RunFolder> folder; // once its lock is held
        QString clientId;
        QString encryptionKey;
        bool encrypt = true;
        std::stop_token stop;
        std::optional<PayloadPipeline> pipeline;
        qint64 archiveSize = 0;
    };

    void _updateProgress(const QString &text, double fraction);
    void _beginRun(Run &run);
    void scheduleIdle(int delayMs);

    // The run's steps, in order.
    QCoro::Task<> _takeTempDirectory(Run &run);
    void _readClientId(Run &run);
    QCoro::Task<> _checkInternet(Run &run);
    QCoro::Task<> _checkCloud(Run &run);
    QCoro::Task<> _extractData(Run &run);
    QCoro::Task<> _convertToJson(Run &run);
    QCoro::Task<> _encryptFiles(Run &run);
    QCoro::Task<> _createArchive(Run &run);
    QCoro::Task<> _uploadArchive(Run &run);
    QCoro::Task<> _recordSuccess(Run &run);
    QCoro::Task<> _secureDeleteTempFiles();
    QCoro::Task<bool> _fail(QString errorText, bool ownsTempDirectory);
    QCoro::Task<bool> _stopped(bool ownsTempDirectory);

    Dependencies _deps;
    SyncStatus _status = SyncStatus::Idle;
    double _progress = 0.0;
    QString _currentStep;
    int _idleAfterSuccessMs = 2000;
    int _idleAfterFailureMs = 3000;
    quint64 _runNumber = 0;
    std::stop_source _stop;
    bool _lastRunStopped = false;
    // The latest run's wipe of the temporary folder; a new run waits for it before writing files.
    QFuture<QString> _disposal;
};
