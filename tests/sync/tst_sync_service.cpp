/*
 * Drives whole sync runs against a local cloud emulator and generated inventory databases, then
 * checks what each run leaves behind: status, progress, step text, log entry, statistics,
 * temporary files and the stored object. init() empties the settings and rebuilds the services for
 * every test, and build() attaches a recorder that copies each change notification into steps,
 * which the tests read afterwards. Failure and stop tests first complete a good run, because they
 * compare the cloud copy or the statistics with what that run left. The emulator and both database
 * files are made once and shared, so a test must not leave them locked or altered.
 */
#include "app/diagnostics.h"
#include "cloud/connectivity_service.h"
#include "cloud/supabase_cloud_service.h"
#include "config/app_config.h"
#include "database/database_service.h"
#include "emulator_process.h"
#include "inventory_fixture.h"
#include "payload/byte_size.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "support/await.h"
#include "support/damaged_database.h"
#include "support/log_capture.h"
#include "support/payload_check.h"
#include "support/sync_services.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// One change notification as an observer sees it: the three values are read together at the moment
// SyncService emits changed, so a later change can't alter an entry already recorded.
struct Step {
    SyncService::SyncStatus status;
    double progress;
    QString text;
};

using Status = SyncService::SyncStatus;

} // namespace

class TestSyncService : public QObject, private SyncServices {
    Q_OBJECT

    std::unique_ptr<EmulatorProcess> emulator;
    // Removed with everything in it when the test object goes, so the databases, logs and
    // temporary files need no cleanup of their own.
    QTemporaryDir work;
    QString appDir;
    QString dbPath;
    QString largeDbPath; // its archive is above the size that goes resumable

    // Grows by one entry per notification since the last clear(), including repeated values and
    // the late return to idle. Tests that look at a second run clear it first.
    QList<Step> steps;

    // Replaces the service set. The old sync and cloud objects are destroyed before the settings
    // object is replaced, and the new settings are initialized before the other services are
    // built. The default probe host is the loopback address, so the connectivity step doesn't
    // depend on an outside network.
    void build(const QString &cloudUrl, const QString &probeHost = QStringLiteral("127.0.0.1"))
    {
        sync.reset();
        cloud.reset();
        settings = std::make_unique<SettingsService>();
        awaited(settings->initialize());
        buildSyncServices(appDir, cloudUrl, emulator->anonKey(), probeHost, std::chrono::milliseconds(2000));
        QVERIFY(awaited(database->connectToDatabase(dbPath)));
        // Cleared before the recorder is connected, so entries from the previous service don't mix
        // with the new one's. The connection ends with the sync object, so each rebuild has to
        // make it again.
        steps.clear();
        connect(sync.get(), &SyncService::changed, this, [this] {
            steps.append({sync->status(), sync->progress(), sync->currentStep()});
        });
    }

    // Leaves out the final 1.0, which arrives together with Success, and the 0.0 of the return to
    // idle. Repeats are kept, so comparing the list with an expected one also proves that each
    // step is announced once.
    QList<double> progressWhileRunning() const
    {
        QList<double> values;
        for (const Step &step : steps)
            if (step.status == Status::Running)
                values << step.progress;
        return values;
    }

    // A free coroutine: a lambda coroutine's captures die with the lambda, before the run ends.
    static QCoro::Task<> runAndRecord(SyncService *service, bool *result, bool *done)
    {
        *result = co_await service->performSync();
        *done = true;
    }

    // The run's working directory. The tests require the directory itself to be gone after
    // success, failure and stop alike, not merely emptied.
    QString tempDir() const { return appDir + QStringLiteral("/temp"); }

    // Keeps the requests in the order in which they were recorded.
    static QList<RecordedRequest> only(const QList<RecordedRequest> &requests, const QString &method)
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : requests)
            if (request.method == method)
                found << request;
        return found;
    }

    // Runs the event loop until the delayed return to idle has happened, and returns at once if
    // the service is idle already. Calling it between two runs keeps the first run's reset out of
    // what is recorded for the second.
    bool waitForIdle()
    {
        return QTest::qWaitFor([this] { return sync->status() == Status::Idle; }, 5000);
    }

private Q_SLOTS:
    // Both databases come from the same options and seed and differ only in row count: 400 rows
    // for ordinary runs, 20,000 for an archive that has to exceed the first 6 MiB upload chunk.
    void initTestCase()
    {
        emulator = std::make_unique<EmulatorProcess>();
        QVERIFY(emulator->isRunning());
        appDir = work.path() + QStringLiteral("/app");
        QDir().mkpath(appDir);
        dbPath = work.path() + QStringLiteral("/inventory.db");
        InventoryFixture::Options options;
        options.rows = 400;
        options.seed = 11;
        QString error;
        QVERIFY2(InventoryFixture::create(dbPath, options, &error), qPrintable(error));
        largeDbPath = work.path() + QStringLiteral("/large.db");
        options.rows = 20'000;
        QVERIFY2(InventoryFixture::create(largeDbPath, options, &error), qPrintable(error));
    }

    void init()
    {
        // The persisted settings are emptied before build() initializes SettingsService, so every
        // test begins with defaults, among them encryption switched on.
        QSettings store;
        store.clear();
        store.sync();
        emulator->reset();
        QDir(appDir + QStringLiteral("/logs")).removeRecursively();
        build(emulator->url());
        // The client id becomes part of the object's name: shop-7 is stored as
        // korvane_data_shop-7, the name most tests look up.
        QVERIFY(settings->setClientId(QStringLiteral("shop-7")));
    }

    void progressSequence_data()
    {
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QList<double>>("expected");
        // With encryption off only the 0.55 step drops out: the bar goes from 0.35 straight to
        // 0.75, and the other steps keep their values.
        QTest::newRow("encryption on") << true << QList<double>{0.0, 0.05, 0.1, 0.15, 0.35, 0.55, 0.75, 0.9};
        QTest::newRow("encryption off") << false << QList<double>{0.0, 0.05, 0.1, 0.15, 0.35, 0.75, 0.9};
    }

    void progressSequence()
    {
        QFETCH(bool, encrypt);
        QFETCH(QList<double>, expected);
        // Nothing is set in the encrypted case, so that row also proves that encryption is on by
        // default.
        if (!encrypt)
            settings->setEncryptionEnabled(false);
        QVERIFY(awaited(sync->performSync()));
        QCOMPARE(progressWhileRunning(), expected);
        QStringList texts;
        for (const Step &step : steps)
            texts << step.text;
        QCOMPARE(texts.contains(QStringLiteral("Encrypting data...")), encrypt);
        QCOMPARE(steps.last().status, Status::Success);
        QCOMPARE(steps.last().progress, 1.0);
        QCOMPARE(steps.last().text, QStringLiteral("Sync completed successfully"));
        QCOMPARE(sync->status(), Status::Success);

        // Success has to wipe the working directory before performSync() returns; the check
        // doesn't wait for the return to idle.
        QVERIFY(!QDir(tempDir()).exists());
        QVERIFY(settings->lastSyncSuccess());
        QVERIFY(settings->lastSyncTime().has_value());
        const auto object = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(object.has_value());
        // The recorded size is that of the object as stored, after archiving and encryption, not
        // the size of the database.
        QCOMPARE(settings->lastSyncSize(), object->size());
        // The newest log entry comes first in the list. Its duration must be the same number as
        // the one saved in the settings.
        QVERIFY(logs->logs().first().message().startsWith(
            QStringLiteral("Sync completed successfully. Duration: %1s, Size: ")
                .arg(settings->lastSyncDuration())));
        QVERIFY(!logs->logs().first().isError());

        // Back to idle, with no step text, after the delay.
        QVERIFY(waitForIdle());
        QCOMPARE(sync->progress(), 0.0);
        QCOMPARE(sync->currentStep(), QString());
    }

    void secondRunUpdatesTheSameObject()
    {
        // Objects stay in the emulator across reset(), so shop-7 may already exist from an earlier
        // test. An id used nowhere else makes sure that the first run finds no object and has to
        // create it.
        QVERIFY(settings->setClientId(QStringLiteral("shop-first-day")));
        QVERIFY(awaited(sync->performSync()));
        QVERIFY(awaited(sync->performSync()));
        QStringList calls;
        // The prefix leaves out the cloud test, which asks for /storage/v1/bucket. What remains
        // shows the choice made by the first HEAD of each run: POST when the object is absent, PUT
        // when it is there.
        for (const RecordedRequest &request : emulator->requests())
            if (request.path.startsWith(QStringLiteral("/storage/v1/object")))
                calls << request.method + QLatin1Char(' ') + request.path;
        const QString path = QStringLiteral("/storage/v1/object/Korvane/korvane_data_shop-first-day");
        // Each upload is followed by a look at the size the cloud stored.
        QCOMPARE(calls, (QStringList{QStringLiteral("HEAD ") + path, QStringLiteral("POST ") + path,
                                     QStringLiteral("HEAD ") + path, QStringLiteral("HEAD ") + path,
                                     QStringLiteral("PUT ") + path, QStringLiteral("HEAD ") + path}));
    }

    void failureTexts_data()
    {
        // A failed run keeps the progress and text of the step it failed in. A refused upload
        // therefore stays at 0.9, while a missing client id fails before any step is announced, at
        // 0.0 with an empty text.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("logPrefix");
        QTest::newRow("no internet") << "dns" << 0.05 << "Checking internet connectivity..."
                                     << "Sync failed: Exception: No internet connection available";
        QTest::newRow("cloud test") << "bucket" << 0.1 << "Testing cloud connection..."
                                    << "Sync failed: Exception: Cannot connect to cloud storage";
        QTest::newRow("upload refused") << "head403" << 0.9 << "Uploading to cloud..."
                                        << "Sync failed: Exception: Upload failed: ";
        QTest::newRow("no client id") << "noclient" << 0.0 << ""
                                      << "Sync failed: Exception: This installation has no client identifier";
    }

    void failureTexts()
    {
        QFETCH(QString, cause);
        QFETCH(double, progress);
        QFETCH(QString, step);
        QFETCH(QString, logPrefix);

        // An earlier good run whose statistics must survive the failure.
        QVERIFY(awaited(sync->performSync()));
        const auto time = settings->lastSyncTime();
        const qint64 size = settings->lastSyncSize();
        // The good run's return to idle must be over before steps is cleared. The emulator's reset
        // then drops the recorded requests, so the later search for POST and PUT sees the failing
        // run alone.
        QVERIFY(waitForIdle());
        steps.clear();
        emulator->reset();

        // Each cause breaks one stage. Names under .invalid are reserved and never resolve, the
        // 500 hits the cloud test, and the 403 hits the question whether the object exists. The
        // last case deletes the stored key directly through QSettings instead of going through
        // SettingsService.
        if (cause == QLatin1String("dns"))
            connectivity->setProbeHost(QStringLiteral("no-such-host.invalid"));
        else if (cause == QLatin1String("bucket"))
            emulator->setFault(EmulatorFault::answer(
                QStringLiteral("GET"), QStringLiteral("/storage/v1/bucket"), 500, "upstream down"));
        else if (cause == QLatin1String("head403"))
            emulator->setFault(
                EmulatorFault::answer(QStringLiteral("HEAD"), QStringLiteral("/storage/v1/object"), 403, {}));
        else
            QSettings().remove(SettingsService::kClientId);

        // Created after the good run, so the count of exactly one critical message covers the
        // failing run only.
        LogCapture capture;
        QVERIFY(!awaited(sync->performSync()));
        QCOMPARE(sync->status(), Status::Failed);
        QCOMPARE(sync->progress(), progress);
        QCOMPARE(sync->currentStep(), step);
        QVERIFY2(logs->logs().first().message().startsWith(logPrefix),
                 qPrintable(logs->logs().first().message()));
        QVERIFY(logs->logs().first().isError());
        QVERIFY(capture.count(QtCriticalMsg, QStringLiteral("Sync failed: ")) == 1);
        // A failure changes the success flag but keeps the time and size, which go on describing
        // the last good run.
        QCOMPARE(settings->lastSyncSuccess(), false);
        QCOMPARE(settings->lastSyncTime(), time);
        QCOMPARE(settings->lastSyncSize(), size);
        QVERIFY(!QDir(tempDir()).exists());
        // A refused existence check is not the same as an absent object: the run must stop there
        // and not guess between creating and replacing.
        if (cause == QLatin1String("head403")) {
            for (const RecordedRequest &request : emulator->requests())
                QVERIFY(request.method != QLatin1String("POST") && request.method != QLatin1String("PUT"));
        }
        QVERIFY(waitForIdle());
        QCOMPARE(sync->currentStep(), QString());
    }

    void refusedWhileRunning()
    {
        // The first run stalls at its cloud test, so the second call finds it running.
        emulator->setFault([] {
            EmulatorFault fault;
            fault.method = QStringLiteral("GET");
            fault.pathPrefix = QStringLiteral("/storage/v1/bucket");
            fault.stallMs = 300;
            return fault;
        }());
        // The coroutine writes to these two through pointers after its first suspension, so they
        // have to stay in scope until the run has ended.
        bool firstDone = false;
        bool firstResult = false;
        auto first = runAndRecord(sync.get(), &firstResult, &firstDone);
        // Progress 0.1 marks the cloud test, the request that is being stalled. From here the
        // second call has up to 300 ms in which the first run is certain to be waiting.
        QVERIFY(QTest::qWaitFor([&] { return sync->progress() == 0.1; }, 5000));
        // Counted before the second call. A refused call must return false and leave no trace: no
        // notification, no log entry and no change to the running status.
        const int notifications = steps.size();
        const int entries = logs->logs().size();
        QCOMPARE(awaited(sync->performSync()), false);
        QCOMPARE(steps.size(), notifications);
        QCOMPARE(logs->logs().size(), entries);
        QCOMPARE(sync->status(), Status::Running);
        // The first run must also finish successfully, which shows that the refused call did not
        // disturb it.
        QVERIFY(QTest::qWaitFor([&] { return firstDone; }, 10000));
        QVERIFY(firstResult);
    }

    void earlierTimerDoesNotResetNewerRun()
    {
        QVERIFY(awaited(sync->performSync()));
        // The next run starts before the first one's return to idle, and is held at its cloud test
        // for longer than that delay.
        emulator->setFault([] {
            EmulatorFault fault;
            fault.method = QStringLiteral("GET");
            fault.pathPrefix = QStringLiteral("/storage/v1/bucket");
            fault.stallMs = 400;
            return fault;
        }());
        // Dropped here so that the first and last progress values checked below belong to the
        // second run.
        steps.clear();
        QVERIFY(awaited(sync->performSync()));
        bool resetMidRun = false;
        bool running = false;
        // Looks for Idle directly after Running. Running, Idle, Running is caught, while Running,
        // Success, Idle is not, because Success clears the flag before Idle arrives. An Idle left
        // over from the first run, recorded before the second starts, doesn't count either.
        for (const Step &step : steps) {
            if (step.status == Status::Running)
                running = true;
            else if (running && step.status == Status::Idle)
                resetMidRun = true;
            else
                running = false;
        }
        QVERIFY(!resetMidRun);
        QCOMPARE(progressWhileRunning().first(), 0.0);
        QCOMPARE(progressWhileRunning().last(), 0.9);
    }

    // A run that cannot read the database fails at the extraction, before anything is uploaded,
    // and says why; the installation's cloud copy stays as the last good run left it.
    void unreadableDatabaseFailsTheRun_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("logEntry");
        QTest::addColumn<QString>("detail"); // further on in the entry
        // The rows differ in where the trouble shows. The missing file and the unfinished
        // transaction are already refused on connecting, and the run repeats that reason. The
        // locked file and the non-inventory files connect normally and are refused only when they
        // are read.
        QTest::newRow("locked after the connection was made")
            << "locked"
            << "Sync failed: Exception: Failed to read the inventory database: database is locked"
            << "";
        QTest::newRow("not connected")
            << "missing"
            << "Sync failed: Exception: Database not connected: Database file not found: "
            << "";
        // Files that open but hold no inventory would replace the cloud copy with empty tables.
        QTest::newRow("0-byte file") << "empty"
                                     << "Sync failed: Exception: Not an inventory database: "
                                     << "not-an-inventory.db is empty";
        QTest::newRow("empty database") << "empty database"
                                        << "Sync failed: Exception: Not an inventory database: "
                                        << "not-an-inventory.db is empty";
        QTest::newRow("another program's database")
            << "foreign"
            << "Sync failed: Exception: Not an inventory database: "
            << "not-an-inventory.db holds none of the inventory's tables (shops, users, ";
        QTest::newRow("transaction left unfinished")
            << "unfinished"
            << "Sync failed: Exception: Database not connected: "
            << "crashed.db: the inventory program left a transaction unfinished in it (";
    }
    void unreadableDatabaseFailsTheRun()
    {
        QFETCH(QString, cause);
        QFETCH(QString, logEntry);
        QFETCH(QString, detail);
        // Puts a good copy in the cloud first; without one, the later comparison could not show
        // that it was left alone.
        QVERIFY(awaited(sync->performSync()));
        const auto before = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(before.has_value());
        QVERIFY(waitForIdle());
        emulator->reset();
        steps.clear();

        // Stays null for every cause but the lock, and the cleanup after the run relies on that.
        sqlite3 *holder = nullptr;
        if (cause == QLatin1String("locked")) {
            // The inventory program writing: its exclusive lock keeps every reader out.
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &holder, SQLITE_OPEN_READWRITE,
                                     nullptr),
                     SQLITE_OK);
            QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else if (cause == QLatin1String("missing")) {
            // The failed connection replaces the good one made by build(): the run reports this
            // file's problem and doesn't fall back to the earlier database.
            QVERIFY(!awaited(database->connectToDatabase(work.filePath(QStringLiteral("gone.db")))));
        } else if (cause == QLatin1String("unfinished")) {
            const QString crashed = work.filePath(QStringLiteral("crashed.db"));
            QVERIFY(damaged_database::leaveUnfinishedTransaction(dbPath, crashed));
            QVERIFY(!awaited(database->connectToDatabase(crashed)));
        } else {
            const QString other = work.filePath(QStringLiteral("not-an-inventory.db"));
            QVERIFY(damaged_database::writeNonInventory(other, cause));
            // Connecting succeeds here, so the refusal that follows has to come from the
            // extraction step.
            QVERIFY(awaited(database->connectToDatabase(other)));
        }
        const bool result = awaited(sync->performSync());
        // The lock is released before the result is checked. A failing QVERIFY returns from the
        // method at once, and the shared database would then stay locked for the tests that
        // follow.
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
        QVERIFY(!result);
        QCOMPARE(sync->status(), Status::Failed);
        QCOMPARE(sync->progress(), 0.15);
        QCOMPARE(sync->currentStep(), QStringLiteral("Extracting data from database..."));
        QVERIFY2(logs->logs().first().message().startsWith(logEntry),
                 qPrintable(logs->logs().first().message()));
        QVERIFY2(logs->logs().first().message().contains(detail), qPrintable(logs->logs().first().message()));
        QCOMPARE(emulator->objectBytes(QStringLiteral("korvane_data_shop-7")), before);
        // Unchanged bytes alone would not rule out an attempted upload that failed, so the
        // requests are checked as well.
        for (const RecordedRequest &request : emulator->requests())
            QVERIFY(request.method != QLatin1String("POST") && request.method != QLatin1String("PUT"));
        QVERIFY(!QDir(tempDir()).exists());
        QVERIFY(!settings->lastSyncSuccess());
    }

    // A stop during any step ends the run as stopped: back to idle, the temporary files wiped,
    // one information entry, and the cloud copy and the statistics as the last good run left them.
    void stopLeavesEverythingAsItWas_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("large");
        // One row for each step before the upload, named after the text that the step shows.
        // "Encrypting data..." can be among them because encryption is on by default.
        for (const char *step : {"Checking internet connectivity...", "Testing cloud connection...",
                                 "Extracting data from database...", "Converting data to JSON...",
                                 "Encrypting data...", "Creating archive..."})
            QTest::newRow(step) << QString::fromLatin1(step) << false;
        // While the cloud is asked whether the object exists, and while a resumable upload's
        // first chunk is on its way.
        QTest::newRow("uploading, existence check") << QStringLiteral("Uploading to cloud...") << false;
        QTest::newRow("uploading, chunks") << QStringLiteral("Uploading to cloud...") << true;
    }

    void stopLeavesEverythingAsItWas()
    {
        QFETCH(QString, step);
        QFETCH(bool, large);
        // Switched before the good run, so the copy and statistics to be preserved come from the
        // same database as the stopped run.
        if (large)
            QVERIFY(awaited(database->connectToDatabase(largeDbPath)));
        QVERIFY(awaited(sync->performSync()));
        QVERIFY(waitForIdle());
        const auto before = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(before.has_value());
        const auto lastTime = settings->lastSyncTime();
        const qint64 lastSize = settings->lastSyncSize();
        const qint64 lastDuration = settings->lastSyncDuration();
        const int entries = logs->logs().size();
        // Slowed so that the stop lands while the upload is under way.
        EmulatorFault slow;
        slow.times = -1;
        // The two upload paths need different delays. The large archive travels in PATCH requests,
        // whose bodies are read slowly; the small one is held for three seconds at the HEAD that
        // asks whether the object exists. The fault is set only after the good run, which stays at
        // full speed.
        if (large) {
            slow.method = QStringLiteral("PATCH");
            slow.readRate = 1024 * 1024;
        } else {
            slow.method = QStringLiteral("HEAD");
            slow.stallMs = 3000;
        }
        emulator->setFault(slow);

        bool asked = false;
        // Asks for the stop from within the notification that announces the chosen step. The large
        // upload announces its step at 0.9 before any data has moved, so that row waits for a
        // higher value. The asked flag limits the request to one and keeps the ordinary run at the
        // end from being stopped too.
        connect(sync.get(), &SyncService::changed, this, [&] {
            const bool moving = !large || sync->progress() > 0.9;
            if (!asked && sync->status() == Status::Running && sync->currentStep() == step && moving) {
                asked = true;
                sync->requestStop();
            }
        });
        QVERIFY(!awaited(sync->performSync()));
        // Shows that the step was really reached and the stop requested, so the false result has
        // the intended cause.
        QVERIFY(asked);
        // Idle right away, with no wait: a stopped run skips the period in which a finished or
        // failed run shows its outcome.
        QCOMPARE(sync->status(), Status::Idle);
        QVERIFY(sync->lastRunStopped());
        QCOMPARE(logs->logs().size(), entries + 1);
        QCOMPARE(logs->logs().first().message(),
                 QStringLiteral("Sync stopped before it finished; the cloud copy was left as it was"));
        QVERIFY(!logs->logs().first().isError());
        QVERIFY(!QDir(tempDir()).exists());
        QCOMPARE(emulator->objectBytes(QStringLiteral("korvane_data_shop-7")), before);
        // Unlike a failure, a stop keeps even the success flag of the last good run.
        QVERIFY(settings->lastSyncSuccess());
        QCOMPARE(settings->lastSyncTime(), lastTime);
        QCOMPARE(settings->lastSyncSize(), lastSize);
        QCOMPARE(settings->lastSyncDuration(), lastDuration);

        // The next run is an ordinary one.
        emulator->reset();
        QVERIFY2(awaited(sync->performSync()), qPrintable(logs->logs().first().message()));
        // The stopped mark belongs to the latest run only; a completed run clears it.
        QVERIFY(!sync->lastRunStopped());
    }

    void uploadedPayloadHoldsTheDatabaseRows()
    {
        QVERIFY(awaited(sync->performSync()));
        const auto object = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(object.has_value());
        // The check gets the client id along with the stored bytes, and the source database and
        // table names to compare the contents with. It needs an encrypted archive, which the
        // default settings produce.
        payload_check::verifyEncryptedArchive(*object, QStringLiteral("shop-7"), dbPath,
                                              TableData::tableNames());
    }

    void largeArchiveMovesTheProgressWithTheCloud()
    {
        QVERIFY(awaited(database->connectToDatabase(largeDbPath)));
        QVERIFY(awaited(sync->performSync()));
        const qint64 size = settings->lastSyncSize();
        // A precondition for the checks below: if the archive fitted into the first 6 MiB chunk,
        // the second progress value would already be 1.0.
        QVERIFY2(size > 6 * 1024 * 1024, qPrintable(QString::number(size)));
        QCOMPARE(emulator->objectBytes(QStringLiteral("korvane_data_shop-7")).value_or(QByteArray()).size(),
                 size);
        QVERIFY(!only(emulator->requests(), QStringLiteral("PATCH")).isEmpty());

        // From 0.9 towards 1.0 as the cloud confirms chunks, never 1.0 before the end.
        QList<double> uploading;
        for (const Step &step : steps)
            if (step.status == Status::Running && step.text == u"Uploading to cloud...")
                uploading << step.progress;
        // At least three values: the start at 0.9, the first confirmed chunk and one more
        // confirmation.
        QVERIFY2(uploading.size() >= 3, qPrintable(QString::number(uploading.size())));
        QCOMPARE(uploading.first(), 0.9);
        for (qsizetype i = 1; i < uploading.size(); ++i) {
            QVERIFY(uploading[i] > uploading[i - 1]);
            QVERIFY(uploading[i] < 1.0);
        }
        // The first chunk of 6 MiB takes the bar most of the way.
        QCOMPARE(uploading[1], 0.9 + 0.1 * double(6 * 1024 * 1024) / double(size));
    }

    void uploadStepFailures_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("large");
        // Patterns are used because the sizes depend on the archive, and the anchors still fix the
        // whole entry. In the two size limit rows group 1 is the formatted archive size. In the
        // two short copy rows group 1 is the byte count in the cloud and group 2 that of the
        // archive.
        QTest::addColumn<QString>("pattern"); // of the whole log entry

        QTest::newRow("archive over the standard upload limit")
            << "standard limit" << false
            << R"(^Sync failed: Exception: The archive \((\d+(\.\d)?KB)\) is larger than the cloud project accepts )"
               R"(\(HTTP 413: Payload too large\)$)";
        QTest::newRow("archive over the project's file size limit")
            << "global limit" << true
            << R"(^Sync failed: Exception: The archive \((\d+\.\dMB)\) is larger than the cloud project accepts )"
               R"(\(HTTP 413: Maximum size exceeded\)$)";
        QTest::newRow("cloud copy short, standard upload")
            << "short PUT" << false
            << R"(^Sync failed: Exception: Upload failed: The cloud copy does not match the uploaded archive )"
               R"(\(the cloud holds (\d+) bytes, the archive has (\d+)\)$)";
        QTest::newRow("cloud copy short, resumable upload")
            << "short PATCH" << true
            << R"(^Sync failed: Exception: Upload failed: The cloud copy does not match the uploaded archive )"
               R"(\(the cloud holds (\d+) bytes, the archive has (\d+)\)$)";
    }

    void uploadStepFailures()
    {
        QFETCH(QString, cause);
        QFETCH(bool, large);
        QFETCH(QString, pattern);

        // An earlier good run whose statistics must survive the failure.
        QVERIFY(awaited(sync->performSync()));
        const auto time = settings->lastSyncTime();
        const qint64 size = settings->lastSyncSize();
        QVERIFY(waitForIdle());
        emulator->reset();
        // Connected after the good run, so the statistics that must survive are those of the small
        // database.
        if (large)
            QVERIFY(awaited(database->connectToDatabase(largeDbPath)));
        // The first limit applies to standard uploads, the second to the project's file size. Each
        // case lowers one and leaves the other roomy. The qint64 cast is needed because 5 << 30
        // doesn't fit into a 32-bit int.
        if (cause == u"standard limit")
            emulator->setLimits(1024, qint64(5) << 30);
        if (cause == u"global limit")
            emulator->setLimits(50 * 1024 * 1024, 1024 * 1024);
        if (cause.startsWith(QStringLiteral("short"))) {
            EmulatorFault shortened;
            // "short " has six characters, so mid(6) leaves the method: PUT or PATCH. PUT is right
            // for the small archive because the good run has already created the object.
            shortened.method = cause.mid(6);
            shortened.storeShortBy = 10;
            shortened.times = -1;
            emulator->setFault(shortened);
        }

        QVERIFY(!awaited(sync->performSync()));
        const QString entry = logs->logs().first().message();
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(entry);
        QVERIFY2(match.hasMatch(), qPrintable(entry));
        QVERIFY(logs->logs().first().isError());
        QCOMPARE(sync->status(), Status::Failed);
        QCOMPARE(sync->currentStep(), QStringLiteral("Uploading to cloud..."));
        // A range, not a fixed value: a short resumable copy is noticed only after confirmed
        // chunks have moved the bar beyond 0.9.
        QVERIFY(sync->progress() >= 0.9 && sync->progress() < 1.0);
        // Nothing of the failed run is recorded as a success.
        QCOMPARE(settings->lastSyncSuccess(), false);
        QCOMPARE(settings->lastSyncTime(), time);
        QCOMPARE(settings->lastSyncSize(), size);
        QVERIFY(!QDir(tempDir()).exists());

        const QList<RecordedRequest> requests = emulator->requests();
        // The archive's length is declared in the Upload-Length header of the POST that opens a
        // resumable upload. The refusal must come at that point: a single POST, not repeated, and
        // no PATCH. The size in the log entry must be that declared length after formatting.
        if (cause == u"global limit") {
            const QList<RecordedRequest> creates = only(requests, QStringLiteral("POST"));
            QCOMPARE(creates.size(), 1);
            QCOMPARE(match.captured(1),
                     formatBytes(creates.first().header(QStringLiteral("Upload-Length")).toLongLong()));
            QVERIFY(only(requests, QStringLiteral("PATCH")).isEmpty());
        }
        if (cause.startsWith(QStringLiteral("short"))) {
            // The emulator stores ten bytes fewer than it receives, so the two counts in the
            // message must differ by exactly ten.
            QCOMPARE(match.captured(2).toLongLong() - match.captured(1).toLongLong(), 10);
            // The size was asked for after the upload.
            QCOMPARE(requests.last().method, QStringLiteral("HEAD"));
            QCOMPARE(requests.last().path, QStringLiteral("/storage/v1/object/Korvane/korvane_data_shop-7"));
        }
        // A failed upload also returns to idle after the delay, so the service doesn't stay in the
        // failed state.
        QVERIFY(waitForIdle());
    }
};

KORVANE_TEST_MAIN(TestSyncService)
#include "tst_sync_service.moc"
