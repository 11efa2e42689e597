// The scheduler of automatic runs: with a clock the test moves by hand and recorded actions
// (due times, clock jumps, sleep, retries, waiting for connections), then over the real services
// against the storage emulator.

#include "cloud/connectivity_service.h"
#include "cloud/supabase_cloud_service.h"
#include "config/app_config.h"
#include "database/database_service.h"
#include "emulator_process.h"
#include "inventory_fixture.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "support/await.h"
#include "support/sync_services.h"
#include "support/test_environment.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;
// 2024-05-01 12:00:00 UTC.
constexpr qint64 kT0 = 1'714'564'800'000;

using namespace std::chrono_literals;

// What the scheduler did, and what the world answers it.
struct World {
    SettingsService *settings = nullptr;
    qint64 now = kT0;
    int runs = 0;
    bool runSucceeds = true;
    bool runStopped = false; // the user stops the run: it fails as stopped
    bool runRefused = false; // another process holds the run folder: the run never starts
    bool manualRunGoing = false;
    QString problem;
    QStringList infos;
    QList<qint64> runTimes;
};

// Free coroutines: a lambda coroutine would keep only a pointer to its captures.
QCoro::Task<SyncService::Outcome> fakeRun(World *world)
{
    ++world->runs;
    world->runTimes << world->now;
    // As the sync service does: a success stores its end time, a failure only the flag.
    if (world->runStopped)
        co_return SyncService::Outcome::Stopped; // a stopped run stores nothing
    if (world->runRefused)
        co_return SyncService::Outcome::Refused; // nor does one that never started
    if (world->runSucceeds)
        world->settings->setLastSyncTime(QDateTime::fromMSecsSinceEpoch(world->now));
    world->settings->setLastSyncSuccess(world->runSucceeds);
    co_return world->runSucceeds ? SyncService::Outcome::Succeeded : SyncService::Outcome::Failed;
}

QCoro::Task<QString> fakeProblem(World *world)
{
    co_return QString(world->problem); // a copy: QCoro moves from what it is given
}

QCoro::Task<> fakeInfo(World *world, QString message)
{
    world->infos << message;
    co_return;
}

SyncScheduler::Actions fakeActions(World *world)
{
    SyncScheduler::Actions actions;
    actions.isSyncRunning = [world] { return world->manualRunGoing; };
    actions.connectionProblem = [world] { return fakeProblem(world); };
    actions.runSync = [world] { return fakeRun(world); };
    actions.logInfo = [world](QString message) { return fakeInfo(world, std::move(message)); };
    return actions;
}

} // namespace

// A run of the sync service from a test, recorded; a free coroutine, see fakeRun.
QCoro::Task<> runAndRecord(SyncService *sync, bool *result, bool *done)
{
    *result = co_await sync->performSync();
    *done = true;
}

QCoro::Task<> checkAndRecord(SyncScheduler *scheduler, bool *done)
{
    co_await scheduler->check();
    *done = true;
}

class TestSyncScheduler : public QObject, private SyncServices {
    Q_OBJECT

    World world;
    std::unique_ptr<SyncScheduler> scheduler;

    // The real services, against the storage emulator and a generated inventory.
    std::unique_ptr<EmulatorProcess> emulator;
    QTemporaryDir work;
    QString appDir;
    QString dbPath;
    // The services' clock is the real one; the scheduler's runs ahead of it by this much.
    qint64 clockAhead = 0;

    void buildServices()
    {
        scheduler.reset();
        buildSyncServices(appDir, emulator->url(), emulator->anonKey(), QStringLiteral("127.0.0.1"),
                          std::chrono::milliseconds(3000));
        scheduler = std::make_unique<SyncScheduler>(
            *settings,
            SyncScheduler::serviceActions(*settings, *sync, *database, *connectivity, *cloud, *logs));
        clockAhead = 0;
        scheduler->setClock([this] { return QDateTime::currentDateTime().addMSecs(clockAhead); });
        QVERIFY(settings->setClientId(QStringLiteral("shop-auto")));
        // Due: on, and never synced.
        store(6, std::nullopt, std::nullopt);
    }

    QStringList logMessages() const
    {
        QStringList messages;
        for (const LogEntry &entry : logs->logs())
            messages.prepend((entry.isError() ? QStringLiteral("ERROR: ") : QStringLiteral("INFO: ")) +
                             entry.message());
        return messages;
    }

    // Runs that ended well, as the activity log tells them.
    int successfulRuns() const
    {
        return int(logMessages().filter(QStringLiteral("INFO: Sync completed successfully.")).size());
    }

    void makeScheduler()
    {
        scheduler = std::make_unique<SyncScheduler>(*settings, fakeActions(&world));
        scheduler->setClock([this] { return QDateTime::fromMSecsSinceEpoch(world.now); });
    }

    // Auto-sync on since `enabledAt`, last successful sync at `lastSync` (either may be absent).
    void store(qint64 hours, std::optional<qint64> lastSync, std::optional<qint64> enabledAt)
    {
        QSettings raw;
        raw.setValue(SettingsService::kAutoSync, true);
        raw.setValue(SettingsService::kSyncInterval, hours);
        if (lastSync)
            raw.setValue(SettingsService::kLastSyncTime, *lastSync);
        if (enabledAt)
            raw.setValue(SettingsService::kAutoSyncEnabledAt, *enabledAt);
        raw.sync();
        settings->reload();
    }

    // Moves the clock to `until` in steps of one minute, checking at each, as the ticks would.
    void runClockTo(qint64 until)
    {
        while (world.now < until) {
            world.now = std::min(until, world.now + kMinute);
            awaited(scheduler->check());
        }
    }

    void checkAt(qint64 when)
    {
        world.now = when;
        awaited(scheduler->check());
    }

private Q_SLOTS:
    void initTestCase()
    {
        emulator = std::make_unique<EmulatorProcess>();
        QVERIFY2(emulator->isRunning(), "the storage emulator did not start");
        appDir = work.path() + QStringLiteral("/app");
        QVERIFY(QDir().mkpath(appDir));
        dbPath = work.path() + QStringLiteral("/inventory.db");
        InventoryFixture::Options options;
        options.rows = 200;
        QString error;
        QVERIFY2(InventoryFixture::create(dbPath, options, &error), qPrintable(error));
    }

    void init()
    {
        QSettings raw;
        raw.clear();
        raw.sync();
        settings = std::make_unique<SettingsService>();
        awaited(settings->initialize());
        world = World();
        world.settings = settings.get();
        makeScheduler();
    }

    void cleanup()
    {
        if (sync)
            QTRY_VERIFY_WITH_TIMEOUT(sync->status() != SyncService::SyncStatus::Running, 30000);
        scheduler.reset();
        sync.reset();
        cloud.reset();
        network.reset();
        database.reset();
        connectivity.reset();
        logs.reset();
        QDir(appDir + QStringLiteral("/logs")).removeRecursively();
        if (emulator) {
            QVERIFY(emulator->start());
            emulator->reset();
        }
    }

    void runsOnceWhenTheIntervalHasPassed_data()
    {
        QTest::addColumn<qint64>("hours");
        for (const qint64 hours : {1, 3, 6, 12, 24})
            QTest::addRow("%lld hours", hours) << hours;
    }
    void runsOnceWhenTheIntervalHasPassed()
    {
        QFETCH(qint64, hours);
        store(hours, kT0, kT0 - 24 * kHour);
        runClockTo(kT0 + hours * kHour - kMinute);
        QCOMPARE(world.runs, 0);
        runClockTo(kT0 + hours * kHour);
        QCOMPARE(world.runs, 1);
        QCOMPARE(world.runTimes.first(), kT0 + hours * kHour);
        // The next one an interval after this run, not before.
        runClockTo(kT0 + 2 * hours * kHour - kMinute);
        QCOMPARE(world.runs, 1);
        runClockTo(kT0 + 2 * hours * kHour);
        QCOMPARE(world.runs, 2);
    }

    void switchedOnLateCountsFromTheSwitch()
    {
        // Last sync long ago; auto-sync turned on an hour before now.
        store(6, kT0 - 30 * kHour, kT0 - kHour);
        runClockTo(kT0 + 5 * kHour - kMinute);
        QCOMPARE(world.runs, 0);
        runClockTo(kT0 + 5 * kHour);
        QCOMPARE(world.runs, 1);
    }

    void switchingOnThroughTheSettingsRecordsTheMoment()
    {
        QSettings raw;
        raw.setValue(SettingsService::kLastSyncTime, kT0 - 30 * kHour);
        raw.sync();
        settings->reload();
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        settings->setAutoSync(true);
        const auto enabledAt = settings->autoSyncEnabledAt();
        QVERIFY(enabledAt);
        QVERIFY(*enabledAt >= before && *enabledAt <= QDateTime::currentMSecsSinceEpoch());
        // Writing "on" again, or "off", keeps the moment of switching on.
        settings->setAutoSync(true);
        settings->setAutoSync(false);
        QCOMPARE(settings->autoSyncEnabledAt(), enabledAt);
        // So the overdue last sync does not start a run the moment the switch goes on.
        world.now = *enabledAt + kMinute;
        settings->setAutoSync(true);
        awaited(scheduler->check());
        QCOMPARE(world.runs, 0);
        QCOMPARE(scheduler->nextAttempt()->toMSecsSinceEpoch(), *settings->autoSyncEnabledAt() + 6 * kHour);
    }

    void withoutAnyMomentStoredARunIsDueAtOnce()
    {
        store(6, std::nullopt, std::nullopt);
        checkAt(kT0);
        QCOMPARE(world.runs, 1);
    }

    void offNeverRuns()
    {
        store(1, kT0 - 48 * kHour, std::nullopt);
        settings->setAutoSync(false);
        runClockTo(kT0 + 3 * kHour);
        QCOMPARE(world.runs, 0);
        QCOMPARE(scheduler->nextAttempt(), std::nullopt);
    }

    void asleepPastTheDueTimeRunsOnce()
    {
        store(6, kT0, kT0 - kHour);
        runClockTo(kT0 + kHour);
        // Asleep for two days: the first check after waking sees the clock far ahead.
        checkAt(kT0 + 49 * kHour);
        checkAt(kT0 + 49 * kHour + kMinute);
        runClockTo(kT0 + 50 * kHour);
        QCOMPARE(world.runs, 1);
        QCOMPARE(world.runTimes.first(), kT0 + 49 * kHour);
        runClockTo(kT0 + 55 * kHour);
        QCOMPARE(world.runs, 2);
        QCOMPARE(world.runTimes.last(), kT0 + 55 * kHour);
    }

    void clockJumpForwardRunsOnce()
    {
        store(3, kT0, kT0 - kHour);
        runClockTo(kT0 + kHour);
        checkAt(kT0 + 5 * kHour); // set forward four hours
        runClockTo(kT0 + 6 * kHour);
        QCOMPARE(world.runs, 1);
        QCOMPARE(world.runTimes.first(), kT0 + 5 * kHour);
    }

    void clockSetBackNeitherSkipsNorDoubles_data()
    {
        QTest::addColumn<qint64>("setBack");
        // Less than the time since the last run; more than it (the last run then lies in the
        // clock's future); more than a whole interval.
        QTest::newRow("one hour") << kHour;
        QTest::newRow("four hours") << 4 * kHour;
        QTest::newRow("a year") << 365 * 24 * kHour;
    }
    void clockSetBackNeitherSkipsNorDoubles()
    {
        QFETCH(qint64, setBack);
        store(6, kT0, kT0 - kHour);
        runClockTo(kT0 + 2 * kHour);
        // At real time T0+2h the clock goes back; real time then runs on as the clock does.
        const qint64 offset = -setBack;
        world.now = kT0 + 2 * kHour + offset;
        awaited(scheduler->check());
        QCOMPARE(world.runs, 0);
        // The run comes when six real hours have passed since the last, within a check or two.
        runClockTo(kT0 + 6 * kHour + offset - 2 * kMinute);
        QCOMPARE(world.runs, 0);
        runClockTo(kT0 + 6 * kHour + offset + 2 * kMinute);
        QCOMPARE(world.runs, 1);
        // And the one after it, six hours on.
        runClockTo(kT0 + 12 * kHour + offset + 3 * kMinute);
        QCOMPARE(world.runs, 2);
    }

    // Started after the clock was set back: the stored last run lies in the clock's future and
    // tells nothing about how long ago it was, so the run is not put off until the clock catches
    // up; it counts from the switch-on moment when that one is usable, else it runs at once.
    void aLastRunInTheClocksFutureAtStart_data()
    {
        QTest::addColumn<std::optional<qint64>>("enabledAt");
        QTest::addColumn<qint64>("firstRun");
        QTest::newRow("switch-on moment unknown") << std::optional<qint64>() << kT0;
        QTest::newRow("switched on an hour ago") << std::optional<qint64>(kT0 - kHour) << kT0 + 5 * kHour;
    }
    void aLastRunInTheClocksFutureAtStart()
    {
        QFETCH(std::optional<qint64>, enabledAt);
        QFETCH(qint64, firstRun);
        store(6, kT0 + 30 * 24 * kHour, enabledAt);
        world.now = kT0 - kMinute;
        runClockTo(firstRun + 6 * kHour - kMinute);
        QCOMPARE(world.runTimes, QList<qint64>{firstRun});
    }

    void aFailedRunIsRetriedAfter15Then30Then60Minutes()
    {
        store(3, kT0 - 3 * kHour, kT0 - 4 * kHour);
        world.runSucceeds = false;
        const QList<qint64> expected{kT0,
                                     kT0 + 15 * kMinute,
                                     kT0 + 45 * kMinute,
                                     kT0 + 105 * kMinute,
                                     kT0 + 225 * kMinute,
                                     kT0 + 405 * kMinute};
        world.now = kT0 - kMinute;
        runClockTo(kT0 + 405 * kMinute);
        // The fifth wait is the interval, not 4 hours.
        QCOMPARE(world.runTimes, expected);
        QCOMPARE(scheduler->consecutiveFailures(), 6);
        // Once one succeeds, the interval counts from it again.
        world.runSucceeds = true;
        runClockTo(kT0 + 585 * kMinute);
        QCOMPARE(world.runs, 7);
        QCOMPARE(scheduler->consecutiveFailures(), 0);
        runClockTo(kT0 + 585 * kMinute + 3 * kHour - kMinute);
        QCOMPARE(world.runs, 7);
    }

    // A run the user stopped is not retried a quarter of an hour later: the next comes one
    // interval after the stop, unless a sync succeeds meanwhile.
    void aStoppedRunWaitsAWholeInterval()
    {
        store(3, kT0 - 3 * kHour, kT0 - 4 * kHour);
        world.runStopped = true;
        checkAt(kT0);
        QCOMPARE(world.runs, 1);
        QCOMPARE(scheduler->consecutiveFailures(), 0);
        world.runStopped = false;
        runClockTo(kT0 + 3 * kHour - kMinute);
        QCOMPARE(world.runs, 1);
        runClockTo(kT0 + 3 * kHour + kMinute);
        QCOMPARE(world.runTimes, (QList<qint64>{kT0, kT0 + 3 * kHour}));
    }

    // Another process (korvane-sync from cron) holds the run folder: no failure to back off from,
    // no entry; tried again after the connection recheck delay, or not at all once that process's
    // sync has made the next one not due.
    void aRefusedRunIsTriedAgainLater_data()
    {
        QTest::addColumn<bool>("otherSucceeds");
        QTest::newRow("the other run fails") << false;
        QTest::newRow("the other run succeeds") << true;
    }
    void aRefusedRunIsTriedAgainLater()
    {
        QFETCH(bool, otherSucceeds);
        store(3, kT0 - 3 * kHour, kT0 - 4 * kHour);
        QSignalSpy finished(scheduler.get(), &SyncScheduler::runFinished);
        world.runRefused = true;
        checkAt(kT0);
        QCOMPARE(world.runs, 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(scheduler->consecutiveFailures(), 0);
        QCOMPARE(scheduler->nextAttempt()->toMSecsSinceEpoch(), kT0 + 15 * kMinute);
        QVERIFY(!scheduler->isWaitingForConnection());
        QCOMPARE(world.infos, QStringList());
        world.runRefused = false;
        if (otherSucceeds)
            settings->setLastSyncTime(QDateTime::fromMSecsSinceEpoch(kT0 + 10 * kMinute));
        runClockTo(kT0 + 15 * kMinute - kMinute);
        QCOMPARE(world.runs, 1);
        runClockTo(kT0 + 15 * kMinute);
        const QList<qint64> expected =
            otherSucceeds ? QList<qint64>{kT0} : QList<qint64>{kT0, kT0 + 15 * kMinute};
        QCOMPARE(world.runTimes, expected);
        if (otherSucceeds) {
            runClockTo(kT0 + 10 * kMinute + 3 * kHour);
            QCOMPARE(world.runTimes, (QList<qint64>{kT0, kT0 + 10 * kMinute + 3 * kHour}));
        }
    }

    void aSyncElsewhereEndsTheRetries()
    {
        store(6, kT0 - 6 * kHour, kT0 - 7 * kHour);
        world.runSucceeds = false;
        checkAt(kT0);
        QCOMPARE(world.runs, 1);
        // korvane-sync (or the user) syncs before the retry is due.
        world.now = kT0 + 5 * kMinute;
        settings->setLastSyncTime(QDateTime::fromMSecsSinceEpoch(world.now));
        runClockTo(kT0 + 6 * kHour);
        QCOMPARE(world.runs, 1);
        runClockTo(kT0 + 6 * kHour + 5 * kMinute);
        QCOMPARE(world.runs, 2);
    }

    void notConnectedWritesOneEntryAndWaits()
    {
        store(6, kT0 - 6 * kHour, kT0 - 7 * kHour);
        world.problem = QStringLiteral("Auto-sync postponed: the cloud is away");
        checkAt(kT0);
        QCOMPARE(world.runs, 0);
        QCOMPARE(world.infos, QStringList{world.problem});
        QVERIFY(scheduler->isWaitingForConnection());
        // Checked again every 15 minutes, quietly, for hours.
        runClockTo(kT0 + 5 * kHour);
        QCOMPARE(world.infos.size(), 1);
        QCOMPARE(world.runs, 0);
        // Connected again: the next try, 5:15 after the first, runs.
        world.problem.clear();
        runClockTo(kT0 + 5 * kHour + 14 * kMinute);
        QCOMPARE(world.runs, 0);
        runClockTo(kT0 + 5 * kHour + 15 * kMinute);
        QCOMPARE(world.runs, 1);
        QVERIFY(!scheduler->isWaitingForConnection());
        // A later episode writes its own entry.
        world.problem = QStringLiteral("Auto-sync postponed: the database is away");
        runClockTo(kT0 + 11 * kHour + 15 * kMinute);
        QCOMPARE(world.infos.size(), 2);
        QCOMPARE(world.infos.last(), world.problem);
    }

    void switchingOffWhileWaitingForgetsTheWait()
    {
        store(6, kT0 - 6 * kHour, kT0 - 7 * kHour);
        world.problem = QStringLiteral("Auto-sync postponed: no internet connection");
        checkAt(kT0);
        settings->setAutoSync(false);
        world.problem.clear();
        runClockTo(kT0 + kHour);
        QCOMPARE(world.runs, 0);
        QVERIFY(!scheduler->isWaitingForConnection());
    }

    void neverWhileAnotherRunIsGoing()
    {
        store(6, kT0 - 6 * kHour, kT0 - 7 * kHour);
        world.manualRunGoing = true;
        runClockTo(kT0 + 10 * kMinute);
        QCOMPARE(world.runs, 0);
        // The manual run failed: the automatic one is still due and starts at the next check.
        world.manualRunGoing = false;
        checkAt(kT0 + 11 * kMinute);
        QCOMPARE(world.runs, 1);
    }

    void aManualRunThatSucceededMakesItNotDue()
    {
        store(6, kT0 - 6 * kHour, kT0 - 7 * kHour);
        world.manualRunGoing = true;
        checkAt(kT0);
        world.manualRunGoing = false;
        settings->setLastSyncTime(QDateTime::fromMSecsSinceEpoch(kT0 + 30'000));
        runClockTo(kT0 + 6 * kHour);
        QCOMPARE(world.runs, 0);
        runClockTo(kT0 + 6 * kHour + kMinute);
        QCOMPARE(world.runs, 1);
    }

    void announcesItsRuns()
    {
        store(6, std::nullopt, std::nullopt);
        QSignalSpy started(scheduler.get(), &SyncScheduler::runStarted);
        QSignalSpy finished(scheduler.get(), &SyncScheduler::runFinished);
        world.runSucceeds = false;
        checkAt(kT0);
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
    }

    // The timers: nothing before start(), the first check after the start delay, then one per period.
    void timersDriveTheChecks()
    {
        store(6, std::nullopt, std::nullopt);
        SyncScheduler::Timing timing;
        timing.startDelay = 1500ms;
        timing.checkPeriod = 50ms;
        scheduler->setTiming(timing);
        QTest::qWait(300);
        QCOMPARE(world.runs, 0);
        QVERIFY(!scheduler->isStarted());
        scheduler->start();
        QVERIFY(scheduler->isStarted());
        QTest::qWait(200);
        QCOMPARE(world.runs, 0); // a run overdue at start waits for the start delay
        QTRY_COMPARE(world.runs, 1);
        // Later ticks see the new last sync: not due again.
        QTest::qWait(300);
        QCOMPARE(world.runs, 1);
    }

    void aChangedIntervalTakesEffectAtOnce()
    {
        store(24, kT0 - 5 * kHour, kT0 - 30 * kHour);
        world.now = kT0;
        SyncScheduler::Timing timing;
        timing.startDelay = 10ms;
        timing.checkPeriod = std::chrono::hours(1);
        scheduler->setTiming(timing);
        scheduler->start();
        QTRY_VERIFY(scheduler->nextAttempt().has_value());
        QCOMPARE(world.runs, 0);
        // 24 h -> 3 h: five hours since the last sync, so due now, without waiting for a tick.
        settings->setSyncInterval(3);
        scheduler->reconsider();
        QTRY_COMPARE(world.runs, 1);
    }

    // The real services: a scheduled run is an ordinary run, seen in the statistics and the log.
    // The phone's copy goes stale once no sync has succeeded for three intervals, and never
    // sooner than a day: counted, like the due time, from the last success or the switch-on.
    void staleAfterThreeIntervalsAtLeastADay_data()
    {
        QTest::addColumn<qint64>("hours");
        QTest::addColumn<qint64>("staleAfter");
        QTest::newRow("1 hour") << qint64(1) << 24 * kHour;
        QTest::newRow("6 hours") << qint64(6) << 24 * kHour;
        QTest::newRow("12 hours") << qint64(12) << 36 * kHour;
        QTest::newRow("24 hours") << qint64(24) << 72 * kHour;
    }
    void staleAfterThreeIntervalsAtLeastADay()
    {
        QFETCH(qint64, hours);
        QFETCH(qint64, staleAfter);
        store(hours, kT0, kT0 - 48 * kHour);
        world.runSucceeds = false;
        QSignalSpy changed(scheduler.get(), &SyncScheduler::staleCopyChanged);
        world.now = kT0;
        runClockTo(kT0 + staleAfter - kMinute);
        QVERIFY(world.runs > 0);
        QVERIFY(!scheduler->staleCopy());
        QCOMPARE(changed.size(), 0);
        runClockTo(kT0 + staleAfter);
        QVERIFY(scheduler->staleCopy());
        QCOMPARE(scheduler->staleCopy()->lastSuccess, std::optional(QDateTime::fromMSecsSinceEpoch(kT0)));
        QCOMPARE(scheduler->staleCopy()->since, QDateTime::fromMSecsSinceEpoch(kT0));
        QCOMPARE(changed.size(), 1);
        // It stays so, unchanged, while the runs fail.
        runClockTo(kT0 + staleAfter + 3 * hours * kHour);
        QCOMPARE(changed.size(), 1);

        // Why the last run failed, as the registry tells of every run's end.
        RunRecord failed;
        failed.trigger = RunRecord::Trigger::Automatic;
        failed.result = RunRecord::Result::Failed;
        failed.reason = QStringLiteral("Cannot connect to cloud storage");
        scheduler->noteRunEnded(failed);
        QCOMPARE(scheduler->staleCopy()->reason, QStringLiteral("Cannot connect to cloud storage"));
        QCOMPARE(changed.size(), 2);

        // A success ends it at the run's end.
        world.runSucceeds = true;
        const int runs = world.runs;
        while (world.runs == runs)
            runClockTo(world.now + kMinute);
        RunRecord succeeded;
        succeeded.result = RunRecord::Result::Succeeded;
        scheduler->noteRunEnded(succeeded);
        QVERIFY(!scheduler->staleCopy());
        QCOMPARE(changed.size(), 3);
    }

    void staleWhenNothingEverSucceeded()
    {
        // Switched on at kT0, no sync ever: stale a day later, with no success to name.
        store(1, std::nullopt, kT0);
        world.runSucceeds = false;
        world.now = kT0;
        runClockTo(kT0 + 24 * kHour - kMinute);
        QVERIFY(!scheduler->staleCopy());
        runClockTo(kT0 + 24 * kHour);
        QVERIFY(scheduler->staleCopy());
        QVERIFY(!scheduler->staleCopy()->lastSuccess);
        QCOMPARE(scheduler->staleCopy()->since, QDateTime::fromMSecsSinceEpoch(kT0));
    }

    // Nothing could start (the database is gone): that is why, and the bar says so.
    void staleWhileNotConnectedSaysWhy()
    {
        store(1, kT0, kT0 - kHour);
        world.problem =
            QStringLiteral("Auto-sync postponed: the inventory database is not connected. It will "
                           "run once everything is connected.");
        world.now = kT0;
        runClockTo(kT0 + 24 * kHour);
        QCOMPARE(world.runs, 0);
        QVERIFY(scheduler->staleCopy());
        QCOMPARE(scheduler->staleCopy()->reason, world.problem);
    }

    void offIsNeverStale()
    {
        store(1, kT0, kT0 - kHour);
        QSettings raw;
        raw.setValue(SettingsService::kAutoSync, false);
        raw.sync();
        settings->reload();
        checkAt(kT0);
        checkAt(kT0 + 30 * 24 * kHour);
        QVERIFY(!scheduler->staleCopy());
        // Nor is it stale for a process that never checks (korvane-sync): a run's end changes nothing.
        SyncScheduler unchecked(*settings, fakeActions(&world));
        RunRecord failed;
        failed.result = RunRecord::Result::Failed;
        unchecked.noteRunEnded(failed);
        QVERIFY(!unchecked.staleCopy());
    }

    void aScheduledRunUploadsAndRecordsLikeAManualOne()
    {
        buildServices();
        QVERIFY(awaited(database->connectToDatabase(dbPath)));
        QSignalSpy finished(scheduler.get(), &SyncScheduler::runFinished);
        const QDateTime before = QDateTime::currentDateTime();
        awaited(scheduler->check());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(settings->lastSyncSuccess());
        QVERIFY(settings->lastSyncTime() >= before);
        QVERIFY(settings->lastSyncSize() > 0);
        QVERIFY(emulator->objectBytes(QStringLiteral("korvane_data_shop-auto")));
        const QStringList messages = logMessages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(QStringLiteral("INFO: Sync completed successfully. Duration: ")),
                 qPrintable(messages.first()));
        // The next one is an interval after this run.
        QVERIFY(scheduler->nextAttempt());
        QCOMPARE(*scheduler->nextAttempt(), settings->lastSyncTime()->addSecs(6 * 3600));
        awaited(scheduler->check());
        QCOMPARE(successfulRuns(), 1);
    }

    void notConnectedWritesOneEntryThenRunsOnceConnected_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("entry");
        QTest::newRow("cloud") << QStringLiteral("cloud")
                               << QStringLiteral(
                                      "INFO: Auto-sync postponed: cannot connect to cloud storage. It "
                                      "will run once everything is connected.");
        QTest::newRow("database") << QStringLiteral("database")
                                  << QStringLiteral(
                                         "INFO: Auto-sync postponed: the inventory database is not "
                                         "connected. It will run once everything is connected.");
    }
    void notConnectedWritesOneEntryThenRunsOnceConnected()
    {
        QFETCH(QString, missing);
        QFETCH(QString, entry);
        buildServices();
        // The chosen file is not there yet (a drive not plugged in), or the cloud is down.
        const QString chosen = work.path() + QStringLiteral("/later/inventory.db");
        settings->setDatabasePath(missing == QLatin1String("database") ? chosen : dbPath);
        if (missing == QLatin1String("cloud")) {
            QVERIFY(awaited(database->connectToDatabase(dbPath)));
            emulator->stop();
        }
        int runningNotices = 0;
        QObject::connect(sync.get(), &SyncService::changed, this, [&] {
            if (sync->status() == SyncService::SyncStatus::Running)
                ++runningNotices;
        });

        awaited(scheduler->check());
        QCOMPARE(logMessages(), QStringList{entry});
        QCOMPARE(runningNotices, 0);
        QVERIFY(!settings->contains(SettingsService::kLastSyncSuccess));
        QVERIFY(scheduler->isWaitingForConnection());
        // Checked again every 15 minutes; still not connected, and nothing more is written.
        for (int i = 0; i < 3; ++i) {
            clockAhead += 16 * kMinute;
            awaited(scheduler->check());
        }
        QCOMPARE(logMessages(), QStringList{entry});
        QCOMPARE(runningNotices, 0);

        if (missing == QLatin1String("cloud")) {
            QVERIFY(emulator->start());
        } else {
            QVERIFY(QDir().mkpath(work.path() + QStringLiteral("/later")));
            QVERIFY(QFile::copy(dbPath, chosen));
        }
        // Connected again, but the next try is not due yet.
        awaited(scheduler->check());
        QCOMPARE(runningNotices, 0);
        clockAhead += 16 * kMinute;
        awaited(scheduler->check());
        QVERIFY(runningNotices > 0);
        QVERIFY(settings->lastSyncSuccess());
        const QStringList messages = logMessages();
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages.last().startsWith(QStringLiteral("INFO: Sync completed successfully.")),
                 qPrintable(messages.last()));
        QVERIFY(!scheduler->isWaitingForConnection());
    }

    void noOverlapWithAManualRun()
    {
        buildServices();
        QVERIFY(awaited(database->connectToDatabase(dbPath)));
        int runsStarted = 0;
        SyncService::SyncStatus previous = sync->status();
        QObject::connect(sync.get(), &SyncService::changed, this, [&] {
            if (sync->status() == SyncService::SyncStatus::Running &&
                previous != SyncService::SyncStatus::Running)
                ++runsStarted;
            previous = sync->status();
        });
        // A manual run, slowed at the upload, is going at the due time.
        emulator->slowObjectRequests(700);
        bool manualResult = false;
        bool manualDone = false;
        runAndRecord(sync.get(), &manualResult, &manualDone);
        QCOMPARE(sync->status(), SyncService::SyncStatus::Running);
        awaited(scheduler->check());
        QCOMPARE(runsStarted, 1);
        QTRY_VERIFY_WITH_TIMEOUT(manualDone, 30000);
        QVERIFY(manualResult);
        // It succeeded, so no automatic run is due any more.
        awaited(scheduler->check());
        QCOMPARE(runsStarted, 1);
        QCOMPARE(successfulRuns(), 1);

        // The other way round: an automatic run is going, a manual one is refused.
        emulator->reset();
        emulator->slowObjectRequests(700);
        clockAhead += 7 * kHour;
        bool checked = false;
        checkAndRecord(scheduler.get(), &checked);
        QTRY_COMPARE_WITH_TIMEOUT(sync->status(), SyncService::SyncStatus::Running, 15000);
        QCOMPARE(awaited(sync->performSync()), false);
        QTRY_VERIFY_WITH_TIMEOUT(checked, 30000);
        QCOMPARE(runsStarted, 2);
        QCOMPARE(successfulRuns(), 2);
        QCOMPARE(logMessages().size(), 2);
    }
};

KORVANE_TEST_MAIN(TestSyncScheduler)
#include "tst_sync_scheduler.moc"
