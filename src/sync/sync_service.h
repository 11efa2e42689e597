#pragma once

#include "store/run_record.h"
#include "sync/copy_guard.h"
#include "sync/sync_failure.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class CloudService;
class ConnectivityService;
class DatabaseService;
class LogService;
class SettingsService;

// One sync run, from the reachability check to the wiping of its temporary files, and the
// published state that the pages follow: the status, the step under way with its progress, and
// the latest run's failure. The payload (snapshot, JSON, encryption, archive) is made by one
// PayloadPipeline whose stages overlap on Qt's thread pool; the run publishes each step's progress
// once the work before it is done. Callers decide on the values; the English texts (step texts,
// messages, activity-log entries) are made from them by stepText() and SyncFailure.
//
// Before anything is uploaded, the run compares the rows it read with those the last successful
// sync left on the phone (CopyGuard): data that would empty "items" or halve the copy is held
// back. What then happens is the caller's choice (RunOptions): the window asks the user and
// waits for the answer, the scheduler and korvane-sync refuse, korvane-sync --replace-smaller goes on.
class SyncService : public QObject {
    Q_OBJECT
    Q_PROPERTY(SyncStatus status READ status NOTIFY changed)
    Q_PROPERTY(Step step READ step NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString currentStep READ currentStep NOTIFY changed)
    Q_PROPERTY(bool lastRunStopped READ lastRunStopped NOTIFY changed)
    Q_PROPERTY(SyncFailure failure READ failure NOTIFY changed)
    Q_PROPERTY(SyncFailure::Kind failureKind READ failureKind NOTIFY changed)
    Q_PROPERTY(QString failureReason READ failureReason NOTIFY changed)
    Q_PROPERTY(qint64 uploadSentBytes READ uploadSentBytes NOTIFY changed)
    Q_PROPERTY(qint64 uploadTotalBytes READ uploadTotalBytes NOTIFY changed)
    Q_PROPERTY(bool lastRunDeclined READ lastRunDeclined NOTIFY changed)
    // A run is waiting for the answer to whether it may replace the phone's copy with a much
    // smaller one; the numbers it asks about (itemsBefore, itemsAfter, totalBefore, totalAfter,
    // itemsEmptied, and tables: table, before, after), an empty map when none is pending.
    Q_PROPERTY(bool replacementPending READ replacementPending NOTIFY replacementPendingChanged)
    Q_PROPERTY(QVariantMap pendingReplacement READ pendingReplacementMap NOTIFY replacementPendingChanged)
public:
    enum class SyncStatus { Idle, Running, Success, Failed };
    Q_ENUM(SyncStatus)

    // The run's steps in order, each with its text and the progress it starts at (stepText(),
    // stepFraction()). NoStep: no run is under way, or it has not reached its first step.
    enum class Step {
        NoStep,
        CheckingInternet,
        TestingCloud,
        Extracting,
        ConvertingToJson,
        Encrypting,
        CreatingArchive,
        Uploading,
        Completed,
    };
    Q_ENUM(Step)

    // How the latest run ended. A refused run never started: another process was syncing. A
    // declined one was asked whether to replace the phone's copy with a much smaller one, and
    // kept it. (Not for QML, where its names would shadow the status's.)
    enum class Outcome { NoRun, Succeeded, Failed, Stopped, Refused, Declined };

    using Trigger = RunRecord::Trigger;
    // What a run does when its data would replace the phone's copy with a much smaller one.
    enum class WhenSmaller {
        Ask,     // publish the question (replacementPending) and wait for answerReplacement(); with
                 // nothing connected to replacementPendingChanged, refuse
        Refuse,  // fail before the upload (SyncFailure::Kind::SmallerCopy)
        Replace, // go on, with an information entry in the activity log
    };
    struct RunOptions {
        Trigger trigger = Trigger::Window;
        WhenSmaller whenSmaller = WhenSmaller::Ask;
    };
    // Writes a run's record; awaited before performSync() completes (the registry's RunHistory).
    using RunRecorder = std::function<QCoro::Task<>(RunRecord)>;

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

    // A run as the window's buttons start it: asks before replacing the phone's copy with a much
    // smaller one.
    QCoro::Task<bool> performSync();
    QCoro::Task<bool> performSync(RunOptions options);
    // The answer to the pending question: true replaces the phone's copy, false keeps it (the
    // run then ends, false, as Declined). Nothing when no question is pending.
    Q_INVOKABLE void answerReplacement(bool replace);
    bool replacementPending() const { return _pendingReplacement.has_value(); }
    const std::optional<CopyShrinkage> &pendingReplacement() const { return _pendingReplacement; }
    QVariantMap pendingReplacementMap() const;

    void setRunRecorder(RunRecorder recorder) { _recordRun = std::move(recorder); }

    // Asks the running run, if any, to stop: the step under way is abandoned (an upload request
    // is aborted, work off the UI thread ends at its next piece), the temporary files are wiped,
    // one information entry goes to the activity log, and the run returns to idle with false and
    // lastRunStopped true; the cloud copy and the statistics stay as they were. A run whose upload
    // has already completed ends as it would have.
    Q_INVOKABLE void requestStop();
    // Stops the running run, if any, and completes once no run is going and its temporary files
    // are wiped: what quitting the program waits for.
    QCoro::Task<> stopAndWait();

    SyncStatus status() const { return _status; }
    Step step() const { return _step; }
    double progress() const { return _progress; }
    // The English text of the step under way (empty for NoStep).
    QString currentStep() const { return stepText(_step); }

    Outcome lastOutcome() const { return _outcome; }
    // Whether the latest run ended because a stop was requested.
    bool lastRunStopped() const { return _outcome == Outcome::Stopped; }
    bool lastRunDeclined() const { return _outcome == Outcome::Declined; }
    // The latest run's failure (also a refusal); kind None when it did not fail. Kept until the
    // next run starts.
    const SyncFailure &failure() const { return _failure; }
    SyncFailure::Kind failureKind() const { return _failure.kind; }
    QString failureReason() const { return _failure.reason(); }

    // During the upload step: the archive's bytes handed to the network so far (after a break,
    // from where the cloud said it stands) and the archive's size; both 0 before the upload
    // reports. The progress goes with them from 0.9 towards 1.0.
    qint64 uploadSentBytes() const { return _uploadSent; }
    qint64 uploadTotalBytes() const { return _uploadTotal; }

    static QString stepText(Step step);
    static double stepFraction(Step step);

    // Delays of the return to idle; tests may shorten them.
    void setIdleDelays(int afterSuccessMs, int afterFailureMs);

    QString _getTempDirectory();
    static QString _formatBytes(qint64 bytes);

Q_SIGNALS:
    void changed();
    void replacementPendingChanged();
    // A run that started has ended (a refused one never started): its state is published and
    // its record written.
    void runEnded(const RunRecord &record);

private:
    // What one run holds between its steps.
    struct Run;

    void _updateProgress(Step step);
    void _followUpload(qint64 sent, qint64 total);
    void _beginRun(Run &run);
    void scheduleIdle(int delayMs);
    SyncFailure _failureOf(const std::exception &error, const Run &run) const;

    // The run's steps, in order.
    QCoro::Task<> _takeTempDirectory(Run &run);
    void _readClientId(Run &run);
    QCoro::Task<> _checkInternet(Run &run);
    QCoro::Task<> _checkCloud(Run &run);
    QCoro::Task<> _extractData(Run &run);
    QCoro::Task<> _guardPhoneCopy(Run &run);
    QCoro::Task<bool> _askToReplace(CopyShrinkage shrinkage);
    QCoro::Task<> _convertToJson(Run &run);
    QCoro::Task<> _encryptFiles(Run &run);
    QCoro::Task<> _createArchive(Run &run);
    QCoro::Task<> _uploadArchive(Run &run);
    QCoro::Task<> _recordSuccess(Run &run);
    QCoro::Task<> _secureDeleteTempFiles();
    QCoro::Task<bool> _fail(SyncFailure failure, bool ownsTempDirectory, Trigger trigger);
    bool _refused(SyncFailure failure);
    QCoro::Task<bool> _stopped(bool ownsTempDirectory, QString entry, Outcome outcome);
    QCoro::Task<> _endRun(const Run &run);

    Dependencies _deps;
    SyncStatus _status = SyncStatus::Idle;
    Step _step = Step::NoStep;
    double _progress = 0.0;
    qint64 _uploadSent = 0;
    qint64 _uploadTotal = 0;
    Outcome _outcome = Outcome::NoRun;
    SyncFailure _failure;
    int _idleAfterSuccessMs = 2000;
    int _idleAfterFailureMs = 3000;
    quint64 _runNumber = 0;
    std::stop_source _stop;
    // The latest run's wipe of the temporary folder; a new run waits for it before writing files.
    QFuture<QString> _disposal;
    // The question a run waits on, and its numbers.
    std::unique_ptr<QPromise<bool>> _question;
    std::optional<CopyShrinkage> _pendingReplacement;
    RunRecorder _recordRun;
};
