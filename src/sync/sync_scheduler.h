#pragma once

#include "sync/auto_sync_schedule.h"
#include "sync/sync_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class CloudService;
class ConnectivityService;
class DatabaseService;
class LogService;
class SettingsService;

// Starts syncs by itself while the window's program runs: when "auto_sync" is on and its
// interval has passed (AutoSyncSchedule). The due time is compared with the wall clock at every
// check (once a minute) rather than kept in one long timer, so sleep, hibernation and clock
// changes neither skip nor double a run; a clock set back between two checks is allowed for.
//
// At the due time a run starts only when the database and the cloud answer. Otherwise one
// information entry goes to the activity log, and the check repeats quietly every 15 minutes
// until a run starts. A failed automatic run is retried after 15 minutes, then 30, 60 ... up to
// the interval. A run is the sync service's own performSync(), so pages, statistics and log
// follow it exactly as they follow a manual run, and it never starts while another run is going.
// A run refused because another process (korvane-sync from cron) is syncing is no failure: it is
// tried again after the connection recheck delay.
//
// It also watches how old the phone's copy gets: with auto-sync on, once no sync has succeeded for
// three intervals (a day at least), counted like the due time, the copy is stale (staleCopy()).
class SyncScheduler : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // The phone's copy has not been renewed for too long.
    struct StaleCopy {
        std::optional<QDateTime> lastSuccess; // none: no sync has ever succeeded
        QDateTime since;                      // the moment counted from (the later of that and the switch-on)
        QString reason; // the latest problem: why the last run failed, or none could start

        friend bool operator==(const StaleCopy &a, const StaleCopy &b)
        {
            return a.lastSuccess == b.lastSuccess && a.since == b.since && a.reason == b.reason;
        }
    };
    // Three intervals, and never less than a day.
    static qint64 staleAfterMs(qint64 intervalMs);

    struct Timing {
        // From start() to the first check: a run overdue at start-up waits for the window.
        std::chrono::milliseconds startDelay{std::chrono::minutes(1)};
        std::chrono::milliseconds checkPeriod{std::chrono::minutes(1)};
        // Not connected at the due time: how long until the connections are tried again.
        std::chrono::milliseconds connectionRecheck{std::chrono::minutes(15)};
        // After the first failed automatic run; doubled after each further one.
        std::chrono::milliseconds firstRetry{std::chrono::minutes(15)};
    };

    // What the scheduler does to the rest of the program: the registry wires them to the
    // services (serviceActions), tests give their own.
    struct Actions {
        std::function<bool()> isSyncRunning;
        // Empty when the database and the cloud are connected; otherwise the activity-log entry
        // that says why no run starts.
        std::function<QCoro::Task<QString>()> connectionProblem;
        // Runs one sync; gives how it ended.
        std::function<QCoro::Task<SyncService::Outcome>()> runSync;
        std::function<QCoro::Task<>(QString)> logInfo;
    };
    static Actions serviceActions(SettingsService &settings, SyncService &sync, DatabaseService &database,
                                  ConnectivityService &connectivity, CloudService &cloud, LogService &logs);

    SyncScheduler(SettingsService &settings, Actions actions, QObject *parent = nullptr);
    ~SyncScheduler() override;

    void setClock(Clock clock);
    void setTiming(const Timing &timing);

    // Begins checking: the first check after the start delay, then one every check period.
    // Nothing is checked before; only the window's program calls this.
    void start();
    bool isStarted() const { return _started; }

    // The switch or the interval has changed: check again at once (once checking has begun).
    void reconsider();

    // One check, as each tick makes it: starts a run when one is due and nothing stands in its
    // way, and completes when that run has ended. Does nothing while another check is under way.
    QCoro::Task<> check();

    // When the next automatic run may start, as found by the latest check; none when auto-sync
    // is off or nothing has been checked yet.
    std::optional<QDateTime> nextAttempt() const;
    int consecutiveFailures() const { return _failures; }
    bool isWaitingForConnection() const { return _waitingNoted; }

    // As of the latest check, or of the latest run's end; none when the copy is not stale.
    const std::optional<StaleCopy> &staleCopy() const { return _stale; }
    // A run of any kind has ended (the registry tells it of every run): its failure is the latest
    // problem, its success clears it, and the copy's age is looked at again.
    void noteRunEnded(const RunRecord &record);

Q_SIGNALS:
    // An automatic run has begun; it has ended (true when it succeeded).
    void runStarted();
    void runFinished(bool succeeded);
    void staleCopyChanged();

private:
    // How far the clock was set back since a stored moment was written; applied while the
    // stored value stays the same.
    struct Shift {
        qint64 value = 0;
        qint64 by = 0;
    };

    qint64 nowMs() const;
    void launchCheck();
    AutoSyncSchedule observe(qint64 now);
    void updateStale(const AutoSyncSchedule &schedule, qint64 now);
    std::optional<qint64> dueMs(const AutoSyncSchedule &schedule, qint64 now);
    void forgetAttempts();
    static void shiftIfSeenBefore(std::optional<Shift> &shift, const std::optional<qint64> &stored,
                                  const std::optional<qint64> &seen, qint64 by);
    static std::optional<qint64> shifted(const std::optional<qint64> &stored,
                                         const std::optional<Shift> &shift);

    SettingsService &_settings;
    Actions _actions;
    Clock _clock;
    Timing _timing;
    QTimer _startTimer;
    QTimer _tickTimer;
    bool _started = false;
    bool _checking = false;

    // Automatic runs that failed in a row, and when the last of them ended.
    int _failures = 0;
    qint64 _lastFailureMs = 0;
    // When the user stopped the last automatic run: the next waits a whole interval from then.
    std::optional<qint64> _stoppedAtMs;
    // Not connected at the due time: the entry has been written, and the next try is at _recheckAtMs.
    bool _waitingNoted = false;
    qint64 _recheckAtMs = 0;
    // Another process held the run folder at the last try: no try before then.
    std::optional<qint64> _busyUntilMs;

    std::optional<qint64> _lastCheckMs;
    std::optional<qint64> _seenLastSync;
    std::optional<qint64> _seenEnabledAt;
    std::optional<Shift> _lastSyncShift;
    std::optional<Shift> _enabledAtShift;
    std::optional<qint64> _nextAttemptMs;

    QString _lastProblem;
    std::optional<StaleCopy> _stale;
};
