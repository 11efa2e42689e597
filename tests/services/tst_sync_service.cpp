/*
 * Runs whole syncs against a storage emulator and a SQLite fixture, then checks the reported
 * steps, stored statistics, log entries, requests and uploaded bytes. The emulator and the
 * database file are created once, while init() clears the stored settings, emulator and logs
 * before build() wires a new set of services. Every changed signal is copied into steps, which the
 * tests read after the run. A finished run returns to Idle by a timer, so its final status is read
 * right after performSync, before the event loop runs again.
 */
#include "inventory_fixture.h"
#include "services/cloud/supabase_cloud_service.h"
#include "services/connectivity_service.h"
#include "services/database_service.h"
#include "services/diagnostic_logger.h"
#include "services/log_service.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "support/log_capture.h"
#include "support/storage_emulator.h"
#include "support/test_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// A copy of the service's state at one changed signal, kept because the service itself has moved
// on by the time a test looks.
struct Step {
    SyncService::SyncStatus status;
    double progress;
    QString text;
};

using Status = SyncService::SyncStatus;

} // namespace

class TestSyncService : public QObject {
    Q_OBJECT

    DiagnosticLogger logger;
    std::unique_ptr<StorageEmulator> emulator;
    QTemporaryDir work;
    QString appDir;
    QString dbPath;

    // Declared in order of dependency: members are destroyed in reverse, so sync goes first, cloud
    // goes before its network manager, and database goes before settings. Keep that order when
    // adding a service.
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<LogService> logs;
    std::unique_ptr<ConnectivityService> connectivity;
    std::unique_ptr<DatabaseService> database;
    std::unique_ptr<QNetworkAccessManager> network;
    std::unique_ptr<SupabaseCloudService> cloud;
    std::unique_ptr<SyncService> sync;
    QList<Step> steps;

    // The probe host defaults to the loopback address, so the connectivity step needs no outside
    // network.
    void build(const QString &cloudUrl, const QString &probeHost = QStringLiteral("127.0.0.1"))
    {
        // These two are built on the objects replaced below, and assigning a new unique_ptr
        // destroys the old object, so they have to go first.
        sync.reset();
        cloud.reset();
        settings = std::make_unique<SettingsService>(logger);
        QCoro::waitFor(settings->initialize());
        // The lambdas below capture this copy by value and so do not depend on the test object's
        // member.
        const QString dir = appDir;
        logs = std::make_unique<LogService>(logger, [dir] { return dir; });
        QCoro::waitFor(logs->initialize());
        connectivity = std::make_unique<ConnectivityService>(logger, probeHost);
        database = std::make_unique<DatabaseService>(*settings, logger);
        QVERIFY(QCoro::waitFor(database->connectToDatabase(dbPath)));
        network = std::make_unique<QNetworkAccessManager>();
        cloud = std::make_unique<SupabaseCloudService>(*network, logger, cloudUrl, emulator->anonKey());
        // Well above the 300 ms and 400 ms stalls that tests inject, which must slow a run down
        // and not make it fail.
        cloud->setStallLimit(std::chrono::milliseconds(2000));
        QCoro::waitFor(cloud->connect());
        sync = std::make_unique<SyncService>(SyncService::Dependencies{
            *settings, *logs, *connectivity, *database, *cloud, logger, [dir] { return dir; }});
        // Short delays before a finished run returns to Idle, so that waiting for it costs little.
        // Both are below the 400 ms stall in earlierTimerDoesNotResetNewerRun, which depends on
        // that.
        sync->setIdleDelays(100, 150);
        steps.clear();
        // The connection ends with the old service when sync is replaced, so a rebuild does not
        // record steps twice.
        connect(sync.get(), &SyncService::changed, this, [this] {
            steps.append({sync->status(), sync->progress(), sync->currentStep()});
        });
    }

    // Leaves out the closing steps: a good run ends at 1.0 with status Success, so its list stops
    // at 0.9. Repeated values are kept, which lets a test compare the exact sequence.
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

    // Must be gone after a run, whether it succeeded or failed.
    QString tempDir() const { return appDir + QStringLiteral("/temp"); }

    // Runs the event loop while it waits, which the idle timer needs in order to fire. Gives false
    // after 5 seconds.
    bool waitForIdle()
    {
        return QTest::qWaitFor([this] { return sync->status() == Status::Idle; }, 5000);
    }

    // Returns an empty string on success and the tool's standard error otherwise, so a caller
    // compares with QString() and a mismatch prints the tool's message. Output is filled only on
    // success.
    static QString run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                       QByteArray *output = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        process.write(input);
        // Signals end of input once the data is written. Without it a tool that reads standard
        // input to its end, as openssl does here, would wait until the timeout.
        process.closeWriteChannel();
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return QString::fromUtf8(process.readAllStandardError());
        if (output)
            *output = process.readAllStandardOutput();
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        emulator = std::make_unique<StorageEmulator>();
        QVERIFY(emulator->isRunning());
        appDir = work.path() + QStringLiteral("/app");
        QDir().mkpath(appDir);
        dbPath = work.path() + QStringLiteral("/inventory.db");
        // The same file serves as the source of the sync and, in the payload test, as the expected
        // result.
        InventoryFixture::Options options;
        options.rows = 400;
        options.seed = 11;
        QString error;
        QVERIFY2(InventoryFixture::create(dbPath, options, &error), qPrintable(error));
    }

    void init()
    {
        // Cleared before build() makes a SettingsService, so no client id, encryption choice or
        // statistics carry over from the test before.
        QSettings store;
        store.clear();
        store.sync();
        emulator->reset();
        // Removed before build() initializes the LogService, so earlier entries are not there to
        // be loaded.
        QDir(appDir + QStringLiteral("/logs")).removeRecursively();
        build(emulator->url());
        // A run without a client id fails. The id also ends the name of the uploaded object, here
        // korvane_data_shop-7.
        QVERIFY(settings->setClientId(QStringLiteral("shop-7")));
    }

    void progressSequence_data()
    {
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QList<double>>("expected");
        // Encryption adds one step, 0.55; without it the progress jumps from 0.35 to 0.75.
        QTest::newRow("encryption on") << true << QList<double>{0.0, 0.05, 0.1, 0.15, 0.35, 0.55, 0.75, 0.9};
        QTest::newRow("encryption off") << false << QList<double>{0.0, 0.05, 0.1, 0.15, 0.35, 0.75, 0.9};
    }

    void progressSequence()
    {
        QFETCH(bool, encrypt);
        QFETCH(QList<double>, expected);
        // Only the off case is set. The other row relies on encryption being on in an empty
        // settings store.
        if (!encrypt)
            settings->setEncryptionEnabled(false);
        QVERIFY(QCoro::waitFor(sync->performSync()));
        QCOMPARE(progressWhileRunning(), expected);
        QStringList texts;
        for (const Step &step : steps)
            texts << step.text;
        QCOMPARE(texts.contains(QStringLiteral("Encrypting data...")), encrypt);
        QCOMPARE(steps.last().status, Status::Success);
        QCOMPARE(steps.last().progress, 1.0);
        QCOMPARE(steps.last().text, QStringLiteral("Sync completed successfully"));
        QCOMPARE(sync->status(), Status::Success);

        QVERIFY(!QDir(tempDir()).exists());
        QVERIFY(settings->lastSyncSuccess());
        QVERIFY(settings->lastSyncTime().has_value());
        const auto object = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(object.has_value());
        // The recorded size is that of the uploaded archive in bytes, not of the database file.
        QCOMPARE(settings->lastSyncSize(), object->size());
        // The newest entry comes first in logs(), so first() is the one this run wrote.
        QVERIFY(logs->logs().first().message().startsWith(
            QStringLiteral("Sync completed successfully. Duration: %1s, Size: ")
                .arg(settings->lastSyncDuration())));
        QVERIFY(!logs->logs().first().isError());

        // Back to idle, with no step text, after the delay.
        QVERIFY(waitForIdle());
        QCOMPARE(sync->progress(), 0.0);
        QCOMPARE(sync->currentStep(), QString());
    }

    // Each upload is preceded by a HEAD for the object. On the first run it is missing and a POST
    // creates it; on the second it is found and a PUT replaces it. The second run starts while the
    // status is still Success, which must not block it.
    void secondRunUpdatesTheSameObject()
    {
        QVERIFY(settings->setClientId(QStringLiteral("shop-first-day")));
        QVERIFY(QCoro::waitFor(sync->performSync()));
        QVERIFY(QCoro::waitFor(sync->performSync()));
        QStringList calls;
        // Skips the bucket requests of the cloud test, leaving only those for objects.
        for (const RecordedRequest &request : emulator->requests())
            if (request.path.startsWith(QStringLiteral("/storage/v1/object")))
                calls << request.method + QLatin1Char(' ') + request.path;
        const QString path = QStringLiteral("/storage/v1/object/Korvane/korvane_data_shop-first-day");
        QCOMPARE(calls, (QStringList{QStringLiteral("HEAD ") + path, QStringLiteral("POST ") + path,
                                     QStringLiteral("HEAD ") + path, QStringLiteral("PUT ") + path}));
    }

    // The progress and step columns tell where a run breaks off: the failed state keeps the values
    // of the last step reached. Without a client id the run stops before the first step text,
    // hence 0.0 and an empty string. Only the start of the log message is compared.
    void failureTexts_data()
    {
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
        QVERIFY(QCoro::waitFor(sync->performSync()));
        const auto time = settings->lastSyncTime();
        const qint64 size = settings->lastSyncSize();
        QVERIFY(waitForIdle());
        steps.clear();
        // Drops the requests of the good run, whose POST would otherwise trip the check for
        // head403 below.
        emulator->reset();

        // Each cause breaks a different stage. Names under .invalid are reserved and do not
        // resolve, which stands in for being offline; the last branch removes the id straight from
        // the store, without going through the SettingsService.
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

        // Created after the good run, so the count of one error below covers the failing run
        // alone.
        LogCapture capture(logger);
        QVERIFY(!QCoro::waitFor(sync->performSync()));
        // These are read before the event loop runs again, so the idle timer cannot have cleared
        // them yet.
        QCOMPARE(sync->status(), Status::Failed);
        QCOMPARE(sync->progress(), progress);
        QCOMPARE(sync->currentStep(), step);
        QVERIFY2(logs->logs().first().message().startsWith(logPrefix),
                 qPrintable(logs->logs().first().message()));
        QVERIFY(logs->logs().first().isError());
        QVERIFY(capture.count(DiagnosticLogger::Level::Error, QStringLiteral("Sync failed: ")) == 1);
        // Only the success flag changes; time and size still describe the last good run.
        QCOMPARE(settings->lastSyncSuccess(), false);
        QCOMPARE(settings->lastSyncTime(), time);
        QCOMPARE(settings->lastSyncSize(), size);
        QVERIFY(!QDir(tempDir()).exists());
        // A refused HEAD does not mean that the object is missing. Taking 403 for "not there"
        // would lead on to a POST, so no write request may follow it.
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
        // The coroutine writes to these locals through pointers, so the test has to wait for
        // firstDone before it returns.
        bool firstDone = false;
        bool firstResult = false;
        auto first = runAndRecord(sync.get(), &firstResult, &firstDone);
        // Progress 0.1 is the cloud test, where the stall holds the run. Going on earlier could
        // make the second call at another stage.
        QVERIFY(QTest::qWaitFor([&] { return sync->progress() == 0.1; }, 5000));
        // A refused call must leave no trace: no changed signal, no log entry and no new status.
        const int notifications = steps.size();
        const int entries = logs->logs().size();
        QCOMPARE(QCoro::waitFor(sync->performSync()), false);
        QCOMPARE(steps.size(), notifications);
        QCOMPARE(logs->logs().size(), entries);
        QCOMPARE(sync->status(), Status::Running);
        QVERIFY(QTest::qWaitFor([&] { return firstDone; }, 10000));
        // The refusal must not disturb the run in progress, which still ends well.
        QVERIFY(firstResult);
    }

    void earlierTimerDoesNotResetNewerRun()
    {
        QVERIFY(QCoro::waitFor(sync->performSync()));
        // The next run starts before the first one's return to idle, and is held at its cloud test
        // for longer than that delay.
        emulator->setFault([] {
            EmulatorFault fault;
            fault.method = QStringLiteral("GET");
            fault.pathPrefix = QStringLiteral("/storage/v1/bucket");
            fault.stallMs = 400;
            return fault;
        }());
        // Drops the first run's steps. Its timer is still pending, so a wrong return to Idle would
        // be recorded among the steps of the second run.
        steps.clear();
        QVERIFY(QCoro::waitFor(sync->performSync()));
        // An Idle step counts as a reset only when it comes straight after a Running one. Running,
        // Idle, Running sets the flag; Running, Success, Idle does not, since Success clears
        // running first.
        bool resetMidRun = false;
        bool running = false;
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

    // Takes the upload apart with outside tools, so that a mistake shared by the app's own packing
    // and unpacking code cannot hide. Every value is then compared with the row read directly
    // through SQLite.
    void uploadedPayloadHoldsTheDatabaseRows()
    {
        QVERIFY(QCoro::waitFor(sync->performSync()));
        const auto object = emulator->objectBytes(QStringLiteral("korvane_data_shop-7"));
        QVERIFY(object.has_value());

        // Unpacked by Python's zipfile, decrypted by the OpenSSL command line.
        QTemporaryDir out;
        const QString zipPath = out.path() + QStringLiteral("/payload.zip");
        QFile zip(zipPath);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.write(*object);
        zip.close();
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        QVERIFY(!python.isEmpty() && !openssl.isEmpty());
        QByteArray names;
        QCOMPARE(run(python,
                     {QStringLiteral("-c"),
                      QStringLiteral(
                          "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); z.extractall(sys.argv[2]); "
                          "print(' '.join(z.namelist()))"),
                      zipPath, out.path()},
                     {}, &names),
                 QString());
        // The list is compared in order, so the archive must hold one file per table in the order
        // of tableNames(), and nothing else.
        QStringList expectedNames;
        for (const QString &table : TableData::tableNames())
            expectedNames << table + QStringLiteral(".json");
        QCOMPARE(QString::fromUtf8(names).trimmed().split(QLatin1Char(' ')), expectedNames);

        // Key: SHA-256 of Base64("shop-7").
        const QByteArray key =
            QCryptographicHash::hash(QByteArray("shop-7").toBase64(), QCryptographicHash::Sha256);

        sqlite3 *db = nullptr;
        // Read-only, so the comparison cannot alter the fixture that other tests share. SQLite
        // expects the path in UTF-8.
        QCOMPARE(sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // Collects the IV of each file. All files share one key, and in CTR mode a repeated
        // counter start would repeat the keystream.
        QSet<QByteArray> ivs;
        for (const QString &table : TableData::tableNames()) {
            QFile file(out.path() + QLatin1Char('/') + table + QStringLiteral(".json"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QJsonObject envelope = QJsonDocument::fromJson(file.readAll()).object();
            // QJsonObject returns its keys sorted, so data comes before iv whatever the order in
            // the file.
            QCOMPARE(envelope.keys(), (QStringList{QStringLiteral("data"), QStringLiteral("iv")}));
            const QByteArray iv =
                QByteArray::fromBase64(envelope.value(QStringLiteral("iv")).toString().toLatin1());
            // One AES block, the length that CTR mode needs for its starting counter.
            QCOMPARE(iv.size(), 16);
            ivs.insert(iv);
            QByteArray plain;
            QCOMPARE(run(openssl,
                         {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ctr"),
                          QStringLiteral("-nopad"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()),
                          QStringLiteral("-iv"), QString::fromLatin1(iv.toHex())},
                         QByteArray::fromBase64(envelope.value(QStringLiteral("data")).toString().toLatin1()),
                         &plain),
                     QString());
            // CTR is a stream mode, so openssl leaves the padding in its output and it is taken
            // off here. The last byte tells how many bytes to drop: 13 bytes of JSON padded to 16
            // end in 3, and chopping 3 leaves 13. A full extra block gives 16, so 0 is not valid,
            // and empty output fails the check.
            const int pad = plain.isEmpty() ? 0 : quint8(plain.back());
            QVERIFY(pad >= 1 && pad <= 16);
            plain.chop(pad);
            const QJsonObject document = QJsonDocument::fromJson(plain).object();
            QCOMPARE(document.value(QStringLiteral("table")).toString(), table);
            const QJsonArray records = document.value(QStringLiteral("records")).toArray();
            QCOMPARE(document.value(QStringLiteral("count")).toInteger(), records.size());

            sqlite3_stmt *statement = nullptr;
            // A table name cannot be bound as a parameter, so it is joined into the text; the
            // names come from tableNames(). The length -1 makes SQLite read up to the terminating
            // zero.
            QCOMPARE(sqlite3_prepare_v2(db, ("SELECT * FROM " + table.toUtf8()).constData(), -1, &statement,
                                        nullptr),
                     SQLITE_OK);
            // Rows and records are matched by position, so the export must keep the order that a
            // plain SELECT * gives.
            int row = 0;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // Stops when the database has more rows than the export. The opposite case,
                // surplus records, shows after the loop, where row must equal the record count.
                QVERIFY(row < records.size());
                const QJsonObject record = records.at(row++).toObject();
                // With equal counts and a lookup by name for each column, a missing or an extra
                // field is noticed.
                QCOMPARE(record.size(), sqlite3_column_count(statement));
                for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                    const QJsonValue value =
                        record.value(QString::fromUtf8(sqlite3_column_name(statement, c)));
                    // SQLite types belong to the value and not the column, so the type is asked
                    // for again in every row.
                    switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_NULL:
                        // A missing field would be undefined and not null, so this also proves
                        // that the key was written.
                        QVERIFY(value.isNull());
                        break;
                    case SQLITE_INTEGER:
                        // Read as a 64-bit integer, since a double is exact only up to 2^53.
                        QCOMPARE(value.toInteger(), sqlite3_column_int64(statement, c));
                        break;
                    case SQLITE_FLOAT:
                        QCOMPARE(value.toDouble(), sqlite3_column_double(statement, c));
                        break;
                    case SQLITE_TEXT:
                        // The byte length is passed along, so text with an embedded zero is
                        // compared in full.
                        QCOMPARE(value.toString(), QString::fromUtf8(reinterpret_cast<const char *>(
                                                                         sqlite3_column_text(statement, c)),
                                                                     sqlite3_column_bytes(statement, c)));
                        break;
                    case SQLITE_BLOB: {
                        // A blob is exported as an array of numbers, one for each byte. It is read
                        // as unsigned char so that a byte such as 200 compares as 200 and not as
                        // -56.
                        const QJsonArray bytes = value.toArray();
                        const auto *blob =
                            static_cast<const unsigned char *>(sqlite3_column_blob(statement, c));
                        QCOMPARE(bytes.size(), sqlite3_column_bytes(statement, c));
                        for (int b = 0; b < bytes.size(); ++b)
                            QCOMPARE(bytes.at(b).toInt(), int(blob[b]));
                        break;
                    }
                    }
                }
            }
            // Has to come before sqlite3_close, which refuses to close a connection that still has
            // open statements.
            sqlite3_finalize(statement);
            QCOMPARE(row, records.size());
        }
        sqlite3_close(db);
        // Every file has its own counter start.
        QCOMPARE(ivs.size(), TableData::tableNames().size());
    }
};

KORVANE_TEST_MAIN(TestSyncService)
#include "tst_sync_service.moc"
