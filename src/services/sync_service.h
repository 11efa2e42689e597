#pragma once

#include "services/table_data.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class CloudService;
class ConnectivityService;
class DatabaseService;
class DiagnosticLogger;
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
        DiagnosticLogger &logger;
        DirectoryProvider appDirectory;
    };

    explicit SyncService(Dependencies dependencies, QObject *parent = nullptr);
    ~SyncService() override;

    QCoro::Task<bool> performSync();

    SyncStatus status() const { return _status; }
    double progress() const { return _progress; }
    QString currentStep() const { return _currentStep; }
    static QString statusText(SyncStatus status);

    // Delays of the return to idle; tests may shorten them.
    void setIdleDelays(int afterSuccessMs, int afterFailureMs);

    QString _getTempDirectory();
    static QString _formatBytes(qint64 bytes);

Q_SIGNALS:
    void changed();

private:
    void _updateProgress(const QString &text, double fraction);
    void scheduleIdle(int delayMs);
    QCoro::Task<FileMap> _convertToJson(TableData data);
    QCoro::Task<> _encryptFiles(FileMap files, QString encryptionKey);
    QCoro::Task<QByteArray> _createArchive(FileMap files);
    QCoro::Task<> _secureDeleteTempFiles();

    Dependencies _deps;
    SyncStatus _status = SyncStatus::Idle;
    double _progress = 0.0;
    QString _currentStep;
    int _idleAfterSuccessMs = 2000;
    int _idleAfterFailureMs = 3000;
    quint64 _runNumber = 0;
    bool _disposing = false;
};
