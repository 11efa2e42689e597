/*
 * Runs the sync service end to end against a local cloud emulator and checks what it publishes,
 * uploads, logs and keeps in the settings. init() clears the stored settings, resets the emulator
 * and has build() make new services whose change notifications are recorded in steps; a test then
 * prepares a database or an emulator fault, awaits performSync() and compares the recorded states,
 * the log, the statistics and the stored object. The database files and the emulator process are
 * made once in initTestCase() and shared. Objects already stored survive an emulator reset, so
 * tests must not assume an empty cloud. After a run the service returns to idle on a delay, so a
 * test that looks at a later run on its own first waits for that.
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
#include "store/run_history.h"
#include "store/settings_service.h"
#include "support/await.h"
#include "support/damaged_database.h"
#include "support/log_capture.h"
#include "support/payload_check.h"
#include "support/row_count.h"
#include "support/sync_services.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"

#include <QDir>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What the service published at one notification.
struct Published {
    // The order of these fields is the order of the braces in build(), which fills them by
    // position; change both together.
    SyncService::SyncStatus status;
    SyncService::Step step;
    double progress;
    QString text;
    // The byte counters stay 0 until the cloud service reports progress during the upload, so a
    // total of 0 means that there is nothing to show yet.
    qint64 sent = 0;
    qint64 total = 0;
};

using Status = SyncService::SyncStatus;
using Kind = SyncFailure::Kind;

} // namespace

// The service objects used throughout, such as sync, cloud, settings, database, logs and
// connectivity, are not declared here: they are inherited from SyncServices and replaced by
// build() before a test runs.
class TestSyncService : public QObject, private SyncServices {
    Q_OBJECT

    std::unique_ptr<EmulatorProcess> emulator;
    // Removed with its contents when the test object goes, so everything the tests write to disk
    // belongs below it.
    QTemporaryDir work;
    // The folder the services work in. The run's temp folder, temp.lock and logs are looked for
    // directly below it, which lets a test put something in their way.
    QString appDir;
    QString dbPath;
    QString largeDbPath; // its archive is above the size that goes resumable
    // The inventory of dbPath as a swapped or wrong file would leave it.
    QString itemsEmptiedDbPath; // the same rows, "items" emptied
    QString belowHalfDbPath;    // 150 rows of the 400
    QString smallChangeDbPath;  // 390 rows of the 400

    // Every changed() notification since the last clear(), oldest first. A test that makes a
    // preparatory run clears it afterwards, or the states of both runs would be mixed.
    QList<Published> steps;

    void build(const QString &cloudUrl, const QString &probeHost = QStringLiteral("127.0.0.1"))
    {
        // The old sync and cloud objects go before settings is reassigned, because that assignment
        // destroys the previous SettingsService and nothing built earlier should still be running
        // over it.
        sync.reset();
        cloud.reset();
        settings = std::make_unique<SettingsService>();
        awaited(settings->initialize());
        buildSyncServices(appDir, cloudUrl, emulator->anonKey(), probeHost, std::chrono::milliseconds(2000));
        // Opens the 400-row inventory for every test; those that need another one connect again,
        // which replaces this connection for the runs that follow.
        QVERIFY(awaited(database->connectToDatabase(dbPath)));
        steps.clear();
        // Takes a snapshot at the moment of the notification, as the getters will have moved on by
        // the time a test looks. The connection belongs to this sync object and ends with it, so
        // calling build() again does not record states twice.
        connect(sync.get(), &SyncService::changed, this, [this] {
            steps.append({sync->status(), sync->step(), sync->progress(), sync->currentStep(),
                          sync->uploadSentBytes(), sync->uploadTotalBytes()});
        });
    }

    // The progress each step starts at, while the run is running (within the upload it then
    // moves with the bytes sent: uploadProgressOf()).
    QList<double> progressWhileRunning() const
    {
        // Notifications that are not Running are passed over, and a repeat of the step last seen
        // is dropped. Uploading published at 0.9, 0.95 and 0.999 therefore gives the single value
        // 0.9, and the final Completed state gives none, being published as Success.
        QList<double> values;
        std::optional<SyncService::Step> last;
        for (const Published &step : steps) {
            if (step.status != Status::Running || (last && *last == step.step))
                continue;
            last = step.step;
            values << step.progress;
        }
        return values;
    }

    QList<Published> uploadProgressOf() const
    {
        // Unlike progressWhileRunning() this keeps every notification of the upload step, because
        // here the movement within the step is what is examined.
        QList<Published> uploading;
        for (const Published &step : steps)
            if (step.status == Status::Running && step.step == SyncService::Step::Uploading)
                uploading << step;
        return uploading;
    }

    // A free coroutine: a lambda coroutine's captures die with the lambda, before the run ends.
    static QCoro::Task<> runAndRecord(SyncService *service, bool *result, bool *done)
    {
        *result = co_await service->performSync();
        *done = true;
    }

    // A run wipes this folder before performSync() completes, whether it succeeded, failed or was
    // stopped, so tests check right after the await that it does not exist.
    QString tempDir() const { return appDir + QStringLiteral("/temp"); }

    // Matches the method exactly and keeps the order of the list, so first() of the result is the
    // earliest such request.
    static QList<RecordedRequest> only(const QList<RecordedRequest> &requests, const QString &method)
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : requests)
            if (request.method == method)
                found << request;
        return found;
    }

    // How the latest run ended, as published: its last state before the delayed return to idle,
    // which may already have come while the run was wiping its files.
    Published ended() const
    {
        // Searches from the newest state backwards. For Running, Success, Idle it returns Success,
        // whether or not the return to idle has already come. With nothing but Idle recorded it
        // returns that, and with nothing recorded a zeroed value, so it can be called without
        // checking steps first.
        for (auto it = steps.crbegin(); it != steps.crend(); ++it)
            if (it->status != Status::Idle)
                return *it;
        return steps.isEmpty() ? Published{} : steps.last();
    }

    // Processes events while it waits, which is what lets the service's delayed return to idle
    // happen. Call it before steps.clear() when a second run follows, or the first run's Idle may
    // land among the second run's states. Returns false after 5 seconds.
    bool waitForIdle()
    {
        return QTest::qWaitFor([this] { return sync->status() == Status::Idle; }, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // One emulator process serves all tests. init() resets it between them, which drops its
        // recorded requests and faults but leaves the stored objects.
        emulator = std::make_unique<EmulatorProcess>();
        QVERIFY(emulator->isRunning());
        appDir = work.path() + QStringLiteral("/app");
        QDir().mkpath(appDir);
        dbPath = work.path() + QStringLiteral("/inventory.db");
        // The same options object is reused for all four files, so each create() sees the values
        // set last. The large file keeps seed 11 and changes only the row count; the two smaller
        // ones take their own seeds, so their rows are not simply a part of the first file's.
        InventoryFixture::Options options;
        options.rows = 400;
        options.seed = 11;
        QString error;
        QVERIFY2(InventoryFixture::create(dbPath, options, &error), qPrintable(error));
        largeDbPath = work.path() + QStringLiteral("/large.db");
        options.rows = 20'000;
        QVERIFY2(InventoryFixture::create(largeDbPath, options, &error), qPrintable(error));

        itemsEmptiedDbPath = work.path() + QStringLiteral("/items-emptied.db");
        // Copied before the deletion, so that dbPath itself keeps its items and the two files
        // differ in that one table.
        QVERIFY(QFile::copy(dbPath, itemsEmptiedDbPath));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(itemsEmptiedDbPath).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "DELETE FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        // Guards the fixture: if the source held no items, emptying them would change nothing and
        // the tests of the smaller-copy question would not examine what they claim to.
        QVERIFY(countRows(dbPath, QStringLiteral("items")) > 0);
        QCOMPARE(countRows(itemsEmptiedDbPath, QStringLiteral("items")), 0);
        belowHalfDbPath = work.path() + QStringLiteral("/below-half.db");
        // 150 of 400 is 37.5 percent, below the half at which a run has to ask; the 390 rows of
        // the next file are 97.5 percent and pass without a question.
        options.rows = 150;
        options.seed = 12;
        QVERIFY2(InventoryFixture::create(belowHalfDbPath, options, &error), qPrintable(error));
        smallChangeDbPath = work.path() + QStringLiteral("/small-change.db");
        options.rows = 390;
        options.seed = 13;
        QVERIFY2(InventoryFixture::create(smallChangeDbPath, options, &error), qPrintable(error));
    }

    // The rows of every inventory table, counted by SQLite itself.
    static RowCounts rowsOf(const QString &path)
    {
        // Counts without going through the service's own reading of the database, so the expected
        // numbers do not come from the code under test. A negative result from countRows() is
        // taken as 0.
        RowCounts counts;
        for (const QString &table : TableData::tableNames())
            counts.tables.append({table, std::max<qint64>(0, countRows(path, table))});
        return counts;
    }

    // Qt Test runs this before every test function and again before each of its data rows, so rows
    // do not inherit settings, faults or a database connection from one another.
    void init()
    {
        // Cleared and written out before build() creates the SettingsService, so that it starts
        // with no last sync, no kept row counts and no identifier.
        QSettings store;
        store.clear();
        store.sync();
        emulator->reset();
        QDir(appDir + QStringLiteral("/logs")).removeRecursively();
        build(emulator->url());
        // Has to follow build(), which replaces the settings object. The identifier decides the
        // object's name in the cloud: shop-7 is stored as korvane_data_shop-7, the name used
        // throughout.
        QVERIFY(settings->setClientId(QStringLiteral("shop-7")));
    }

    // Each step with its text and the progress it starts at, as the pages and the command line
    // show them.
    void stepsAndTheirTexts_data()
    {
        QTest::addColumn<SyncService::Step>("step");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("fraction");
        using S = SyncService::Step;
        // NoStep is what a run shows before its first check and what the service goes back to when
        // idle, hence no text and no progress.
        QTest::newRow("none") << S::NoStep << "" << 0.0;
        QTest::newRow("internet") << S::CheckingInternet << "Checking internet connectivity..." << 0.05;
        QTest::newRow("cloud") << S::TestingCloud << "Testing cloud connection..." << 0.1;
        QTest::newRow("extraction") << S::Extracting << "Extracting data from database..." << 0.15;
        QTest::newRow("JSON") << S::ConvertingToJson << "Converting data to JSON..." << 0.35;
        QTest::newRow("encryption") << S::Encrypting << "Encrypting data..." << 0.55;
        QTest::newRow("archive") << S::CreatingArchive << "Creating archive..." << 0.75;
        QTest::newRow("upload") << S::Uploading << "Uploading to cloud..." << 0.9;
        QTest::newRow("done") << S::Completed << "Sync completed successfully" << 1.0;
    }

    // Checks the static tables first and then a real run, so a step that has the right text but is
    // published with another one, or not at all, is also noticed.
    void stepsAndTheirTexts()
    {
        QFETCH(SyncService::Step, step);
        QFETCH(QString, text);
        QFETCH(double, fraction);
        QCOMPARE(SyncService::stepText(step), text);
        QCOMPARE(SyncService::stepFraction(step), fraction);
        // A run publishes each step it passes with that text and fraction.
        if (step == SyncService::Step::NoStep)
            return;
        QVERIFY(awaited(sync->performSync()));
        // Finds the first notification of the step. For the upload that is the one at 0.9, before
        // any bytes have moved the progress on.
        const auto reached = std::find_if(steps.cbegin(), steps.cend(), [step](const Published &published) {
            return published.step == step;
        });
        // Must come before reached is used: for a step that was not published the iterator is the
        // end and cannot be dereferenced.
        QVERIFY(reached != steps.cend());
        QCOMPARE(reached->text, text);
        QCOMPARE(reached->progress, fraction);
    }

    void progressSequence_data()
    {
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QList<double>>("expected");
        // The leading 0.0 is the Running state published before the first step begins. The last
        // value is 0.9 because 1.0 arrives with Success, which progressWhileRunning() leaves out.
        QTest::newRow("encryption on") << true << QList<double>{0.0, 0.05, 0.1, 0.15, 0.35, 0.55, 0.75, 0.9};
        // Without encryption 0.55 is missing and the other values stay where they are: a step's
        // fraction is fixed, and the bar jumps from 0.35 to 0.75.
        QTest::newRow("encryption off") << false << QList<double>{0.0, 0.05, 0.1, 0.15, 0.35, 0.75, 0.9};
    }

    void progressSequence()
    {
        QFETCH(bool, encrypt);
        QFETCH(QList<double>, expected);
        if (!encrypt)
            settings->setEncryptionEnabled(false);
        QVERIFY(awaited(sync->performSync()));
        QCOMPARE(progressWhileRunning(), expected);
        QStringList texts;
        for (const Published &step : steps)
            texts << step.text;
        // Looks through the texts of all recorded states, so the encryption step must be absent
        // altogether when it is switched off, not merely missing from the progress values.
        QCOMPARE(texts.contains(QStringLiteral("Encrypting data...")), encrypt);
        QCOMPARE(ended().status, Status::Success);
        QCOMPARE(ended().progress, 1.0);
        QCOMPARE(ended().text, QStringLiteral("Sync completed successfully"));

        // Already true when performSync() completes; the wiping does not wait for the return to
        // idle.
        QVERIFY(!QDir(tempDir()).exists());
        QVERIFY(settings->lastSyncSuccess());
        QVERIFY(settings->lastSyncTime().has_value());
        const auto object = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(object.has_value());
        // The recorded size is that of the archive as the cloud holds it, not the size of the
        // database file.
        QCOMPARE(settings->lastSyncSize(), object->size());
        // The log lists its newest entry first, which the tests rely on whenever they read
        // first(). Only the beginning is compared, up to the duration in whole seconds; the size
        // text after it is left open.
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
        // An identifier no other test uses. Objects outlive the emulator's reset, so under shop-7
        // an earlier test's upload could already be there, and the first run would update it
        // instead of creating it.
        QVERIFY(settings->setClientId(QStringLiteral("shop-first-day")));
        QVERIFY(awaited(sync->performSync()));
        QVERIFY(awaited(sync->performSync()));
        QStringList calls;
        // Keeps the requests for objects only; the bucket request of the cloud test is part of
        // each run too and would clutter the comparison.
        for (const RecordedRequest &request : emulator->requests())
            if (request.path.startsWith(QStringLiteral("/storage/v1/object")))
                calls << request.method + QLatin1Char(' ') + request.path;
        const QString path = QStringLiteral("/storage/v1/object/Korvane/korvane_data_shop-first-day");
        // Each upload is followed by a look at the size the cloud stored and a read of its end.
        QCOMPARE(calls, (QStringList{QStringLiteral("HEAD ") + path, QStringLiteral("POST ") + path,
                                     QStringLiteral("HEAD ") + path, QStringLiteral("GET ") + path,
                                     QStringLiteral("HEAD ") + path, QStringLiteral("PUT ") + path,
                                     QStringLiteral("HEAD ") + path, QStringLiteral("GET ") + path}));
    }

    void failureTexts_data()
    {
        // The expected progress and text are those of the step in which the run broke off: a
        // failed run keeps showing where it stopped until it returns to idle.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("logPrefix");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("no internet") << "dns" << 0.05 << "Checking internet connectivity..."
                                     << "Sync failed: Exception: No internet connection available"
                                     << Kind::NoInternet << 0;
        // The emulator answers 500 here, yet the published status is 0: this failure is reported
        // as an unreachable cloud, without the HTTP code. Of these four rows only the refused
        // upload carries one.
        QTest::newRow("cloud test") << "bucket" << 0.1 << "Testing cloud connection..."
                                    << "Sync failed: Exception: Cannot connect to cloud storage"
                                    << Kind::CloudUnreachable << 0;
        QTest::newRow("upload refused") << "head403" << 0.9 << "Uploading to cloud..."
                                        << "Sync failed: Exception: Upload failed: " << Kind::Upload << 403;
        // Fails before the first step begins, which is why the progress is 0.0 and the text empty.
        QTest::newRow("no client id")
            << "noclient" << 0.0 << ""
            << "Sync failed: Exception: This installation has no client identifier" << Kind::NoClientId << 0;
    }

    void failureTexts()
    {
        QFETCH(QString, cause);
        QFETCH(double, progress);
        QFETCH(QString, step);
        QFETCH(QString, logPrefix);
        QFETCH(Kind, kind);
        QFETCH(int, httpStatus);

        // An earlier good run whose statistics must survive the failure.
        QVERIFY(awaited(sync->performSync()));
        // Taken after the good run and compared after the failing one. A failure may change the
        // success flag, but the time and size must go on describing the last good run.
        const auto time = settings->lastSyncTime();
        const qint64 size = settings->lastSyncSize();
        QVERIFY(waitForIdle());
        steps.clear();
        // Drops the good run's requests, among them its upload, so that the later search for POST
        // and PUT sees the failing run alone.
        emulator->reset();

        // Each cause breaks the run at one place. Names under .invalid are reserved and do not
        // resolve, so the connectivity check fails; the bucket answer breaks the cloud test; the
        // HEAD answer breaks the upload at its existence check. The last branch removes the
        // identifier from the stored settings directly, without going through setClientId().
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

        // Started only now, so that the count of critical messages covers the failing run and not
        // the good one before it.
        LogCapture capture;
        QVERIFY(!awaited(sync->performSync()));
        QCOMPARE(ended().status, Status::Failed);
        QCOMPARE(ended().progress, progress);
        QCOMPARE(ended().text, step);
        QVERIFY2(logs->logs().first().message().startsWith(logPrefix),
                 qPrintable(logs->logs().first().message()));
        QVERIFY(logs->logs().first().isError());
        QVERIFY(capture.count(QtCriticalMsg, QStringLiteral("Sync failed: ")) == 1);
        // The entry is made from the failure the service publishes.
        QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Failed);
        QCOMPARE(sync->failureKind(), kind);
        QCOMPARE(sync->failure().httpStatus, httpStatus);
        // The entry is "Sync failed: " followed by failure().text, and that text itself starts
        // with "Exception: ". failureReason() is the same without either prefix, for example "No
        // internet connection available", the form fit for showing to people.
        QCOMPARE(logs->logs().first().message(), QStringLiteral("Sync failed: ") + sync->failure().text);
        QCOMPARE(sync->failureReason(),
                 logs->logs().first().message().mid(QStringLiteral("Sync failed: Exception: ").size()));
        QCOMPARE(settings->lastSyncSuccess(), false);
        QCOMPARE(settings->lastSyncTime(), time);
        QCOMPARE(settings->lastSyncSize(), size);
        QVERIFY(!QDir(tempDir()).exists());
        // A refused existence check must end the upload. If the refusal were taken for "no such
        // object", a POST would follow.
        if (cause == QLatin1String("head403")) {
            for (const RecordedRequest &request : emulator->requests())
                QVERIFY(request.method != QLatin1String("POST") && request.method != QLatin1String("PUT"));
        }
        QVERIFY(waitForIdle());
        QCOMPARE(sync->currentStep(), QString());
        QCOMPARE(sync->step(), SyncService::Step::NoStep);
        // Kept after the return to idle, for the window to show with the failure.
        QCOMPARE(sync->failureKind(), kind);
    }

    // Another process holding the run folder (korvane-sync from cron beside the window): the run
    // never starts, so nothing of the last run changes, and no entry is written; the service
    // shows it as a failure with its reason. Something else where the lock file goes is a
    // failure of this run, and says what is in the way and where.
    void lockThatCannotBeTaken_data()
    {
        QTest::addColumn<bool>("folderInTheWay");
        QTest::newRow("held by another run") << false;
        QTest::newRow("a folder named temp.lock") << true;
    }

    void lockThatCannotBeTaken()
    {
        QFETCH(bool, folderInTheWay);
        QVERIFY(awaited(sync->performSync()));
        QVERIFY(waitForIdle());
        // All three statistics, the number of log entries and the stored success flag show whether
        // a run counts as having happened.
        const auto time = settings->lastSyncTime();
        const qint64 size = settings->lastSyncSize();
        const qint64 duration = settings->lastSyncDuration();
        const int entries = logs->logs().size();
        emulator->reset();
        steps.clear();

        const QString lockPath = appDir + QStringLiteral("/temp.lock");
        // A second QLockFile on the same path keeps the service out even from within this process,
        // so no other program has to be started. In the folder case it is created but not locked.
        QLockFile holder(lockPath);
        if (folderInTheWay) {
            // A folder cannot be opened as a lock file, so locking fails although nobody holds the
            // lock; the service has to tell the two cases apart.
            QVERIFY(QDir().mkdir(lockPath));
        } else {
            // The other run's files, which are not this run's to wipe.
            QVERIFY(holder.tryLock(0));
            QVERIFY(QDir().mkpath(tempDir()));
            // Closed when the block ends, which writes the content out before the run starts. The
            // run must leave it alone, as the wiping of the temp folder is only for the run that
            // holds the lock.
            QFile theirs(tempDir() + QStringLiteral("/archive.partial"));
            QVERIFY(theirs.open(QIODevice::WriteOnly));
            theirs.write("theirs");
        }
        LogCapture capture;
        // The result and the reason are kept in variables and the obstacle removed before anything
        // is checked. A failing check returns from the function at once and would otherwise leave
        // the folder or the lock behind for the next test.
        const bool result = awaited(sync->performSync());
        const QString reason = sync->failureReason();
        if (folderInTheWay)
            QVERIFY(QDir().rmdir(lockPath));
        else
            holder.unlock();

        QVERIFY(!result);
        QCOMPARE(ended().status, Status::Failed);
        QCOMPARE(ended().step, SyncService::Step::NoStep);
        // Failed and Refused look the same in the published status; lastOutcome() tells them
        // apart. A folder in the way counts as a run that failed: one more log entry, and the
        // success flag becomes false.
        if (folderInTheWay) {
            QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Failed);
            QCOMPARE(sync->failureKind(), Kind::LocalFiles);
            const QString expected =
                QStringLiteral("Cannot lock the temporary folder: %1 is a folder, not a lock file; remove it")
                    .arg(lockPath);
            QCOMPARE(reason, expected);
            QCOMPARE(logs->logs().size(), entries + 1);
            QCOMPARE(logs->logs().first().message(), QStringLiteral("Sync failed: Exception: ") + expected);
            QCOMPARE(settings->lastSyncSuccess(), false);
        } else {
            // Refused counts as no run at all: no entry, no critical message, and the success flag
            // still true from the run before.
            QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Refused);
            QCOMPARE(sync->failureKind(), Kind::AnotherRun);
            QCOMPARE(
                reason,
                QStringLiteral("Another Korvane Cloud Sync process is synchronizing or exporting right now"));
            QCOMPARE(logs->logs().size(), entries);
            QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("Sync failed: ")), 0);
            QCOMPARE(settings->lastSyncSuccess(), true);
            QFile theirs(tempDir() + QStringLiteral("/archive.partial"));
            QVERIFY(theirs.open(QIODevice::ReadOnly));
            QCOMPARE(theirs.readAll(), QByteArray("theirs"));
            // Removes the other run's file, which would otherwise stay in the folder that the next
            // run uses and that later tests expect to be gone.
            QVERIFY(QDir(tempDir()).removeRecursively());
        }
        QCOMPARE(settings->lastSyncTime(), time);
        QCOMPARE(settings->lastSyncSize(), size);
        QCOMPARE(settings->lastSyncDuration(), duration);
        // Holds in both cases: the lock is tried before the first step, so the cloud receives
        // nothing from a run that cannot have it.
        QVERIFY(emulator->requests().isEmpty());
        QVERIFY(waitForIdle());
        // The next run, with the way clear, is an ordinary one.
        QVERIFY(awaited(sync->performSync()));
    }

    void refusedWhileRunning()
    {
        // The first run stalls at its cloud test, so the second call finds it running.
        emulator->setFault([] {
            // Returned from a lambda called on the spot, so the fault is fully filled in before
            // the emulator gets it.
            EmulatorFault fault;
            fault.method = QStringLiteral("GET");
            fault.pathPrefix = QStringLiteral("/storage/v1/bucket");
            fault.stallMs = 300;
            return fault;
        }());
        // The run writes to these through pointers after runAndRecord() has returned to the test,
        // so they must live until the run is over; the wait for firstDone below sees to that.
        bool firstDone = false;
        bool firstResult = false;
        // Not awaited on purpose: the coroutine runs to its first suspension and then goes on
        // whenever the test processes events. The task is kept in a variable while it is under
        // way.
        auto first = runAndRecord(sync.get(), &firstResult, &firstDone);
        // 0.1 is the starting fraction of the cloud test, so from here on the first run is known
        // to be held in its stalled request.
        QVERIFY(QTest::qWaitFor([&] { return sync->progress() == 0.1; }, 5000));
        const int notifications = steps.size();
        const int entries = logs->logs().size();
        // The second call is turned away without a trace: no notification, no log entry, and the
        // status still that of the first run, which then finishes normally.
        QCOMPARE(awaited(sync->performSync()), false);
        QCOMPARE(steps.size(), notifications);
        QCOMPARE(logs->logs().size(), entries);
        QCOMPARE(sync->status(), Status::Running);
        QVERIFY(QTest::qWaitFor([&] { return firstDone; }, 10000));
        QVERIFY(firstResult);
    }

    // Leaves out waitForIdle() between the runs on purpose: the timer started at the end of the
    // first run is then still pending when the second one begins.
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
        // From here only the second run is recorded, together with whatever the first run's timer
        // might still do to it.
        steps.clear();
        QVERIFY(awaited(sync->performSync()));
        bool resetMidRun = false;
        bool running = false;
        // Looks for an Idle that directly follows Running. Running, Success, Idle is fine, since
        // Success clears the flag first; Running, Idle would mean that the first run's timer had
        // reset the second run.
        for (const Published &step : steps) {
            if (step.status == Status::Running)
                running = true;
            else if (running && step.status == Status::Idle)
                resetMidRun = true;
            else
                running = false;
        }
        QVERIFY(!resetMidRun);
        // The run also has to show its whole course from 0.0 to 0.9, so a reset cannot hide as a
        // missing stretch of steps.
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
        QTest::newRow("locked after the connection was made")
            << "locked"
            << "Sync failed: Exception: Failed to read the inventory database: database is locked"
            << "";
        // The connection attempt itself fails here, so its error text becomes part of the run's
        // failure. The unfinished transaction below works the same way, while the other rows
        // connect and fail only when the run reads.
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
        // Puts a good copy in the cloud first, so there is something that the failing run could
        // damage.
        QVERIFY(awaited(sync->performSync()));
        const auto before = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(before.has_value());
        QVERIFY(waitForIdle());
        // Forgets the requests but not the stored object, which is compared with its earlier bytes
        // further down.
        emulator->reset();
        steps.clear();

        // Stays null except in the locked case, and so also tells the cleanup below whether there
        // is a lock to release.
        sqlite3 *holder = nullptr;
        if (cause == QLatin1String("locked")) {
            // The inventory program writing: its exclusive lock keeps every reader out.
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &holder, SQLITE_OPEN_READWRITE,
                                     nullptr),
                     SQLITE_OK);
            QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else if (cause == QLatin1String("missing")) {
            // The connection attempt is expected to fail, and the run after it must fail too
            // instead of reading from the connection that build() had opened.
            QVERIFY(!awaited(database->connectToDatabase(work.filePath(QStringLiteral("gone.db")))));
        } else if (cause == QLatin1String("unfinished")) {
            const QString crashed = work.filePath(QStringLiteral("crashed.db"));
            QVERIFY(damaged_database::leaveUnfinishedTransaction(dbPath, crashed));
            QVERIFY(!awaited(database->connectToDatabase(crashed)));
        } else {
            const QString other = work.filePath(QStringLiteral("not-an-inventory.db"));
            QVERIFY(damaged_database::writeNonInventory(other, cause));
            // Connecting succeeds, because such a file can be opened as a database; that it is no
            // inventory comes out only at the extraction.
            QVERIFY(awaited(database->connectToDatabase(other)));
        }
        const bool result = awaited(sync->performSync());
        // Released before any check, as a failing check returns at once and dbPath, which every
        // later test opens, would stay locked.
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
        QVERIFY(!result);
        QCOMPARE(ended().status, Status::Failed);
        QCOMPARE(sync->failureKind(), Kind::Database);
        // 0.15 is the start of the extraction. Even a run whose database was not connected goes
        // through the internet and cloud checks first and fails only here.
        QCOMPARE(ended().progress, 0.15);
        QCOMPARE(ended().text, QStringLiteral("Extracting data from database..."));
        QVERIFY2(logs->logs().first().message().startsWith(logEntry),
                 qPrintable(logs->logs().first().message()));
        QVERIFY2(logs->logs().first().message().contains(detail), qPrintable(logs->logs().first().message()));
        QCOMPARE(emulator->objectBytes(QStringLiteral("korvane_data_shop-7")), before);
        for (const RecordedRequest &request : emulator->requests())
            QVERIFY(request.method != QLatin1String("POST") && request.method != QLatin1String("PUT"));
        QVERIFY(!QDir(tempDir()).exists());
        QVERIFY(!settings->lastSyncSuccess());
    }

    // A stop during any step ends the run as stopped: back to idle, the temporary files wiped,
    // one information entry, and the cloud copy and the statistics as the last good run left them.
    void stopLeavesEverythingAsItWas_data()
    {
        QTest::addColumn<SyncService::Step>("step");
        QTest::addColumn<bool>("large");
        using S = SyncService::Step;
        // One row for each step before the upload, named by its text. Completed is left out, since
        // nothing remains to be stopped by then.
        for (const S step : {S::CheckingInternet, S::TestingCloud, S::Extracting, S::ConvertingToJson,
                             S::Encrypting, S::CreatingArchive})
            QTest::newRow(qPrintable(SyncService::stepText(step))) << step << false;
        // While the cloud is asked whether the object exists, and while a resumable upload's
        // first chunk is on its way.
        QTest::newRow("uploading, existence check") << S::Uploading << false;
        QTest::newRow("uploading, chunks") << S::Uploading << true;
    }

    void stopLeavesEverythingAsItWas()
    {
        QFETCH(SyncService::Step, step);
        QFETCH(bool, large);
        // Connected before the good run, so that the copy in the cloud and the stopped run both
        // come from the large inventory and the smaller-copy question does not arise.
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
        // The large archive goes up in PATCH requests, which are read slowly so that the stop
        // meets a chunk on its way. The small one is held at the HEAD that asks whether the object
        // exists; stops in earlier steps come before that request.
        if (large) {
            slow.method = QStringLiteral("PATCH");
            slow.readRate = 1024 * 1024;
        } else {
            slow.method = QStringLiteral("HEAD");
            slow.stallMs = 3000;
        }
        emulator->setFault(slow);

        bool asked = false;
        // Stops the run from within its own notification, so requestStop() has to work while the
        // service is still publishing a state. The flag makes it a single request.
        connect(sync.get(), &SyncService::changed, this, [&] {
            // For the large archive the step alone is not enough: progress above 0.9 means that
            // bytes have been reported, so the stop comes in the middle of the transfer and not at
            // its start.
            const bool moving = !large || sync->progress() > 0.9;
            if (!asked && sync->status() == Status::Running && sync->step() == step && moving) {
                asked = true;
                sync->requestStop();
            }
        });
        QVERIFY(!awaited(sync->performSync()));
        QVERIFY(asked);
        // Checked without waiting: a stopped run goes straight to idle, unlike one that succeeded
        // or failed, which first shows its result for a while.
        QCOMPARE(sync->status(), Status::Idle);
        QVERIFY(sync->lastRunStopped());
        QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Stopped);
        QCOMPARE(sync->failureKind(), Kind::None);
        QCOMPARE(logs->logs().size(), entries + 1);
        QCOMPARE(logs->logs().first().message(),
                 QStringLiteral("Sync stopped before it finished; the cloud copy was left as it was"));
        QVERIFY(!logs->logs().first().isError());
        QVERIFY(!QDir(tempDir()).exists());
        QCOMPARE(emulator->objectBytes(QStringLiteral("korvane_data_shop-7")), before);
        // A stop is neither a success nor a failure: the flag, time, size and duration still
        // describe the earlier run, and the log entry is not an error.
        QVERIFY(settings->lastSyncSuccess());
        QCOMPARE(settings->lastSyncTime(), lastTime);
        QCOMPARE(settings->lastSyncSize(), lastSize);
        QCOMPARE(settings->lastSyncDuration(), lastDuration);

        // The next run is an ordinary one.
        emulator->reset();
        // The handler above is still connected during this run but does nothing, as asked is
        // already true.
        QVERIFY2(awaited(sync->performSync()), qPrintable(logs->logs().first().message()));
        QVERIFY(!sync->lastRunStopped());
    }

    // The phone's copy guarded: after a good sync of the 400-row inventory, a run whose data
    // would empty "items" or halve the rows uploads nothing until it may. From the window it asks
    // (the question the page answers) and keeps the copy unless told to replace it; an automatic
    // run never asks and is skipped. Small changes and the first sync ever go without a question.
    void phoneCopyIsGuarded_data()
    {
        QTest::addColumn<QString>("inventory");
        QTest::addColumn<bool>("firstSync");
        QTest::addColumn<SyncService::Trigger>("trigger");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("uploaded");
        // What the question should say about the items table. It is read only in rows where a
        // question is expected, so elsewhere its value has no effect.
        QTest::addColumn<bool>("itemsEmptied");
        using T = SyncService::Trigger;
        QTest::newRow("items emptied, window, kept")
            << u"items"_s << false << T::Window << true << false << false << true;
        QTest::newRow("items emptied, window, replaced")
            << u"items"_s << false << T::Window << true << true << true << true;
        QTest::newRow("items emptied, automatic")
            << u"items"_s << false << T::Automatic << false << false << false << true;
        QTest::newRow("below half, window, kept")
            << u"half"_s << false << T::Window << true << false << false << false;
        QTest::newRow("below half, window, replaced")
            << u"half"_s << false << T::Window << true << true << true << false;
        QTest::newRow("below half, automatic")
            << u"half"_s << false << T::Automatic << false << false << false << false;
        QTest::newRow("small change, window")
            << u"small"_s << false << T::Window << false << false << true << false;
        QTest::newRow("small change, automatic")
            << u"small"_s << false << T::Automatic << false << false << true << false;
        // Uses the emptied inventory, the very data that is questioned after a good sync. It
        // passes here because no earlier row counts are kept to compare with.
        QTest::newRow("first sync ever, window")
            << u"items"_s << true << T::Window << false << false << true << false;
        QTest::newRow("first sync ever, automatic")
            << u"items"_s << true << T::Automatic << false << false << true << false;
    }

    void phoneCopyIsGuarded()
    {
        QFETCH(QString, inventory);
        QFETCH(bool, firstSync);
        QFETCH(SyncService::Trigger, trigger);
        QFETCH(bool, asked);
        QFETCH(bool, answer);
        QFETCH(bool, uploaded);
        QFETCH(bool, itemsEmptied);
        const QString object = u"korvane_data_shop-7"_s;
        const QString path = inventory == u"items"_s  ? itemsEmptiedDbPath
                             : inventory == u"half"_s ? belowHalfDbPath
                                                      : smallChangeDbPath;
        // good is what the preparatory run uploads and fresh what the run under test would replace
        // it with; the expected question and log text are built from these two.
        const RowCounts good = rowsOf(dbPath);
        const RowCounts fresh = rowsOf(path);
        // Skipping the good run leaves the settings without row counts, as init() cleared them.
        // That is what makes a sync the first; the emulator may well still hold an object from an
        // earlier row.
        if (!firstSync) {
            QVERIFY(awaited(sync->performSync()));
            QCOMPARE(settings->lastSyncRows(), std::optional(good));
            QVERIFY(waitForIdle());
        }
        const auto before = emulator->objectBytes(object);
        const auto lastTime = settings->lastSyncTime();
        // Only the guarded run's requests remain after this, so any POST or PUT found later is its
        // own.
        emulator->reset();
        QVERIFY(awaited(database->connectToDatabase(path)));

        QList<QVariantMap> questions;
        // Owns the connection below. It is declared after questions and so destroyed before it,
        // which ends the connection before the locals that the lambda refers to are gone.
        QObject listening;
        connect(sync.get(), &SyncService::replacementPendingChanged, &listening, [&] {
            // The signal does not say which way the state changed, so the closing of a question
            // has to be told from its opening, or it would be counted as a second one.
            if (!sync->replacementPending())
                return;
            questions << sync->pendingReplacementMap();
            // Nothing has gone to the cloud while the question is open.
            QVERIFY(only(emulator->requests(), u"POST"_s).isEmpty() &&
                    only(emulator->requests(), u"PUT"_s).isEmpty());
            QCOMPARE(emulator->objectBytes(object), before);
            // Queued, so that the answer arrives after this handler has returned, as a click in a
            // window would, and not in the middle of the service's signal.
            QMetaObject::invokeMethod(
                sync.get(), [&] { sync->answerReplacement(answer); }, Qt::QueuedConnection);
        });
        // Only a run from the window may ask. An automatic one has nobody to answer it and is told
        // to refuse by itself.
        const SyncService::WhenSmaller whenSmaller = trigger == SyncService::Trigger::Window
                                                         ? SyncService::WhenSmaller::Ask
                                                         : SyncService::WhenSmaller::Refuse;
        const bool succeeded = awaited(sync->performSync({trigger, whenSmaller}));
        QCOMPARE(succeeded, uploaded);
        QCOMPARE(questions.size(), asked ? 1 : 0);
        QVERIFY(!sync->replacementPending());
        // The map carries the counts from before and after. For the emptied inventory itemsAfter
        // is 0 and itemsEmptied true; for the half-sized one items remain and the flag is false,
        // although the question is asked all the same.
        if (asked) {
            const QVariantMap &question = questions.first();
            QCOMPARE(question.value(u"itemsBefore"_s).toLongLong(), good.of(u"items"_s));
            QCOMPARE(question.value(u"itemsAfter"_s).toLongLong(), fresh.of(u"items"_s));
            QCOMPARE(question.value(u"totalBefore"_s).toLongLong(), good.total());
            QCOMPARE(question.value(u"totalAfter"_s).toLongLong(), fresh.total());
            QCOMPARE(question.value(u"itemsEmptied"_s).toBool(), itemsEmptied);
            QCOMPARE(question.value(u"tables"_s).toList().size(), int(TableData::tableNames().size()));
        }

        const auto after = emulator->objectBytes(object);
        // Covers both the declined and the skipped run: no upload request at all, the same bytes
        // in the cloud and the time of the last good sync.
        if (!uploaded) {
            QCOMPARE(after, before);
            QVERIFY(only(emulator->requests(), u"POST"_s).isEmpty() &&
                    only(emulator->requests(), u"PUT"_s).isEmpty());
            // The kept row counts must stay those of the copy in the cloud. If the smaller counts
            // were stored here, the next run would compare the small inventory with itself and
            // upload it without asking.
            QCOMPARE(settings->lastSyncRows(), std::optional(good));
            QCOMPARE(settings->lastSyncTime(), lastTime);
            QVERIFY(!QDir(tempDir()).exists());
            const LogEntry entry = logs->logs().first();
            const QString numbers =
                QStringLiteral("items: %1 rows, before %2; all tables: %3 rows, before %4")
                    .arg(fresh.of(u"items"_s))
                    .arg(good.of(u"items"_s))
                    .arg(fresh.total())
                    .arg(good.total());
            QVERIFY2(entry.message().contains(numbers), qPrintable(entry.message()));
            // Declining is the user's choice and no error: the service is idle at once. The
            // automatic run counts as a failure with an error entry and a false success flag, so
            // that someone notices that the syncing has stopped.
            if (trigger == SyncService::Trigger::Window) {
                QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Declined);
                QVERIFY(sync->lastRunDeclined());
                QCOMPARE(sync->status(), Status::Idle);
                QVERIFY(entry.message().startsWith(u"Sync cancelled: the phone's copy was kept as it was"_s));
                QVERIFY(!entry.isError());
            } else {
                QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Failed);
                QCOMPARE(sync->failureKind(), Kind::SmallerCopy);
                QVERIFY2(
                    entry.message().startsWith(u"Auto-sync skipped: The data would replace the phone's copy "
                                               "with a much smaller one"_s),
                    qPrintable(entry.message()));
                QVERIFY(entry.isError());
                QVERIFY(!settings->lastSyncSuccess());
            }
            return;
        }
        QVERIFY(after.has_value());
        QVERIFY(after != before);
        // Checked against path and not dbPath: the object must hold the new, smaller inventory,
        // encrypted for shop-7.
        payload_check::verifyEncryptedArchive(*after, u"shop-7"_s, path, TableData::tableNames());
        // The uploaded counts become the new measure, so the same inventory is not questioned
        // again at the next run.
        QCOMPARE(settings->lastSyncRows(), std::optional(fresh));
        QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Succeeded);
        if (asked) {
            // The replacement is on record, before the run's own entry.
            QVERIFY(logs->logs().at(1).message().startsWith(
                u"Replacing the phone's copy with a much smaller one, as confirmed: "_s));
        }
    }

    // Stop Sync (or quitting) while the question is open ends the run as stopped: nothing uploaded.
    void stopWhileAskingKeepsTheCopy()
    {
        QVERIFY(awaited(sync->performSync()));
        QVERIFY(waitForIdle());
        const auto before = emulator->objectBytes(u"korvane_data_shop-7"_s);
        QVERIFY(awaited(database->connectToDatabase(itemsEmptiedDbPath)));
        QObject listening;
        connect(sync.get(), &SyncService::replacementPendingChanged, &listening, [&] {
            // Queued for the same reason as an answer would be. The run is then waiting for its
            // answer, and the stop has to end that wait.
            if (sync->replacementPending())
                QMetaObject::invokeMethod(
                    sync.get(), [&] { sync->requestStop(); }, Qt::QueuedConnection);
        });
        // Called without arguments, performSync() acts as a run from the window that may ask, so
        // the emptied inventory opens the question.
        QVERIFY(!awaited(sync->performSync()));
        QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Stopped);
        QVERIFY(!sync->replacementPending());
        QCOMPARE(emulator->objectBytes(u"korvane_data_shop-7"_s), before);
        QVERIFY(!QDir(tempDir()).exists());
        // Answered late, to nothing: no effect.
        sync->answerReplacement(true);
        QCOMPARE(emulator->objectBytes(u"korvane_data_shop-7"_s), before);
    }

    // A run asked to ask, with nothing there to answer (no window follows the question), keeps
    // the copy rather than wait for ever.
    void askingWithNoOneToAnswerKeepsTheCopy()
    {
        QVERIFY(awaited(sync->performSync()));
        QVERIFY(waitForIdle());
        const auto before = emulator->objectBytes(u"korvane_data_shop-7"_s);
        QVERIFY(awaited(database->connectToDatabase(itemsEmptiedDbPath)));
        // The same call as in stopWhileAskingKeepsTheCopy(), but with nothing connected to
        // replacementPendingChanged. The run then ends by itself as failed, not as declined, since
        // nobody made a choice.
        QVERIFY(!awaited(sync->performSync()));
        QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Failed);
        QCOMPARE(sync->failureKind(), Kind::SmallerCopy);
        QCOMPARE(emulator->objectBytes(u"korvane_data_shop-7"_s), before);
    }

    // Another identifier is another object, which holds nothing yet: its first sync is a first.
    void newIdentifierForgetsTheKeptRows()
    {
        QVERIFY(awaited(sync->performSync()));
        QVERIFY(settings->lastSyncRows().has_value());
        // Changing the identifier drops the kept row counts, which described the object of shop-7
        // and say nothing about the one of shop-8.
        QVERIFY(settings->setClientId(u"shop-8"_s));
        QVERIFY(!settings->lastSyncRows().has_value());
        QVERIFY(waitForIdle());
        // Under shop-7 this inventory with Refuse would be turned down, as the automatic rows of
        // phoneCopyIsGuarded() show; that it goes through proves that nothing was compared.
        QVERIFY(awaited(database->connectToDatabase(itemsEmptiedDbPath)));
        QVERIFY(
            awaited(sync->performSync({SyncService::Trigger::Automatic, SyncService::WhenSmaller::Refuse})));
    }

    // Every run that started leaves its record, awaited before the run completes; a run refused
    // because another process holds the run folder never started and leaves none.
    void everyRunIsRecorded()
    {
        RunHistory history([this] { return appDir; });
        // Removed before load(), so that the count starts at 0 and the numbers below are exactly
        // the runs of this test.
        QFile::remove(history.filePath());
        awaited(history.load());
        // The service awaits the task returned here before performSync() completes, which is why
        // the history can be examined directly after each run, without waiting.
        sync->setRunRecorder([&history](RunRecord record) { return history.add(std::move(record)); });
        QSignalSpy ended(sync.get(), &SyncService::runEnded);

        // One millisecond earlier, so that a run starting in the same instant still satisfies the
        // comparison with its start.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        QVERIFY(awaited(sync->performSync()));
        QCOMPARE(history.count(), 1);
        QCOMPARE(ended.size(), 1);
        RunRecord run = history.runs().first();
        QCOMPARE(run.trigger, RunRecord::Trigger::Window);
        QCOMPARE(run.result, RunRecord::Result::Succeeded);
        QVERIFY(run.start >= before && run.start <= *settings->lastSyncTime());
        QCOMPARE(run.archiveSize, settings->lastSyncSize());
        QCOMPARE(run.rows, std::optional(rowsOf(dbPath)));
        // The record keeps milliseconds and the settings whole seconds, with the fraction cut off:
        // 1999 ms corresponds to 1 second, not 2.
        QVERIFY(run.durationMs >= 0 && run.durationMs / 1000 == settings->lastSyncDuration());
        QVERIFY(run.reason.isEmpty());
        QVERIFY(waitForIdle());

        // A failure says why, in one line, the identifier masked as everywhere.
        emulator->setFault(EmulatorFault::answer(u"POST"_s, u"/storage/v1/object"_s, 400,
                                                 "{\"statusCode\":\"400\",\"error\":\"InvalidKey\","
                                                 "\"message\":\"Invalid key: korvane_data_shop-7\"}"));
        // Both ways of writing are made to fail, so the run fails whichever one its existence
        // check chooses.
        emulator->setFault(EmulatorFault::answer(u"PUT"_s, u"/storage/v1/object"_s, 400,
                                                 "{\"statusCode\":\"400\",\"error\":\"InvalidKey\","
                                                 "\"message\":\"Invalid key: korvane_data_shop-7\"}"));
        QVERIFY(
            !awaited(sync->performSync({SyncService::Trigger::Automatic, SyncService::WhenSmaller::Refuse})));
        QCOMPARE(history.count(), 2);
        run = history.runs().first();
        QCOMPARE(run.trigger, RunRecord::Trigger::Automatic);
        QCOMPARE(run.result, RunRecord::Result::Failed);
        QCOMPARE(run.reason, sync->failureReason());
        // The cloud's message names the whole object. In the record korvane_data_shop-7 becomes
        // korvane_data_sho…, with three characters of the identifier left to recognize it by.
        QVERIFY2(run.reason.contains(u"korvane_data_sho…"_s), qPrintable(run.reason));
        // The archive had been made before the upload was refused, so its size is known even
        // though the run failed.
        QVERIFY(run.archiveSize > 0);
        QVERIFY(waitForIdle());
        emulator->reset();

        // No internet: the tables were never read, no archive made.
        connectivity->setProbeHost(u"no-such-host.invalid"_s);
        QVERIFY(!awaited(
            sync->performSync({SyncService::Trigger::CommandLine, SyncService::WhenSmaller::Refuse})));
        run = history.runs().first();
        QCOMPARE(run.trigger, RunRecord::Trigger::CommandLine);
        QCOMPARE(run.reason, u"No internet connection available"_s);
        // No value at all, which is different from a count of 0 in every table: the run ended
        // before it read anything.
        QVERIFY(!run.rows);
        QCOMPARE(run.archiveSize, 0);
        // Without this the remaining runs would fail at the connectivity check and not reach the
        // step where the stop is requested.
        connectivity->setProbeHost(u"127.0.0.1"_s);
        QVERIFY(waitForIdle());

        // Stopped.
        QObject stopping;
        // Tied to a local object, so the connection ends with this test and does not depend on the
        // service's lifetime.
        connect(sync.get(), &SyncService::changed, &stopping, [this] {
            if (sync->step() == SyncService::Step::ConvertingToJson)
                sync->requestStop();
        });
        QVERIFY(!awaited(sync->performSync()));
        QCOMPARE(history.runs().first().result, RunRecord::Result::Stopped);
        QCOMPARE(history.count(), 4);

        // Refused: another process holds the run folder.
        QLockFile holder(appDir + u"/temp.lock"_s);
        QVERIFY(holder.tryLock(0));
        QVERIFY(!awaited(sync->performSync()));
        holder.unlock();
        QCOMPARE(sync->lastOutcome(), SyncService::Outcome::Refused);
        // Still 4, as is the number of runEnded signals: success, failure, no internet and
        // stopped. The refused attempt adds to neither.
        QCOMPARE(history.count(), 4);
        QCOMPARE(ended.size(), 4);

        QFile file(history.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reads the raw file, so the identifier must be absent from every field of all four
        // records and not only from the reason checked above.
        QVERIFY(!file.readAll().contains("shop-7"));
    }

    // Follows the data all the way: what the cloud holds is compared with the rows of the database
    // file, using the identifier that the archive was encrypted for.
    void uploadedPayloadHoldsTheDatabaseRows()
    {
        QVERIFY(awaited(sync->performSync()));
        const auto object = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(object.has_value());
        payload_check::verifyEncryptedArchive(*object, QStringLiteral("shop-7"), dbPath,
                                              TableData::tableNames());
    }

    void largeArchiveMovesTheProgressWithTheCloud()
    {
        QVERIFY(awaited(database->connectToDatabase(largeDbPath)));
        QVERIFY(awaited(sync->performSync()));
        const qint64 size = settings->lastSyncSize();
        // Makes sure the fixture is larger than 6,291,456 bytes. With a smaller archive the PATCH
        // check and the progress checks below would be looking at the wrong kind of upload.
        QVERIFY2(size > 6 * 1024 * 1024, qPrintable(QString::number(size)));
        // A missing object counts as 0 bytes here and fails the comparison, with no empty optional
        // being read.
        QCOMPARE(emulator->objectBytes(QStringLiteral("korvane_data_shop-7")).value_or(QByteArray()).size(),
                 size);
        QVERIFY(!only(emulator->requests(), QStringLiteral("PATCH")).isEmpty());

        // From 0.9 towards 1.0 with the bytes handed to the network, never 1.0 before the end.
        const QList<Published> uploading = uploadProgressOf();
        // The start of the step and at least two reports of bytes; with fewer there would be no
        // movement to compare.
        QVERIFY2(uploading.size() >= 3, qPrintable(QString::number(uploading.size())));
        QCOMPARE(uploading.first().progress, 0.9);
        QCOMPARE(uploading.first().sent, 0);
        // Starts at 1, because the first state is published before any report and has no total
        // yet. Half of the bytes gives 0.9 + 0.1 * 0.5 = 0.95; all of them would give 1.0, which
        // is held at 0.999 until the run has really finished.
        for (qsizetype i = 1; i < uploading.size(); ++i) {
            QVERIFY(uploading[i].progress >= uploading[i - 1].progress);
            QVERIFY(uploading[i].progress < 1.0);
            QCOMPARE(uploading[i].total, size);
            QCOMPARE(uploading[i].progress,
                     std::min(0.9 + 0.1 * double(uploading[i].sent) / double(size), 0.999));
        }
        QCOMPARE(uploading.last().sent, size);
    }

    // What the window's bar and its "x of y" line show: the bytes the cloud service reports as
    // handed to the network, also back to where the cloud stands after a break; nothing before
    // the upload step or after it.
    void progressFollowsTheBytesSent()
    {
        // Keeps the run waiting in its upload step, so that the test can send reports of its own
        // in the cloud service's place.
        emulator->slowObjectRequests(1500);
        bool result = false;
        bool done = false;
        auto run = runAndRecord(sync.get(), &result, &done);
        // Also ends when the run is over, so a run that fails early is noticed by the next check
        // at once and not after 20 seconds.
        QVERIFY(QTest::qWaitFor([&] { return sync->step() == SyncService::Step::Uploading || done; }, 20000));
        QVERIFY(!done);
        QCOMPARE(sync->progress(), 0.9);
        QCOMPARE(sync->uploadTotalBytes(), 0);
        const qint64 total = 4'000'000;
        // A quarter of the bytes: 0.9 + 0.1 * 0.25 = 0.925. The 3,000,000 below are three quarters
        // and give 0.975.
        Q_EMIT cloud->uploadProgress(1'000'000, 0, total);
        QCOMPARE(sync->uploadSentBytes(), 1'000'000);
        QCOMPARE(sync->uploadTotalBytes(), total);
        QCOMPARE(sync->progress(), 0.925);
        Q_EMIT cloud->uploadProgress(3'000'000, 0, total);
        QCOMPARE(sync->progress(), 0.975);
        // A break: the upload resumes from the 2,000,000 bytes the cloud holds.
        Q_EMIT cloud->uploadProgress(2'000'000, 2'000'000, total);
        // The count goes back from 3,000,000 to 2,000,000 and the progress from 0.975 to 0.95: the
        // service follows the reports and does not hold on to the highest value.
        QCOMPARE(sync->uploadSentBytes(), 2'000'000);
        QCOMPARE(sync->progress(), 0.95);
        Q_EMIT cloud->uploadProgress(total, total, total);
        // All bytes sent is not yet success, since the stored copy is still to be checked, so the
        // bar stays just below 1.0.
        QCOMPARE(sync->progress(), 0.999);
        QVERIFY(QTest::qWaitFor([&] { return done; }, 30000));
        QVERIFY(result);
        QCOMPARE(sync->progress(), 1.0);
        // The counters are cleared when the upload step is over, while the progress of 1.0 stays
        // until the return to idle.
        QCOMPARE(sync->uploadTotalBytes(), 0);
        // Reports outside the upload step move nothing.
        Q_EMIT cloud->uploadProgress(1, 0, 2);
        QCOMPARE(sync->progress(), 1.0);
        QCOMPARE(sync->uploadSentBytes(), 0);
        emulator->reset();
    }

    void uploadStepFailures_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("large");
        // Anchored at both ends, so that nothing may follow the expected text. The groups capture
        // the sizes, which the test compares with the requests or with one another.
        QTest::addColumn<QString>("pattern"); // of the whole log entry
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("httpStatus");

        QTest::newRow("archive over the standard upload limit")
            << "standard limit" << false
            << R"(^Sync failed: Exception: The archive \((\d+(\.\d)?KB)\) is larger than the cloud project accepts )"
               R"(\(HTTP 413: Payload too large\)$)"
            << Kind::TooLarge << 413;
        QTest::newRow("archive over the project's file size limit")
            << "global limit" << true
            << R"(^Sync failed: Exception: The archive \((\d+\.\dMB)\) is larger than the cloud project accepts )"
               R"(\(HTTP 413: Maximum size exceeded\)$)"
            << Kind::TooLarge << 413;
        QTest::newRow("cloud copy short, standard upload")
            << "short PUT" << false
            << R"(^Sync failed: Exception: Upload failed: The cloud copy does not match the uploaded archive )"
               R"(\(the cloud holds (\d+) bytes, the archive has (\d+)\)$)"
            << Kind::Upload << 0;
        QTest::newRow("cloud copy short, resumable upload")
            << "short PATCH" << true
            << R"(^Sync failed: Exception: Upload failed: The cloud copy does not match the uploaded archive )"
               R"(\(the cloud holds (\d+) bytes, the archive has (\d+)\)$)"
            << Kind::Upload << 0;
        QTest::newRow("cloud copy of the right size with other bytes, standard upload")
            << "altered PUT" << false
            << R"(^Sync failed: Exception: Upload failed: The cloud copy does not match the uploaded archive )"
               R"(\(its last (\d+) bytes differ\)$)"
            << Kind::Upload << 0;
        QTest::newRow("cloud copy of the right size with other bytes, resumable upload")
            << "altered PATCH" << true
            << R"(^Sync failed: Exception: Upload failed: The cloud copy does not match the uploaded archive )"
               R"(\(its last (\d+) bytes differ\)$)"
            << Kind::Upload << 0;
    }

    void uploadStepFailures()
    {
        QFETCH(QString, cause);
        QFETCH(bool, large);
        QFETCH(QString, pattern);
        QFETCH(Kind, kind);
        QFETCH(int, httpStatus);

        // An earlier good run whose statistics must survive the failure.
        QVERIFY(awaited(sync->performSync()));
        const auto time = settings->lastSyncTime();
        const qint64 size = settings->lastSyncSize();
        QVERIFY(waitForIdle());
        emulator->reset();
        // Switched only after the good run on the small inventory. The large one has more rows
        // than that, so the run is not held up by the smaller-copy question.
        if (large)
            QVERIFY(awaited(database->connectToDatabase(largeDbPath)));
        // Set after the good run, which has to get through. qint64(5) << 30 is 5,368,709,120, more
        // than a 32-bit int can hold, hence the type before the shift; it leaves this row to be
        // refused by the other limit alone.
        if (cause == u"standard limit")
            emulator->setLimits(1024, qint64(5) << 30);
        if (cause == u"global limit")
            emulator->setLimits(50 * 1024 * 1024, 1024 * 1024);
        if (cause.startsWith(QStringLiteral("short"))) {
            EmulatorFault shortened;
            // The method follows the word in the cause: "short PATCH" without its first 6
            // characters is "PATCH". The small upload uses PUT and not POST, because the good run
            // has already created the object.
            shortened.method = cause.mid(6);
            shortened.storeShortBy = 10;
            shortened.times = -1;
            emulator->setFault(shortened);
        }
        if (cause.startsWith(QStringLiteral("altered"))) {
            EmulatorFault altered;
            // The same cut for the longer word: "altered PUT" without its first 8 characters is
            // "PUT".
            altered.method = cause.mid(8);
            altered.alterTail = true;
            altered.times = -1;
            emulator->setFault(altered);
        }

        QVERIFY(!awaited(sync->performSync()));
        const QString entry = logs->logs().first().message();
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(entry);
        QVERIFY2(match.hasMatch(), qPrintable(entry));
        QVERIFY(logs->logs().first().isError());
        QCOMPARE(sync->failureKind(), kind);
        QCOMPARE(sync->failure().httpStatus, httpStatus);
        QCOMPARE(ended().status, Status::Failed);
        QCOMPARE(ended().step, SyncService::Step::Uploading);
        QCOMPARE(ended().text, QStringLiteral("Uploading to cloud..."));
        // A range and not a fixed value: an upload in chunks may have moved on from 0.9 before its
        // copy was found to be wrong.
        QVERIFY(ended().progress >= 0.9 && ended().progress < 1.0);
        // Nothing of the failed run is recorded as a success.
        QCOMPARE(settings->lastSyncSuccess(), false);
        QCOMPARE(settings->lastSyncTime(), time);
        QCOMPARE(settings->lastSyncSize(), size);
        QVERIFY(!QDir(tempDir()).exists());

        const QList<RecordedRequest> requests = emulator->requests();
        // The resumable upload announces its size in the Upload-Length header of a single POST and
        // is refused on that alone, so no chunk is sent. The size in the message must be the
        // announced one.
        if (cause == u"global limit") {
            const QList<RecordedRequest> creates = only(requests, QStringLiteral("POST"));
            QCOMPARE(creates.size(), 1);
            QCOMPARE(match.captured(1),
                     formatBytes(creates.first().header(QStringLiteral("Upload-Length")).toLongLong()));
            QVERIFY(only(requests, QStringLiteral("PATCH")).isEmpty());
        }
        // The difference of the two captured numbers is the 10 bytes held back, say 99,990 against
        // 100,000. With a size that does not match, the HEAD is the last request; the end of the
        // copy is not read.
        if (cause.startsWith(QStringLiteral("short"))) {
            QCOMPARE(match.captured(2).toLongLong() - match.captured(1).toLongLong(), 10);
            // The size was asked for after the upload.
            QCOMPARE(requests.last().method, QStringLiteral("HEAD"));
            QCOMPARE(requests.last().path, QStringLiteral("/storage/v1/object/Korvane/korvane_data_shop-7"));
        }
        // Here the size matches, so the check goes on to its second stage: it reads back the end
        // of the object with a Range request and finds the last 65,536 bytes, 64 KiB, to differ.
        if (cause.startsWith(QStringLiteral("altered"))) {
            QCOMPARE(match.captured(1).toLongLong(), 65536);
            // The end of the stored copy was read back after its size.
            QCOMPARE(requests.last().method, QStringLiteral("GET"));
            QVERIFY(requests.last().header(QStringLiteral("Range")).startsWith(QStringLiteral("bytes=")));
        }
        QVERIFY(waitForIdle());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included after the class, as the next line does; without it the test does not link.
KORVANE_TEST_MAIN(TestSyncService)
#include "tst_sync_service.moc"
