#include "emulator_process.h"
#include "inventory_fixture.h"
#include "support/damaged_database.h"
#include "support/test_environment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/stat.h>

class TestKorvaneSync : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString dbPath;

    struct Result {
        int exitCode = -1;
        QString out;
        QString err;
    };

    static Result run(const QStringList &arguments, const EmulatorProcess *cloud = nullptr)
    {
        QProcess process;
        if (cloud) {
            // The same commands, against this test's own storage emulator.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_URL"), cloud->url());
            environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_KEY"), cloud->anonKey());
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral(KORVANE_SYNC_TEST_HOST), arguments);
        } else {
            process.start(QStringLiteral(KORVANE_SYNC_BINARY), arguments);
        }
        Result result;
        if (!process.waitForFinished(120000))
            return result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Python's zipfile reads the archive: entry names in order, then one entry's bytes.
    static QByteArray zipRead(const QString &zip, const QString &script)
    {
        QProcess python;
        python.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); ") + script, zip});
        python.waitForFinished(60000);
        return python.readAllStandardOutput();
    }

private Q_SLOTS:
    void initTestCase()
    {
        dbPath = work.path() + QStringLiteral("/inventory.db");
        InventoryFixture::Options options;
        options.rows = 300;
        QVERIFY(InventoryFixture::create(dbPath, options));
    }

    void helpAndVersion()
    {
        const Result help = run({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains(QStringLiteral("client-id")));
        QVERIFY(help.out.contains(QStringLiteral("export")));
        const Result version = run({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out.trimmed(), QStringLiteral("korvane-sync 1.0.0"));
        const Result unknown = run({QStringLiteral("frobnicate")});
        QVERIFY(unknown.exitCode != 0);
        QVERIFY(unknown.err.contains(QStringLiteral("unknown command")));
    }

    void clientIdIsCheckedStoredAndPrinted()
    {
        const Result none = run({QStringLiteral("client-id")});
        QVERIFY(none.exitCode != 0);
        QVERIFY(none.err.contains(QStringLiteral("no client identifier")));
        const Result bad = run({QStringLiteral("client-id"), QStringLiteral("../escape")});
        QVERIFY(bad.exitCode != 0);
        QVERIFY(!bad.err.isEmpty());
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        const Result read = run({QStringLiteral("client-id")});
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out.trimmed(), QStringLiteral("shop-9"));
    }

    void exportWritesTheArchiveASyncWouldUpload()
    {
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        const QString zip = work.path() + QStringLiteral("/out.zip");
        const Result result = run({QStringLiteral("export"), QStringLiteral("--output"), zip,
                                   QStringLiteral("--database"), dbPath});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err.right(2000)));
        // The size text of the archive: bytes, KB or MB with one decimal.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(B|\\.\\dKB|\\.\\dMB)$"))
                     .match(result.out.trimmed())
                     .hasMatch(),
                 qPrintable(result.out));
        const QStringList names =
            QString::fromUtf8(zipRead(zip, QStringLiteral("print(' '.join(z.namelist()))")))
                .trimmed()
                .split(u' ');
        QCOMPARE(names.size(), 11);
        QCOMPARE(names.first(), QStringLiteral("shops.json"));
        QCOMPARE(names.last(), QStringLiteral("items_categories.json"));
        const QJsonObject envelope =
            QJsonDocument::fromJson(
                zipRead(zip, QStringLiteral("sys.stdout.write(z.read('items.json').decode())")))
                .object();
        QCOMPARE(envelope.keys(), (QStringList{QStringLiteral("data"), QStringLiteral("iv")}));

        // The export leaves no temporary files behind and does not change the stored database choice.
        const QString appDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                               QStringLiteral("/Korvane Cloud Sync");
        QVERIFY(!QDir(appDir + QStringLiteral("/temp")).exists());
        QSettings store;
        store.sync();
        QVERIFY(!store.contains(QStringLiteral("database_path")));
    }

    void exportWithoutEncryptionIsPlainJson()
    {
        const QString zip = work.path() + QStringLiteral("/plain.zip");
        const Result result = run({QStringLiteral("export"), QStringLiteral("--output"), zip,
                                   QStringLiteral("--database"), dbPath, QStringLiteral("--no-encryption")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err.right(2000)));
        const QJsonObject document =
            QJsonDocument::fromJson(
                zipRead(zip, QStringLiteral("sys.stdout.write(z.read('shops.json').decode())")))
                .object();
        QCOMPARE(document.value(QStringLiteral("table")).toString(), QStringLiteral("shops"));
        QVERIFY(document.contains(QStringLiteral("records")));
    }

    void exportFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no output") << QStringList{QStringLiteral("export")} << QStringLiteral("--output");
        QTest::newRow("missing database")
            << QStringList{QStringLiteral("export"), QStringLiteral("--output"), QStringLiteral("x.zip"),
                           QStringLiteral("--database"), QStringLiteral("/nonexistent/inventory.db")}
            << QStringLiteral("cannot open the inventory database");
        QTest::newRow("bad client id")
            << QStringList{QStringLiteral("export"), QStringLiteral("--output"), QStringLiteral("x.zip"),
                           QStringLiteral("--client-id"), QStringLiteral("a/b")}
            << QStringLiteral("client identifier");
    }

    void exportFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Result result = run(arguments);
        QVERIFY(result.exitCode > 0);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }

    // A database that cannot be read fails the run before anything is uploaded, with SQLite's
    // reason (and the table, when one table is what cannot be read); the installation's cloud copy
    // stays as the last good run left it.
    void unreadableDatabaseFailsAndKeepsTheCloudCopy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("text file") << "text"
                                   << "file is not a database";
        QTest::newRow("truncated file") << "truncated"
                                        << "database disk image is malformed";
        QTest::newRow("missing file") << "missing"
                                      << "Database file not found: ";
        QTest::newRow("directory") << "directory"
                                   << "Database file not found: ";
        QTest::newRow("FIFO") << "fifo"
                              << "Database file not found: ";
        QTest::newRow("/dev/zero") << "zero"
                                   << "Database file not found: /dev/zero";
        QTest::newRow("locked by another process") << "locked"
                                                   << "database is locked";
        QTest::newRow("damaged table") << "damaged"
                                       << "Failed to query table items: database disk image is malformed";
    }
    void unreadableDatabaseFailsAndKeepsTheCloudCopy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-5")}).exitCode, 0);
        const auto storeDatabasePath = [](const QString &path) {
            QSettings store;
            store.setValue(QStringLiteral("database_path"), path);
            store.sync();
        };
        storeDatabasePath(dbPath);
        const Result first = run({QStringLiteral("sync")}, &cloud);
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        const std::optional<QByteArray> before = cloud.objectBytes(QStringLiteral("korvane_data_shop-5"));
        QVERIFY(before.has_value());
        cloud.reset();

        QTemporaryDir folder;
        QString path = folder.filePath(QStringLiteral("inventory.db"));
        sqlite3 *holder = nullptr;
        const auto copyOfTheInventory = [&] {
            QFile::remove(path);
            QVERIFY(QFile::copy(dbPath, path));
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        };
        if (kind == QLatin1String("text")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("item;price\nmilk;1.20\n");
        } else if (kind == QLatin1String("truncated")) {
            QFile source(dbPath);
            QVERIFY(source.open(QIODevice::ReadOnly));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(source.read(4096 * 3));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("zero")) {
            path = QStringLiteral("/dev/zero");
        } else if (kind == QLatin1String("locked")) {
            copyOfTheInventory();
            // Another program writing: its exclusive lock keeps every reader out.
            QCOMPARE(
                sqlite3_open_v2(QFile::encodeName(path).constData(), &holder, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
            QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else if (kind == QLatin1String("damaged")) {
            copyOfTheInventory();
            QVERIFY(damaged_database::breakTable(path, QStringLiteral("items")));
        }
        storeDatabasePath(path);

        const Result result = run({QStringLiteral("sync")}, &cloud);
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
        storeDatabasePath(dbPath);
        QCOMPARE(result.exitCode, 1);
        // The last line is the run's own report (development builds print diagnostics before it).
        const QString report = result.err.trimmed().split(QLatin1Char('\n')).last();
        QVERIFY2(report.startsWith(QStringLiteral("Sync failed: Exception: ")), qPrintable(result.err));
        QVERIFY2(report.contains(reason), qPrintable(report));
        QVERIFY2(!result.out.contains(QStringLiteral("Sync completed successfully")), qPrintable(result.out));
        QCOMPARE(cloud.objectBytes(QStringLiteral("korvane_data_shop-5")), before);
        for (const RecordedRequest &request : cloud.requests())
            QVERIFY2(request.method != QLatin1String("POST") && request.method != QLatin1String("PUT"),
                     qPrintable(request.method + QLatin1Char(' ') + request.path));
    }

    void syncWithoutClientIdFailsWithTheLogMessage()
    {
        QSettings store;
        store.remove(QStringLiteral("client_id"));
        store.sync();
        const Result result = run({QStringLiteral("sync")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(
                     QStringLiteral("Sync failed: Exception: This installation has no client identifier")),
                 qPrintable(result.err));
    }
};

KORVANE_TEST_MAIN(TestKorvaneSync)
#include "tst_korvane_sync.moc"
