// When an automatic sync is due, from the stored switch, interval and moments.

#include "support/test_environment.h"
#include "sync/auto_sync_schedule.h"

#include <QTest>

#include <limits>

namespace {

constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;
// 2024-05-01 12:00:00 UTC.
constexpr qint64 kT0 = 1'714'564'800'000;

// Builds a schedule that is switched on; a test of the off state clears `enabled` afterwards. An
// empty optional stands for a moment that was never stored.
AutoSyncSchedule schedule(qint64 hours, std::optional<qint64> last, std::optional<qint64> enabledAt)
{
    AutoSyncSchedule s;
    s.enabled = true;
    s.intervalHours = hours;
    s.lastSyncMs = last;
    s.enabledAtMs = enabledAt;
    return s;
}

} // namespace

class TestAutoSyncSchedule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows expect the due time to be the later of the two stored moments plus the interval,
    // after leaving out a moment that lies ahead of `now`. With neither moment left, the due time
    // is `now` itself.
    void dueTime_data()
    {
        QTest::addColumn<qint64>("hours");
        QTest::addColumn<std::optional<qint64>>("lastSync");
        QTest::addColumn<std::optional<qint64>>("enabledAt");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("expectedDue");

        // Each interval choice counts from the last sync, when auto-sync was on before it.
        for (const qint64 hours : {1, 3, 6, 12, 24})
            QTest::addRow("%lldh from the last sync", hours)
                << hours << std::optional<qint64>(kT0) << std::optional<qint64>(kT0 - 48 * kHour)
                << kT0 + kMinute << kT0 + hours * kHour;
        // The switch-on at +5 h is later than the sync at 0 h, so it is the base: 5 + 6 = 11 h. At
        // 7 h the sync is not yet due, although 6 h have passed since the last one.
        QTest::newRow("switched on after the last sync")
            << qint64(6) << std::optional<qint64>(kT0) << std::optional<qint64>(kT0 + 5 * kHour)
            << kT0 + 7 * kHour << kT0 + 11 * kHour;
        QTest::newRow("switched on, never synced")
            << qint64(3) << std::optional<qint64>() << std::optional<qint64>(kT0) << kT0 + kMinute
            << kT0 + 3 * kHour;
        QTest::newRow("no switch-on moment stored (earlier version, hand edit)")
            << qint64(12) << std::optional<qint64>(kT0) << std::optional<qint64>() << kT0 + kHour
            << kT0 + 12 * kHour;
        QTest::newRow("nothing stored: due at once")
            << qint64(6) << std::optional<qint64>() << std::optional<qint64>() << kT0 << kT0;
        QTest::newRow("interval 0 counts as one hour")
            << qint64(0) << std::optional<qint64>(kT0) << std::optional<qint64>() << kT0 << kT0 + kHour;
        QTest::newRow("negative interval counts as one hour")
            << qint64(-4) << std::optional<qint64>(kT0) << std::optional<qint64>() << kT0 << kT0 + kHour;
        // The limit has to apply before the hours become milliseconds, since the largest qint64
        // times kHour does not fit in 64 bits.
        QTest::newRow("an absurd interval counts as a year, without overflow")
            << std::numeric_limits<qint64>::max() << std::optional<qint64>(kT0) << std::optional<qint64>()
            << kT0 << kT0 + 24 * 366 * kHour;
        // The clock has been set back since these were written.
        QTest::newRow("last sync in the future is left out")
            << qint64(6) << std::optional<qint64>(kT0 + 3 * kHour) << std::optional<qint64>(kT0 - 2 * kHour)
            << kT0 << kT0 + 4 * kHour;
        // Only the sync 7 h ago counts, so the due time is -7 + 6 = -1 h. A due time already past
        // is given as it is, not moved up to `now`.
        QTest::newRow("switch-on moment in the future is left out")
            << qint64(6) << std::optional<qint64>(kT0 - 7 * kHour) << std::optional<qint64>(kT0 + kHour)
            << kT0 << kT0 - kHour;
        QTest::newRow("both in the future: due at once") << qint64(6) << std::optional<qint64>(kT0 + kHour)
                                                         << std::optional<qint64>(kT0 + kHour) << kT0 << kT0;
    }
    void dueTime()
    {
        QFETCH(qint64, hours);
        QFETCH(std::optional<qint64>, lastSync);
        QFETCH(std::optional<qint64>, enabledAt);
        QFETCH(qint64, now);
        QFETCH(qint64, expectedDue);
        const AutoSyncSchedule s = schedule(hours, lastSync, enabledAt);
        QCOMPARE(s.dueAtMs(now), std::optional<qint64>(expectedDue));
        // Equality counts as due, which the rows with a due time of exactly `now` depend on.
        QCOMPARE(s.isDue(now), expectedDue <= now);
    }

    // Due exactly when the interval has passed, not a millisecond before.
    void dueAtTheBoundary()
    {
        // Switched on an hour before the last sync, so the six hours run from kT0.
        const AutoSyncSchedule s = schedule(6, kT0, kT0 - kHour);
        QVERIFY(!s.isDue(kT0 + 6 * kHour - 1));
        QVERIFY(s.isDue(kT0 + 6 * kHour));
        QVERIFY(s.isDue(kT0 + 600 * kHour));
    }

    void offIsNeverDue()
    {
        // With a one-hour interval and a sync 30 h ago this would be 29 h overdue, so the switch
        // alone holds it back.
        AutoSyncSchedule s = schedule(1, kT0 - 30 * kHour, std::nullopt);
        s.enabled = false;
        QCOMPARE(s.dueAtMs(kT0), std::nullopt);
        QVERIFY(!s.isDue(kT0));
        QVERIFY(!s.isDue(kT0 + 1000 * kHour));
    }

    void retryDelays_data()
    {
        QTest::addColumn<qint64>("intervalHours");
        QTest::addColumn<QList<qint64>>("minutes");
        // The delay starts at 15 minutes and doubles with each further failure until the interval
        // caps it: after 240 comes 360, not 480. In the 24-hour row 960 is likewise followed by
        // 1440, not 1920.
        QTest::newRow("6 hours") << qint64(6) << QList<qint64>{15, 30, 60, 120, 240, 360, 360, 360};
        QTest::newRow("1 hour") << qint64(1) << QList<qint64>{15, 30, 60, 60, 60};
        QTest::newRow("24 hours") << qint64(24) << QList<qint64>{15, 30, 60, 120, 240, 480, 960, 1440, 1440};
    }
    void retryDelays()
    {
        QFETCH(qint64, intervalHours);
        QFETCH(QList<qint64>, minutes);
        // Failures are counted from 1, so the first one gets the base delay and matches
        // minutes[0].
        for (int failures = 1; failures <= minutes.size(); ++failures)
            QCOMPARE(AutoSyncSchedule::retryDelayMs(failures, 15 * kMinute, intervalHours * kHour),
                     minutes[failures - 1] * kMinute);
        // Thousands of failures in a row neither overflow nor pass the interval.
        QCOMPARE(AutoSyncSchedule::retryDelayMs(5000, 15 * kMinute, intervalHours * kHour),
                 intervalHours * kHour);
    }
};

KORVANE_TEST_MAIN(TestAutoSyncSchedule)
#include "tst_auto_sync_schedule.moc"
