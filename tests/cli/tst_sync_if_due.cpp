// `korvane-sync sync --if-due`: the schedulers outside the program follow the window's switch.

#include "emulator_process.h"
#include "inventory_fixture.h"
#include "store/settings_service.h"
#include "support/cli_run.h"
#include "support/test_environment.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Stored times and currentMSecsSinceEpoch() both count milliseconds, so 7 hours ago is `now` minus
// 25'200'000.
constexpr qint64 kHour = 3'600'000;
// "Absent" in the table: the key is not stored at all.
constexpr qint64 kAbsent = -1;

} // namespace

// The settings store is the channel between the two processes: a test writes it through QSettings,
// the command started by run() reads it, and the test reads back what the command left. The log
// file and the emulator's request list then show whether a sync took place.
class TestSyncIfDue : public QObject {
    Q_OBJECT

    std::unique_ptr<EmulatorProcess> cloud;
    QTemporaryDir work;
    QString dbPath;

    using Result = cli_test::Result;

    // Needs initTestCase() to have filled `cloud`, because the emulator is dereferenced here to
    // point the started program at it.
    Result run(const QStringList &arguments)
    {
        return cli_test::run(QStringLiteral(KORVANE_SYNC_TEST_HOST), arguments, cli_test::against(*cloud));
    }

    static QString logFile()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
               QStringLiteral("/Korvane Cloud Sync/logs/sync.log");
    }

    // Lines of the activity log that record a successful sync.
    static int successfulRuns()
    {
        // A log that cannot be opened counts as zero runs, so removing the file is enough to start
        // a count from nothing.
        QFile file(logFile());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(
            QString::fromUtf8(file.readAll()).count(QStringLiteral("INFO: Sync completed successfully.")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        cloud = std::make_unique<EmulatorProcess>();
        QVERIFY2(cloud->isRunning(), "the storage emulator did not start");
        dbPath = work.path() + QStringLiteral("/inventory.db");
        InventoryFixture::Options options;
        options.rows = 150;
        QVERIFY(InventoryFixture::create(dbPath, options));
    }

    void runsOnlyWhenDue_data()
    {
        QTest::addColumn<QVariant>("autoSync");
        QTest::addColumn<qint64>("intervalHours");
        QTest::addColumn<qint64>("lastSyncHoursAgo");
        QTest::addColumn<qint64>("switchedOnHoursAgo");
        // When not due: hours from now to the due time named on the line; kAbsent when off.
        QTest::addColumn<qint64>("dueInHoursFromLastOrSwitch");
        QTest::addColumn<bool>("runs");

        QTest::newRow("off") << QVariant(false) << qint64(6) << qint64(30) << qint64(40) << kAbsent << false;
        // An invalid QVariant keeps the key out of the store, so this row checks that an unset
        // switch counts as off even when the last sync is far older than the interval.
        QTest::newRow("never switched on")
            << QVariant() << qint64(6) << qint64(30) << kAbsent << kAbsent << false;
        // The last sync 1 hour ago plus the 6 hour interval leaves 5 hours. The switch was turned
        // on 40 hours ago, before that sync, so it does not move the due time.
        QTest::newRow("on, not due") << QVariant(true) << qint64(6) << qint64(1) << qint64(40) << qint64(5)
                                     << false;
        // By the last sync alone this was due an hour ago (7 hours against 6). The interval counts
        // from the later moment, the switch, so 6 - 1 = 5 hours remain.
        QTest::newRow("on, switched on late")
            << QVariant(true) << qint64(6) << qint64(7) << qint64(1) << qint64(5) << false;
        QTest::newRow("on, 24 h, not due")
            << QVariant(true) << qint64(24) << qint64(20) << kAbsent << qint64(4) << false;
        QTest::newRow("on, due") << QVariant(true) << qint64(6) << qint64(7) << qint64(40) << kAbsent << true;
        QTest::newRow("on, 1 h, due")
            << QVariant(true) << qint64(1) << qint64(2) << kAbsent << kAbsent << true;
        // With neither a last sync nor a switch time there is no moment to count from, and the
        // sync is due at once.
        QTest::newRow("on, never synced")
            << QVariant(true) << qint64(6) << kAbsent << kAbsent << kAbsent << true;
    }
    void runsOnlyWhenDue()
    {
        QFETCH(QVariant, autoSync);
        QFETCH(qint64, intervalHours);
        QFETCH(qint64, lastSyncHoursAgo);
        QFETCH(qint64, switchedOnHoursAgo);
        QFETCH(qint64, dueInHoursFromLastOrSwitch);
        QFETCH(bool, runs);

        // Taken once, before anything is stored: the stored moments and the expected due time all
        // derive from this one value, so the time the command takes to start does not shift them
        // apart.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QSettings store;
        store.clear();
        store.setValue(SettingsService::kClientId, QStringLiteral("shop-cron"));
        store.setValue(SettingsService::kDatabasePath, dbPath);
        store.setValue(SettingsService::kSyncInterval, intervalHours);
        if (autoSync.isValid())
            store.setValue(SettingsService::kAutoSync, autoSync.toBool());
        if (lastSyncHoursAgo != kAbsent)
            store.setValue(SettingsService::kLastSyncTime, now - lastSyncHoursAgo * kHour);
        if (switchedOnHoursAgo != kAbsent)
            store.setValue(SettingsService::kAutoSyncEnabledAt, now - switchedOnHoursAgo * kHour);
        // The command is another process and sees only what has reached the settings storage, so
        // the pending values must be written out before it starts.
        store.sync();
        QFile::remove(logFile());
        cloud->reset();

        const Result result = run({QStringLiteral("sync"), QStringLiteral("--if-due")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        // Picks up what the command wrote; without it the checks on kLastSyncTime could read this
        // process's older values.
        store.sync();
        if (!runs) {
            const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(QStringLiteral("not due")), qPrintable(lines.first()));
            if (dueInHoursFromLastOrSwitch == kAbsent) {
                QCOMPARE(lines.first(), QStringLiteral("not due: auto-sync is off"));
            } else {
                // The time is printed to the second; the row's moments are whole hours from `now`.
                const QDateTime due =
                    QDateTime::fromMSecsSinceEpoch(now + dueInHoursFromLastOrSwitch * kHour);
                // Takes the text after the first "after "; any trailing words would make the parse
                // fail and the date invalid.
                const QDateTime printed =
                    QDateTime::fromString(lines.first().section(QStringLiteral("after "), 1),
                                          QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                QVERIFY2(printed.isValid(), qPrintable(lines.first()));
                // The printed time has lost its milliseconds, so an exact comparison with `due`
                // would fail on nearly every run.
                QVERIFY(qAbs(printed.secsTo(due)) <= 1);
            }
            QVERIFY(result.err.isEmpty());
            // Not even asked: the cloud heard nothing.
            QVERIFY(cloud->requests().isEmpty());
            QVERIFY(!QFile::exists(logFile()));
            if (lastSyncHoursAgo != kAbsent)
                QCOMPARE(store.value(SettingsService::kLastSyncTime).toLongLong(),
                         now - lastSyncHoursAgo * kHour);
            else
                QVERIFY(!store.contains(SettingsService::kLastSyncTime));
        } else {
            QVERIFY2(result.out.contains(QStringLiteral("Sync completed successfully. Duration: ")),
                     qPrintable(result.out));
            QCOMPARE(successfulRuns(), 1);
            QVERIFY(cloud->objectBytes(QStringLiteral("korvane_data_shop-cron")));
            // The seeded time lies hours before `now`, so a value at or past `now` can only come
            // from this run.
            QVERIFY(store.value(SettingsService::kLastSyncTime).toLongLong() >= now);
            // Run again at once, as the next hourly call would: not due any more.
            cloud->reset();
            // The first run has just stored a new last sync time, so even the 1 hour row has
            // almost its whole interval ahead again.
            const Result again = run({QStringLiteral("sync"), QStringLiteral("--if-due")});
            QCOMPARE(again.exitCode, 0);
            QVERIFY2(again.out.startsWith(QStringLiteral("not due: next sync after ")),
                     qPrintable(again.out));
            QVERIFY(cloud->requests().isEmpty());
            // The log was not removed between the two runs, so a second sync would have raised
            // this to 2.
            QCOMPARE(successfulRuns(), 1);
        }
    }

    // Without --if-due the command stays a manual run: it syncs whatever the switch says.
    void plainSyncIgnoresTheSwitch()
    {
        // Besides the client id and database path only the switch is stored, and it is off: with
        // --if-due this store would give "not due: auto-sync is off".
        QSettings store;
        store.clear();
        store.setValue(SettingsService::kClientId, QStringLiteral("shop-cron"));
        store.setValue(SettingsService::kDatabasePath, dbPath);
        store.setValue(SettingsService::kAutoSync, false);
        store.sync();
        QFile::remove(logFile());
        const Result result = run({QStringLiteral("sync")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QCOMPARE(successfulRuns(), 1);
    }
};

KORVANE_TEST_MAIN(TestSyncIfDue)
#include "tst_sync_if_due.moc"
