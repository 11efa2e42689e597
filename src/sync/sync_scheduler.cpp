#include "sync/sync_scheduler.h"

#include "app/diagnostics.h"
#include "cloud/cloud_service.h"
#include "cloud/connectivity_service.h"
#include "database/database_service.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "sync/sync_service.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace {

QString postponed(const QString &reason)
{
    return QStringLiteral("Auto-sync postponed: ") + reason +
           QStringLiteral(". It will run once everything is connected.");
}

// Free coroutines: a lambda coroutine would keep only a pointer to its captures.
QCoro::Task<QString> connectionProblemOf(SettingsService &settings, DatabaseService &database,
                                         ConnectivityService &connectivity, CloudService &cloud)
{
    bool databaseReady = database.isConnected() && co_await database.testConnection();
    if (!databaseReady) {
        // The file may be back since (a drive plugged in again): try the chosen file once more.
        const auto path = settings.databasePath();
        if (path && !path->isEmpty())
            databaseReady = co_await database.connectToDatabase(*path);
    }
    if (!databaseReady)
        co_return postponed(QStringLiteral("the inventory database is not connected"));
    if (!co_await connectivity.hasInternetConnection())
        co_return postponed(QStringLiteral("no internet connection"));
    // A fresh attempt: the service's own flag may be stale either way (down since a failure long
    // ago, or up though the network has gone since).
    if (!co_await cloud.connectToCloud())
        co_return postponed(QStringLiteral("cannot connect to cloud storage"));
    co_return QString();
}

QCoro::Task<SyncService::Outcome> runAndTell(SyncService &sync)
{
    // No one is there to ask whether the phone's copy may shrink: it is kept.
    co_await sync.performSync({SyncService::Trigger::Automatic, SyncService::WhenSmaller::Refuse});
    co_return sync.lastOutcome();
}

QCoro::Task<> addInfo(LogService &logs, QString message)
{
    co_await logs.addLog(std::move(message), false);
}

QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

SyncScheduler::Actions SyncScheduler::serviceActions(SettingsService &settings, SyncService &sync,
                                                     DatabaseService &database,
                                                     ConnectivityService &connectivity, CloudService &cloud,
                                                     LogService &logs)
{
    Actions actions;
    actions.isSyncRunning = [&sync] { return sync.status() == SyncService::SyncStatus::Running; };
    actions.connectionProblem = [&settings, &database, &connectivity, &cloud] {
        return connectionProblemOf(settings, database, connectivity, cloud);
    };
    actions.runSync = [&sync] { return runAndTell(sync); };
    actions.logInfo = [&logs](QString message) { return addInfo(logs, std::move(message)); };
    return actions;
}

SyncScheduler::SyncScheduler(SettingsService &settings, Actions actions, QObject *parent)
    : QObject(parent), _settings(settings), _actions(std::move(actions)),
      _clock([] { return QDateTime::currentDateTime(); })
{
    _startTimer.setSingleShot(true);
    QObject::connect(&_startTimer, &QTimer::timeout, this, [this] {
        _tickTimer.start(int(_timing.checkPeriod.count()));
        launchCheck();
    });
    QObject::connect(&_tickTimer, &QTimer::timeout, this, &SyncScheduler::launchCheck);
}

SyncScheduler::~SyncScheduler() = default;

void SyncScheduler::setClock(Clock clock)
{
    _clock = std::move(clock);
}

void SyncScheduler::setTiming(const Timing &timing)
{
    _timing = timing;
    if (_tickTimer.isActive())
        _tickTimer.start(int(_timing.checkPeriod.count()));
}

void SyncScheduler::start()
{
    if (_started)
        return;
    _started = true;
    _startTimer.start(int(_timing.startDelay.count()));
}

void SyncScheduler::reconsider()
{
    if (!_tickTimer.isActive())
        return;
    // Not inside the caller (a switch's handler): on the next turn of the event loop.
    QTimer::singleShot(0, this, &SyncScheduler::launchCheck);
}

void SyncScheduler::launchCheck()
{
    // Fire and forget: the check runs on by itself, and reports through the signals and the log.
    check();
}

qint64 SyncScheduler::nowMs() const
{
    return _clock().toMSecsSinceEpoch();
}

std::optional<QDateTime> SyncScheduler::nextAttempt() const
{
    if (!_nextAttemptMs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*_nextAttemptMs);
}

void SyncScheduler::shiftIfSeenBefore(std::optional<Shift> &shift, const std::optional<qint64> &stored,
                                      const std::optional<qint64> &seen, qint64 by)
{
    // Only a value already there at the previous check was surely written before the clock
    // went back; one written since may already carry the new time.
    if (!stored || stored != seen)
        return;
    if (shift && shift->value == *stored)
        shift->by += by;
    else
        shift = Shift{*stored, by};
}

std::optional<qint64> SyncScheduler::shifted(const std::optional<qint64> &stored,
                                             const std::optional<Shift> &shift)
{
    if (stored && shift && shift->value == *stored)
        return *stored - shift->by;
    return stored;
}

AutoSyncSchedule SyncScheduler::observe(qint64 now)
{
    // korvane-sync may have synced since the last check.
    _settings.reload();
    AutoSyncSchedule schedule = AutoSyncSchedule::read(_settings);
    if (_lastCheckMs && now < *_lastCheckMs) {
        const qint64 by = *_lastCheckMs - now;
        qCInfo(lcSync).noquote().nospace()
            << "Auto-sync: the clock was set back by at least " << by / 1000 << "s";
        shiftIfSeenBefore(_lastSyncShift, schedule.lastSyncMs, _seenLastSync, by);
        shiftIfSeenBefore(_enabledAtShift, schedule.enabledAtMs, _seenEnabledAt, by);
        if (_failures > 0)
            _lastFailureMs -= by;
        if (_waitingNoted)
            _recheckAtMs -= by;
        if (_busyUntilMs)
            *_busyUntilMs -= by;
    }
    _lastCheckMs = now;
    _seenLastSync = schedule.lastSyncMs;
    _seenEnabledAt = schedule.enabledAtMs;
    schedule.lastSyncMs = shifted(schedule.lastSyncMs, _lastSyncShift);
    schedule.enabledAtMs = shifted(schedule.enabledAtMs, _enabledAtShift);
    return schedule;
}

std::optional<qint64> SyncScheduler::dueMs(const AutoSyncSchedule &schedule, qint64 now)
{
    auto due = schedule.dueAtMs(now);
    if (!due)
        return due;
    // A sync that succeeded since (by hand, or from korvane-sync) makes failures and stops history.
    const auto anchor = schedule.anchorMs(now);
    if (_failures > 0 && anchor && *anchor > _lastFailureMs)
        _failures = 0;
    if (_stoppedAtMs && anchor && *anchor > *_stoppedAtMs)
        _stoppedAtMs.reset();
    if (_failures > 0)
        due = _lastFailureMs +
              AutoSyncSchedule::retryDelayMs(_failures, _timing.firstRetry.count(), schedule.intervalMs());
    if (_stoppedAtMs)
        due = std::max(*due, *_stoppedAtMs + schedule.intervalMs());
    return due;
}

qint64 SyncScheduler::staleAfterMs(qint64 intervalMs)
{
    constexpr qint64 kDay = 24 * 3'600'000LL;
    return std::max(3 * intervalMs, kDay);
}

void SyncScheduler::updateStale(const AutoSyncSchedule &schedule, qint64 now)
{
    std::optional<StaleCopy> stale;
    const auto anchor = schedule.enabled ? schedule.anchorMs(now) : std::nullopt;
    if (anchor && now - *anchor >= staleAfterMs(schedule.intervalMs())) {
        stale.emplace();
        stale->since = QDateTime::fromMSecsSinceEpoch(*anchor);
        if (schedule.lastSyncMs && *schedule.lastSyncMs <= now)
            stale->lastSuccess = QDateTime::fromMSecsSinceEpoch(*schedule.lastSyncMs);
        stale->reason = _lastProblem;
    }
    if (stale == _stale)
        return;
    if (stale && !_stale)
        qCInfo(lcSync).noquote() << "Auto-sync: no sync has succeeded since" << timeText(*anchor)
                                 << "; the phone's copy is stale";
    _stale = std::move(stale);
    Q_EMIT staleCopyChanged();
}

void SyncScheduler::noteRunEnded(const RunRecord &record)
{
    if (record.result == RunRecord::Result::Succeeded)
        _lastProblem.clear();
    else if (record.result == RunRecord::Result::Failed)
        _lastProblem = record.reason;
    // Only where checks are made (the window's program): the command line has no copy to watch.
    if (!_lastCheckMs)
        return;
    const qint64 now = nowMs();
    AutoSyncSchedule schedule = AutoSyncSchedule::read(_settings);
    schedule.lastSyncMs = shifted(schedule.lastSyncMs, _lastSyncShift);
    schedule.enabledAtMs = shifted(schedule.enabledAtMs, _enabledAtShift);
    updateStale(schedule, now);
}

void SyncScheduler::forgetAttempts()
{
    _failures = 0;
    _stoppedAtMs.reset();
    _waitingNoted = false;
    _recheckAtMs = 0;
    _busyUntilMs.reset();
}

QCoro::Task<> SyncScheduler::check()
{
    if (_checking)
        co_return;
    _checking = true;
    const QPointer<SyncScheduler> self(this);
    try {
        const qint64 now = nowMs();
        const AutoSyncSchedule schedule = observe(now);
        updateStale(schedule, now);
        if (!schedule.enabled) {
            forgetAttempts();
            _nextAttemptMs.reset();
            _checking = false;
            co_return;
        }
        const qint64 due = *dueMs(schedule, now);
        _nextAttemptMs = _waitingNoted ? std::max(due, _recheckAtMs) : due;
        if (due > now) {
            // Not due (any more): a wait for the connections or for another process's run has
            // nothing left to wait for.
            _waitingNoted = false;
            _busyUntilMs.reset();
            _checking = false;
            co_return;
        }
        if (_busyUntilMs)
            _nextAttemptMs = std::max(*_nextAttemptMs, *_busyUntilMs);
        // Not connected at the last try, and not yet time to try again; or a manual run is going
        // (its outcome decides whether one is still due).
        if ((_waitingNoted && now < _recheckAtMs) || (_busyUntilMs && now < *_busyUntilMs) ||
            _actions.isSyncRunning()) {
            _checking = false;
            co_return;
        }

        const QString problem = co_await _actions.connectionProblem();
        if (!self)
            co_return;
        if (!problem.isEmpty()) {
            _recheckAtMs = nowMs() + _timing.connectionRecheck.count();
            _nextAttemptMs = _recheckAtMs;
            qCInfo(lcSync).noquote().nospace()
                << "Auto-sync: not connected, next try at " << timeText(_recheckAtMs);
            _lastProblem = problem;
            if (_stale && _stale->reason != problem) {
                _stale->reason = problem;
                Q_EMIT staleCopyChanged();
            }
            if (!_waitingNoted) {
                _waitingNoted = true;
                co_await _actions.logInfo(problem);
                if (!self)
                    co_return;
            }
            _checking = false;
            co_return;
        }
        // While the connections were tried, the user may have switched auto-sync off or started a run.
        if (!_settings.autoSync() || _actions.isSyncRunning()) {
            _checking = false;
            co_return;
        }

        _waitingNoted = false;
        _recheckAtMs = 0;
        _busyUntilMs.reset();
        qCInfo(lcSync) << "Auto-sync: starting a scheduled run";
        Q_EMIT runStarted();
        const SyncService::Outcome outcome = co_await _actions.runSync();
        if (!self)
            co_return;
        const bool succeeded = outcome == SyncService::Outcome::Succeeded;
        if (succeeded) {
            _failures = 0;
            _stoppedAtMs.reset();
            _nextAttemptMs = AutoSyncSchedule::read(_settings).dueAtMs(nowMs());
        } else if (outcome == SyncService::Outcome::Refused) {
            // Another process holds the run folder: its run decides what is due next.
            _busyUntilMs = nowMs() + _timing.connectionRecheck.count();
            _nextAttemptMs = _busyUntilMs;
            qCInfo(lcSync).noquote().nospace()
                << "Auto-sync: another process is synchronizing, next try at " << timeText(*_busyUntilMs);
        } else if (outcome == SyncService::Outcome::Stopped) {
            // Stopped by the user: not a failure to retry soon, but a run skipped until the next
            // interval.
            _failures = 0;
            _stoppedAtMs = nowMs();
            _nextAttemptMs = *_stoppedAtMs + schedule.intervalMs();
            qCInfo(lcSync).noquote().nospace()
                << "Auto-sync: the run was stopped, next try at " << timeText(*_nextAttemptMs);
        } else {
            ++_failures;
            _lastFailureMs = nowMs();
            const qint64 retry =
                _lastFailureMs +
                AutoSyncSchedule::retryDelayMs(_failures, _timing.firstRetry.count(), schedule.intervalMs());
            _nextAttemptMs = retry;
            qCInfo(lcSync).noquote().nospace()
                << "Auto-sync: the run failed, next try at " << timeText(retry);
        }
        _checking = false;
        Q_EMIT runFinished(succeeded);
    } catch (const std::exception &error) {
        // Nothing here is expected to throw; the next tick tries again.
        qCCritical(lcSync).noquote().nospace() << "Auto-sync check failed: " << error.what();
        if (self)
            _checking = false;
    }
}
