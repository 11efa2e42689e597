/*
 * Runs DatabaseService against real SQLite files made for the test at hand, and checks the
 * connection state, the stored path, the log records, the extracted rows and the bytes left on
 * disk. Most tests follow one path: build a file, hash or count it with separate helpers, drive
 * the service through awaited tasks, then compare. The settings object and the temporary folder
 * are shared by the helpers and set up anew around every test run, while services are locals that
 * end before the settings do. Log captures start after the setup steps whose messages would
 * otherwise be counted, and hashes are compared once the service is gone, so that closing a
 * connection is covered too.
 */
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "config/app_config.h"
#include "database/database_service.h"
#include "store/settings_service.h"
#include "support/file_hash.h"
#include "support/log_capture.h"
#include "support/row_count.h"
#include "support/test_environment.h"

#include "inventory_fixture.h"
#include "support/await.h"
#include "support/damaged_database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

// The diagnostic levels the service writes at.
namespace Level {
constexpr QtMsgType Info = QtInfoMsg;
constexpr QtMsgType Warning = QtWarningMsg;
// Qt has no level called error. The critical level is the closest one that does not end the
// process, as the fatal level would.
constexpr QtMsgType Error = QtCriticalMsg;
} // namespace Level

namespace {

// Opens a second connection of the test's own, so that it can write while the service under test
// does not. The caller owns the handle and must close it. A missing file is created, but a missing
// folder makes the open fail and gives null.
sqlite3 *openWritable(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed to
        // free its memory. Closing a null handle does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Runs one or several statements separated by semicolons and stops at the first failure. The error
// text stays on the connection, so a caller who wants it must read it before closing.
bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// How many of this process's file descriptors point at `path` (Linux).
int openDescriptors(const QString &path)
{
    // The links under /proc hold resolved paths, so the path is resolved in the same way before
    // comparing. This needs the file to exist, as a missing file resolves to an empty string.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The System filter adds entries that do not lead to regular files, such as sockets, pipes and
    // dangling links. They are listed but do not match the target.
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            ++count;
    return count;
}

// The text of the KorvaneError the task ends with.
QString errorOf(QCoro::Task<TableRows> task)
{
    return awaitedError(std::move(task)).value_or(QStringLiteral("(no error)"));
}

// Keeps the order of the tables, so comparing the result with TableData::tableNames() checks the
// order and the number of tables as well as their names.
QStringList namesOf(const TableData &data)
{
    QStringList names;
    for (const TableRows &table : data.tables)
        names.append(table.name());
    return names;
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function, and again for every row of
// its data function, so no row sees the files or settings of another. A failing QVERIFY or
// QCOMPARE only returns from the function it stands in, which matters wherever something must be
// undone before a check.
class TestDatabaseService : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsService> settings;
    // Owns the folder that path() and fixture() write into. Resetting it deletes the folder with
    // its content.
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString &name) const { return dir->filePath(name); }

    // Creates an inventory file in the temporary folder and returns its full path. The name may
    // contain a subfolder, which the caller creates first. A failure ends the whole run through
    // qFatal, because the checking macros return without a value and cannot be used in a function
    // that returns a string.
    QString fixture(const QString &name, qint64 rows, const QStringList &omit = {}, bool wal = false)
    {
        InventoryFixture::Options options;
        options.rows = rows;
        options.omit = omit;
        options.wal = wal;
        QString error;
        const QString file = path(name);
        if (!InventoryFixture::create(file, options, &error))
            qFatal("fixture: %s", qPrintable(error));
        return file;
    }

    // The service works on the shared settings object, which is how tests see the path it stores.
    // It must therefore be destroyed before cleanup() resets the settings, and locals in the test
    // functions ensure that.
    std::unique_ptr<DatabaseService> service()
    {
        return std::make_unique<DatabaseService>(*settings, AppConfig::platformDefaultDatabasePath());
    }

    // Builds the path by hand instead of asking AppConfig, so a test can compare the two. With
    // XDG_DATA_HOME set to /tmp/x the result is /tmp/x/Korvane/Korvane/_korvane.db.
    static QString expectedDefaultPath()
    {
        // The hermetic environment sets XDG_DATA_HOME; the organisation and application names
        // are "Korvane" and "Korvane Cloud Sync", so the parent of the data folder is .../Korvane.
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Korvane/Korvane/_korvane.db");
    }

private Q_SLOTS:
    // The persistent store is emptied and flushed before the settings object is built, so a path
    // saved by an earlier test cannot reach it.
    void init()
    {
        QSettings store;
        store.clear();
        store.sync();
        settings = std::make_unique<SettingsService>();
        awaited(settings->initialize());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The default path lies outside the temporary folder and has to be removed by name. A file
        // left there would make tests that expect no default database connect to it.
        QFile::remove(expectedDefaultPath());
    }

    // Runs after a failed test as well, so the file at the default path is gone even if the test
    // stopped half way.
    void cleanup()
    {
        QFile::remove(expectedDefaultPath());
        dir.reset();
        settings.reset();
    }

    void startUsesDefaultPathWhenNoneIsStored_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("no file at the default path") << false;
        QTest::newRow("inventory at the default path") << true;
    }

    // Without a stored path, initialize() stores the default path whether or not a file is there.
    // The file only decides between being connected with an info record and being disconnected
    // with a warning.
    void startUsesDefaultPathWhenNoneIsStored()
    {
        QFETCH(bool, fileExists);
        const QString expected = expectedDefaultPath();
        // Checked first, because the rest of the test puts its file at the expected path and would
        // prove nothing if the service looked elsewhere.
        QCOMPARE(AppConfig::platformDefaultDatabasePath(), expected);
        if (fileExists) {
            // SQLite creates a missing file but not the folders above it.
            QVERIFY(QDir().mkpath(QFileInfo(expected).path()));
            InventoryFixture::Options options;
            options.rows = 50;
            QVERIFY(InventoryFixture::create(expected, options));
        }
        // Started before the service exists, so that everything logged during startup is seen.
        LogCapture capture;
        auto database = service();
        awaited(database->initialize());

        QCOMPARE(settings->databasePath().value_or(QString()), expected);
        QCOMPARE(database->isConnected(), fileExists);
        if (fileExists)
            QCOMPARE(capture.count(Level::Info, QStringLiteral("Connected to database: ") + expected), 1);
        else
            QCOMPARE(capture.count(Level::Warning, QStringLiteral("Database file not found: ") + expected),
                     1);
    }

    // init() has removed any file at the default path, so being connected here can only come from
    // the stored path.
    void startUsesStoredPath()
    {
        const QString file = fixture(QStringLiteral("stored.db"), 40);
        settings->setDatabasePath(file);
        auto database = service();
        awaited(database->initialize());
        QVERIFY(database->isConnected());
        QCOMPARE(settings->databasePath().value_or(QString()), file);
    }

    void validFileConnects()
    {
        const QString file = fixture(QStringLiteral("valid.db"), 40);
        auto database = service();
        // The spy must be attached before connecting. The single signal expected below is the
        // change from disconnected to connected.
        QSignalSpy changed(database.get(), &DatabaseService::isConnectedChanged);
        LogCapture capture;
        QVERIFY(awaited(database->connectToDatabase(file)));
        QVERIFY(database->isConnected());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings->databasePath().value_or(QString()), file);
        // Comparing the whole list, not just counting one message, also proves that a successful
        // connection logs nothing else.
        QCOMPARE(capture.records(), QList<LogCapture::Record>(
                                        {{Level::Info, QStringLiteral("Connected to database: ") + file}}));
        QVERIFY(awaited(database->testConnection()));
    }

    void missingFileOrDirectoryKeepsPreviousPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << QStringLiteral("missing.db");
        QTest::newRow("directory") << QStringLiteral("folder.db");
        QTest::newRow("empty path") << QString();
    }

    // A failed attempt drops the connected state but leaves the last working path in the settings.
    // The path that failed appears only in the warning.
    void missingFileOrDirectoryKeepsPreviousPath()
    {
        QFETCH(QString, name);
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("folder.db")));
        const QString valid = fixture(QStringLiteral("valid.db"), 40);
        // An empty name has to stay empty. path() would join it to the temporary folder, and the
        // row would then test a folder instead of an empty path.
        const QString target = name.isEmpty() ? QString() : path(name);
        auto database = service();
        // Connecting to a good file first gives the settings a path worth keeping and makes the
        // later loss of the connected state visible.
        QVERIFY(awaited(database->connectToDatabase(valid)));

        // Begins after the first connection, so its info record is not part of the list compared
        // below.
        LogCapture capture;
        QVERIFY(!awaited(database->connectToDatabase(target)));
        QVERIFY(!database->isConnected());
        QCOMPARE(settings->databasePath().value_or(QString()), valid);
        QCOMPARE(capture.records(),
                 QList<LogCapture::Record>(
                     {{Level::Warning, QStringLiteral("Database file not found: ") + target}}));
        QVERIFY(!awaited(database->testConnection()));
    }

    void fileThatIsNotADatabaseFailsAtConnect_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("keepBytes"); // of a real database; -1: use `content`
        QTest::addColumn<QString>("sqliteMessage");
        // The two rows with their own content lack the signature at the start of an SQLite file,
        // so SQLite rejects them as no database at all.
        QTest::newRow("text file") << QByteArray("item;price\nmilk;1.20\n") << qint64(-1)
                                   << QStringLiteral("file is not a database");
        QTest::newRow("random bytes")
            << QByteArray(8192, '\x5a') << qint64(-1) << QStringLiteral("file is not a database");
        // The header of an SQLite file is exactly 100 bytes long. The signature is therefore
        // intact and the file passes for a database, but the first page is incomplete, which gives
        // the other message.
        QTest::newRow("header only") << QByteArray() << qint64(100)
                                     << QStringLiteral("database disk image is malformed");
        // Keeps 12288 bytes of a larger database. The start is valid while later pages are gone,
        // so the damage is found only by a check that goes beyond the signature.
        QTest::newRow("cut after some pages")
            << QByteArray() << qint64(4096 * 3) << QStringLiteral("database disk image is malformed");
    }

    // A file that exists but cannot be read as a database must be refused when connecting, not at
    // the first query. SQLite's own message is passed on as the reason.
    void fileThatIsNotADatabaseFailsAtConnect()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, keepBytes);
        QFETCH(QString, sqliteMessage);
        const QString valid = fixture(QStringLiteral("valid.db"), 40);
        const QString broken = path(QStringLiteral("broken.db"));
        if (keepBytes >= 0) {
            // The source has 2000 rows so that it is longer than the largest cut. The size check
            // below fails if the file was too short to supply the bytes asked for.
            const QString whole = fixture(QStringLiteral("whole.db"), 2000);
            QFile source(whole);
            QVERIFY(source.open(QIODevice::ReadOnly));
            content = source.read(keepBytes);
            QCOMPARE(content.size(), keepBytes);
        }
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out Qt's buffer. Hashing earlier could read a file that is still
        // incomplete.
        file.close();
        const QByteArray before = fileSha256(broken);

        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(valid)));
        LogCapture capture;
        QVERIFY(!awaited(database->connectToDatabase(broken)));
        QVERIFY(!database->isConnected());
        QCOMPARE(settings->databasePath().value_or(QString()), valid);
        QCOMPARE(capture.records(),
                 QList<LogCapture::Record>(
                     {{Level::Error, QStringLiteral("Failed to connect to database: ") + sqliteMessage}}));
        // The service goes first, so the hash also covers anything that closing a connection might
        // do to the file.
        database.reset();
        QCOMPARE(fileSha256(broken), before);
    }

    // The inventory program died in a transaction: only a writer can roll it back. The file and
    // its journal stay as they are, and the reason says what to do instead of SQLite's "attempt
    // to write a readonly database".
    void unfinishedTransactionIsExplainedAtConnect()
    {
        const QString target = path(QStringLiteral("crashed.db"));
        QVERIFY(
            damaged_database::leaveUnfinishedTransaction(fixture(QStringLiteral("whole.db"), 300), target));
        const QByteArray before = fileSha256(target);
        // Both files matter: the journal holds the pages needed to undo the unfinished
        // transaction, so losing or changing it would make recovery by the inventory program
        // impossible.
        const QByteArray journalBefore = fileSha256(target + QStringLiteral("-journal"));

        auto database = service();
        LogCapture capture;
        QVERIFY(!awaited(database->connectToDatabase(target)));
        // The message names the journal by its resolved path, so the expected text resolves the
        // path too. The two differ when the temporary folder is reached through a link.
        const QString expected =
            QStringLiteral("the inventory program left a transaction unfinished in it (") +
            QFileInfo(target).canonicalFilePath() +
            QStringLiteral("-journal), which only a program that may write the database "
                           "can finish: open the database once in the shop's Korvane "
                           "program, then try again");
        QCOMPARE(capture.records(),
                 QList<LogCapture::Record>(
                     {{Level::Error, QStringLiteral("Failed to connect to database: ") + expected}}));
        database.reset();
        QCOMPARE(fileSha256(target), before);
        QCOMPARE(fileSha256(target + QStringLiteral("-journal")), journalBefore);
    }

    // A table that cannot be queried costs only its own rows. The extraction goes on, and the
    // table still appears in the result, empty and in its usual place.
    void missingTableGivesEmptyListAndKeepsOthers()
    {
        const QString file = fixture(QStringLiteral("no-partners.db"), 3000, {QStringLiteral("partners")});
        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(file)));
        LogCapture capture;
        const TableData data = awaited(database->extractAllData());

        QCOMPARE(namesOf(data), TableData::tableNames());
        for (const TableRows &table : data.tables) {
            if (table.name() == QStringLiteral("partners"))
                QCOMPARE(table.rowCount(), 0);
            else
                QCOMPARE(table.rowCount(), countRows(file, table.name()));
        }
        // The expected log follows the table order. The missing table adds two records, an error
        // and then an info with 0 records, while the others add one. Its count is written as 0
        // because there is no table to count.
        QList<LogCapture::Record> expected;
        for (const QString &name : TableData::tableNames()) {
            if (name == QStringLiteral("partners"))
                expected.append({Level::Error,
                                 QStringLiteral("Failed to query table partners: no such table: partners")});
            expected.append(
                {Level::Info, QStringLiteral("Extracted %1 records from %2")
                                  .arg(name == QStringLiteral("partners") ? 0 : countRows(file, name))
                                  .arg(name)});
        }
        QCOMPARE(capture.records(), expected);

        // Cleared so that the error logged by the full extraction is not counted again for the
        // single read.
        capture.clear();
        // Reading one table behaves the same way: a failed query gives no rows and one error
        // record, and the connection stays up. Only a service that is not connected makes this
        // call end with an error.
        const TableRows single = awaited(database->getTableData(QStringLiteral("partners")));
        QCOMPARE(single.rowCount(), 0);
        QCOMPARE(capture.count(Level::Error, QStringLiteral("Failed to query table partners: ")), 1);
        QVERIFY(database->isConnected());
    }

    // A table name reaches SQL as an identifier, so it must be wrapped in double quotes with inner
    // quotes doubled. One name holding a quote must work, and one that would end the identifier
    // early must be taken as a whole.
    void tableNameIsQuoted()
    {
        const QString file = fixture(QStringLiteral("quoted.db"), 200);
        {
            sqlite3 *db = openWritable(file);
            QVERIFY(db);
            // Within a quoted SQL identifier two double quotes stand for one, so this creates a
            // table named we"ird with two rows.
            QVERIFY(exec(db, "CREATE TABLE \"we\"\"ird\" (x); INSERT INTO \"we\"\"ird\" VALUES (7), (8);"));
            sqlite3_close(db);
        }
        const qint64 items = countRows(file, QStringLiteral("items"));
        // Hashed after the extra table has been added, so any later difference comes from the
        // service.
        const QByteArray before = fileSha256(file);
        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(file)));

        const TableRows weird = awaited(database->getTableData(QStringLiteral("we\"ird")));
        QCOMPARE(weird.rowCount(), 2);
        LogCapture capture;
        // With plain quoting the text would close the name after items and go on to a DROP
        // statement. With the inner quote doubled it is one long name of a table that does not
        // exist.
        const TableRows injected =
            awaited(database->getTableData(QStringLiteral("items\"; DROP TABLE items; --")));
        QCOMPARE(injected.rowCount(), 0);
        QCOMPARE(capture.count(Level::Error,
                               QStringLiteral("Failed to query table items\"; DROP TABLE items; --: ")),
                 1);
        database.reset();
        QCOMPARE(countRows(file, QStringLiteral("items")), items);
        QCOMPARE(fileSha256(file), before);
    }

    // The two reads differ when there is no connection. A single table ends with an error, while
    // the full extraction turns that error into one warning per table and still returns every
    // table, empty.
    void notConnected()
    {
        auto database = service();
        QCOMPARE(errorOf(database->getTableData(QStringLiteral("items"))),
                 QStringLiteral("Database not connected"));

        LogCapture capture;
        const TableData data = awaited(database->extractAllData());
        QCOMPARE(namesOf(data), TableData::tableNames());
        QCOMPARE(data.totalRows(), 0);
        QList<LogCapture::Record> expected;
        for (const QString &name : TableData::tableNames())
            expected.append({Level::Warning, QStringLiteral("Failed to extract data from ") + name +
                                                 QStringLiteral(": Database not connected")});
        QCOMPARE(capture.records(), expected);
    }

    void notConnectedAfterFailedOpenStillThrows()
    {
        const QString valid = fixture(QStringLiteral("valid.db"), 40);
        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(valid)));
        // This failure alone changes the state. It is the reason the reads below must be refused
        // although a valid file was opened before.
        QVERIFY(!awaited(database->connectToDatabase(path(QStringLiteral("missing.db")))));
        // The earlier connection is still open, but the state decides.
        QCOMPARE(errorOf(database->getTableData(QStringLiteral("items"))),
                 QStringLiteral("Database not connected"));
        QCOMPARE(awaited(database->extractAllData()).totalRows(), 0);
    }

    // Testing without a connection is an ordinary question with the answer false: it changes no
    // state, sends no signal and writes no log record.
    void testConnectionWhenNotConnected()
    {
        auto database = service();
        LogCapture capture;
        QSignalSpy changed(database.get(), &DatabaseService::isConnectedChanged);
        QVERIFY(!awaited(database->testConnection()));
        QVERIFY(!database->isConnected());
        QCOMPARE(changed.count(), 0);
        QVERIFY(capture.records().isEmpty());
    }

    // Unlike a failed connectToDatabase(), which keeps the earlier path, a reset stores the
    // default path even when no file is there, and ends disconnected.
    void resetToDefaultWithoutFile()
    {
        const QString valid = fixture(QStringLiteral("valid.db"), 40);
        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(valid)));
        LogCapture capture;
        awaited(database->resetToDefault());
        QCOMPARE(settings->databasePath().value_or(QString()), expectedDefaultPath());
        QVERIFY(!database->isConnected());
        QCOMPARE(capture.records(),
                 QList<LogCapture::Record>({{Level::Warning, QStringLiteral("Database file not found: ") +
                                                                 expectedDefaultPath()}}));
    }

    void resetToDefaultWithFile()
    {
        const QString expected = expectedDefaultPath();
        QVERIFY(QDir().mkpath(QFileInfo(expected).path()));
        InventoryFixture::Options options;
        options.rows = 30;
        QVERIFY(InventoryFixture::create(expected, options));
        // This file is never created, so ending up connected shows that the reset ignored the
        // stored path and opened the default one.
        settings->setDatabasePath(path(QStringLiteral("elsewhere.db")));
        auto database = service();
        awaited(database->resetToDefault());
        QVERIFY(database->isConnected());
        QCOMPARE(settings->databasePath().value_or(QString()), expected);
    }

    void fileIsNeverChanged_data()
    {
        QTest::addColumn<bool>("wal");
        QTest::addColumn<bool>("pendingWal"); // committed rows still only in the -wal file
        QTest::newRow("rollback journal") << false << false;
        QTest::newRow("wal") << true << false;
        QTest::newRow("wal with rows not yet checkpointed") << true << true;
    }

    // Goes through connecting, testing, extracting and reading a single table, then compares the
    // files byte for byte. The service reads a database that belongs to another program, so even a
    // checkpoint would count as a change.
    void fileIsNeverChanged()
    {
        QFETCH(bool, wal);
        QFETCH(bool, pendingWal);
        const QString file = fixture(QStringLiteral("inventory.db"), 5000, {}, wal);
        const QString walFile = file + QStringLiteral("-wal");
        // Counted before the extra rows are added. The pending row expects this number plus 25,
        // which shows that rows found only in the -wal file are read as well.
        const qint64 logsBefore = countRows(file, QStringLiteral("action_logs"));
        if (pendingWal) {
            sqlite3 *db = openWritable(file);
            QVERIFY(db);
            // Leave the commit in the -wal file only, as a running inventory program would.
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            // This stops checkpoints at commit, and the setting above stops the one at closing.
            // Without both, the new rows could be moved into the main file.
            QVERIFY(exec(db, "PRAGMA wal_autocheckpoint=0"));
            QVERIFY(exec(db, "BEGIN"));
            QVERIFY(InventoryFixture::insertRows(db, QStringLiteral("action_logs"), 25, 9));
            QVERIFY(exec(db, "COMMIT"));
            sqlite3_close(db);
            // Confirms the starting point. With an empty -wal file the row would pass without
            // testing pending rows.
            QVERIFY(QFileInfo(walFile).size() > 0);
        }
        const QByteArray before = fileSha256(file);
        const QByteArray walBefore = fileSha256(walFile);

        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(file)));
        QVERIFY(awaited(database->testConnection()));
        const TableData data = awaited(database->extractAllData());
        // A reader that saw only the main file would come out 25 rows short in the pending case.
        QCOMPARE(data.find(QStringLiteral("action_logs"))->rowCount(), logsBefore + (pendingWal ? 25 : 0));
        QVERIFY(awaited(database->getTableData(QStringLiteral("items"))).rowCount() > 0);
        database.reset(); // closes the connection

        QCOMPARE(fileSha256(file), before);
        if (pendingWal)
            QCOMPARE(fileSha256(walFile), walBefore);
        // A rollback journal would be the trace of a write transaction.
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
    }

    void walFilesThatCannotBeCreatedAreReported_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("-wal path taken by a folder") << false;
        QTest::newRow("read-only folder") << true;
    }

    // Reading a WAL database normally needs its side files next to it. Both rows prevent their
    // creation, and the service must report this when connecting, with a reason that mentions WAL
    // mode.
    void walFilesThatCannotBeCreatedAreReported()
    {
        QFETCH(bool, readOnlyFolder);
        if (readOnlyFolder && geteuid() == 0)
            QSKIP("folder permissions do not bind the superuser");
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("shop")));
        const QString file = fixture(QStringLiteral("shop/inventory.db"), 300, {}, true);
        // The side file has to be absent at the start, since the test is about creating it, and
        // the folder made below needs the name to be free.
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
        const QByteArray before = fileSha256(file);
        const QString folder = QFileInfo(file).path();
        if (readOnlyFolder)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        else
            QVERIFY(QDir(folder).mkdir(QStringLiteral("inventory.db-wal")));

        auto database = service();
        LogCapture capture;
        // The result is only stored here. A check at this point could leave the function before
        // the permissions are restored, and the temporary folder could then not be deleted.
        const bool connected = awaited(database->connectToDatabase(file));
        database.reset();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!connected);
        const QList<LogCapture::Record> records = capture.records();
        // Checked before the list is indexed, as reading the first element of an empty list is not
        // allowed.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].first, Level::Error);
        QVERIFY2(records[0].second.startsWith(QStringLiteral("Failed to connect to database: ")),
                 qPrintable(records[0].second));
        QVERIFY2(records[0].second.contains(QStringLiteral("WAL mode")), qPrintable(records[0].second));
        QCOMPARE(fileSha256(file), before);
    }

    // The eleven tables are one moment of the database: a sale committed between two tables of an
    // extraction (its operation in a table already read, its log entry in one still to come) is
    // in neither, and is in the file afterwards. In WAL mode the reader never holds a writer
    // back, so the sale commits at once, without any busy timeout.
    void extractionIsOneSnapshotWhileTheInventoryIsWritten()
    {
        const QString file = fixture(QStringLiteral("busy.db"), 3000, {}, true);
        const qint64 operations0 = countRows(file, QStringLiteral("operations"));
        const qint64 logs0 = countRows(file, QStringLiteral("action_logs"));
        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(file)));
        QStringList tables;
        // Starts as a failure text, so the test fails if the hook does not run for the operations
        // table. A successful commit replaces it with an empty string.
        QString writeError = QStringLiteral("no sale was written");
        // The hook lets the test act at a known point inside the extraction. It also records the
        // table names, which are later compared with the full list in order.
        database->setTableReadHook([&](const QString &table) {
            tables << table;
            if (table != QStringLiteral("operations"))
                return;
            sqlite3 *db = openWritable(file);
            // With no waiting time, any lock held by the extraction makes the write fail at once
            // instead of being hidden by a delay.
            sqlite3_busy_timeout(db, 0);
            // The chain stops at the first failing step, so the error text read next belongs to
            // that step. It must be read before closing, which also rolls back a transaction left
            // open.
            const bool ok = exec(db, "BEGIN IMMEDIATE") &&
                            InventoryFixture::insertRows(db, QStringLiteral("operations"), 3, 5) &&
                            InventoryFixture::insertRows(db, QStringLiteral("action_logs"), 3, 5) &&
                            exec(db, "COMMIT");
            writeError = ok ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_close(db);
        });
        const TableData data = awaited(database->extractAllData());
        QVERIFY2(writeError.isEmpty(), qPrintable(writeError));
        QCOMPARE(tables, TableData::tableNames());
        QCOMPARE(data.find(QStringLiteral("operations"))->rowCount(), operations0);
        QCOMPARE(data.find(QStringLiteral("action_logs"))->rowCount(), logs0);
        // These counts prove that the sale was really committed. Without them, the unchanged
        // numbers above could simply mean that nothing was written.
        QCOMPARE(countRows(file, QStringLiteral("operations")), operations0 + 3);
        QCOMPARE(countRows(file, QStringLiteral("action_logs")), logs0 + 3);
    }

    // A sync reads the connected file; without one, it learns why there is none.
    void snapshotSourceNamesWhyThereIsNone()
    {
        const QString valid = fixture(QStringLiteral("valid.db"), 40);
        const QString text = path(QStringLiteral("notes.db"));
        QFile notes(text);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("item;price\nmilk;1.20\n");
        notes.close();
        auto database = service();
        // snapshotSource() returns directly instead of through a task, so an ordinary try block
        // catches its error. The fallback text makes a missing error show up as a readable
        // mismatch.
        const auto sourceError = [&] {
            try {
                database->snapshotSource();
            } catch (const KorvaneError &error) {
                return error.text();
            }
            return QStringLiteral("<no error>");
        };
        QCOMPARE(sourceError(),
                 QStringLiteral("Exception: Database not connected: no database has been opened"));
        QVERIFY(awaited(database->connectToDatabase(valid)));
        // The source is given as a resolved path, while the settings keep the path as it was
        // passed in.
        QCOMPARE(database->snapshotSource(), QFileInfo(valid).canonicalFilePath());
        QVERIFY(!awaited(database->connectToDatabase(text)));
        QCOMPARE(sourceError(),
                 QStringLiteral("Exception: Database not connected: %1: file is not a database").arg(text));
        // The reason follows the latest attempt: the missing file replaces the message about the
        // text file, and the earlier success no longer counts.
        QVERIFY(!awaited(database->connectToDatabase(path(QStringLiteral("gone.db")))));
        QCOMPARE(sourceError(),
                 QStringLiteral("Exception: Database not connected: Database file not found: %1")
                     .arg(path(QStringLiteral("gone.db"))));
    }

    // Writes one value per row, straight through SQLite, and reads them back in the same order.
    // Type and content must both survive, with no conversion between integer, real, text, blob and
    // null.
    void valuesKeepTheirStorageClass()
    {
        const QString file = path(QStringLiteral("values.db"));
        const std::int64_t intMin = std::numeric_limits<std::int64_t>::min();
        const std::int64_t intMax = std::numeric_limits<std::int64_t>::max();
        // The values sit on both sides of the limits of 8, 16, 32 and 64 bit integers. The last
        // one is 2^53 + 1, which a double cannot hold: passing through one would give
        // 9007199254740992.
        const QList<std::int64_t> integers = {0,
                                              1,
                                              -1,
                                              127,
                                              128,
                                              -128,
                                              -129,
                                              32767,
                                              32768,
                                              -32769,
                                              65535,
                                              2147483647,
                                              2147483648LL,
                                              -2147483648LL,
                                              -2147483649LL,
                                              intMax,
                                              intMin,
                                              9007199254740993LL};
        // 3.0 must remain a real although it is a whole number, -0.0 must keep its sign, and
        // 5e-324 is the smallest positive double.
        const QList<double> reals = {3.0, 1e-7, 1e21, 0.1, -0.0, 1e300, 5e-324, -2.5};
        // Covers text that careless handling would change: a zero byte in the middle, bytes that
        // are not valid UTF-8, and an encoded surrogate. The lengths 255 and 256 lie on either
        // side of what one byte can count. The text with the zero byte needs its length of 10
        // spelled out, or it would end after three bytes.
        const QList<QByteArray> texts = {QByteArray(""),
                                         QByteArray("plain"),
                                         QByteArray("caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80"),
                                         QByteArray("quote \" and ' here"),
                                         QByteArray("back\\slash"),
                                         QByteArray("line\nbreak\r\n"),
                                         QByteArray("nul\0inside", 10),
                                         QByteArray("bad \xff\xfe\x80 bytes"),
                                         QByteArray("surrogate \xed\xa0\x80"),
                                         QByteArray(255, 'x'),
                                         QByteArray(256, 'y'),
                                         QByteArray(70000, 'z')};
        const QList<QByteArray> blobs = {QByteArray(), QByteArray("\x00\x01\xff", 3), QByteArray(255, '\x01'),
                                         QByteArray(256, '\x02'), QByteArray(5000, '\xab')};
        {
            sqlite3 *db = openWritable(file);
            QVERIFY(db);
            // A column without a declared type keeps every value as it was bound.
            QVERIFY(exec(db, "CREATE TABLE items (id INTEGER PRIMARY KEY, v)"));
            sqlite3_stmt *insert = nullptr;
            QCOMPARE(sqlite3_prepare_v2(db, "INSERT INTO items (v) VALUES (?)", -1, &insert, nullptr),
                     SQLITE_OK);
            // Resetting makes the statement ready for another run but keeps its bound value, which
            // the next bind replaces.
            const auto run = [&] {
                QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
                sqlite3_reset(insert);
            };
            for (std::int64_t value : integers) {
                sqlite3_bind_int64(insert, 1, value);
                run();
            }
            for (double value : reals) {
                sqlite3_bind_double(insert, 1, value);
                run();
            }
            for (const QByteArray &value : texts) {
                // The explicit size carries zero bytes into the database, and SQLITE_TRANSIENT
                // makes SQLite take its own copy of the data.
                sqlite3_bind_text(insert, 1, value.constData(), int(value.size()), SQLITE_TRANSIENT);
                run();
            }
            for (const QByteArray &value : blobs) {
                // Binding a null pointer stores NULL instead of an empty blob. The address of a
                // static byte keeps the value a blob of length 0.
                static const char empty = 0;
                sqlite3_bind_blob(insert, 1, value.isEmpty() ? &empty : value.constData(), int(value.size()),
                                  SQLITE_TRANSIENT);
                run();
            }
            sqlite3_bind_null(insert, 1);
            run();
            sqlite3_finalize(insert);
            sqlite3_close(db);
        }

        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(file)));
        // This file has only the items table. The others fail to query and come back empty, which
        // does not disturb the one tested here.
        const TableData data = awaited(database->extractAllData());
        const TableRows *items = data.find(QStringLiteral("items"));
        QVERIFY(items);
        QCOMPARE(items->columns(), QStringList({QStringLiteral("id"), QStringLiteral("v")}));
        // 18 integers, 8 reals, 12 texts, 5 blobs and the final NULL make 44 rows.
        QCOMPARE(items->rowCount(), integers.size() + reals.size() + texts.size() + blobs.size() + 1);

        TableRows::Cursor cursor = items->cursor();
        std::vector<SqlValue> row;
        qint64 id = 0;
        // Moves to the next row and returns its value. SQLite numbered the rows from 1, so
        // comparing the id with a running counter finds a lost, repeated or reordered row. The
        // reference points into the shared row buffer and is valid only until the next call. The
        // function cannot return without a value, so a bad row ends the run.
        const auto next = [&]() -> const SqlValue & {
            const bool more = cursor.next(row);
            if (!more || row.size() != 2 || row[0].type != SqlValue::Type::Integer || row[0].integer != ++id)
                qFatal("row %lld missing or malformed", static_cast<long long>(id));
            return row[1];
        };
        for (std::int64_t expected : integers) {
            const SqlValue &value = next();
            QCOMPARE(value.type, SqlValue::Type::Integer);
            QCOMPARE(value.integer, expected);
        }
        for (double expected : reals) {
            const SqlValue &value = next();
            QCOMPARE(value.type, SqlValue::Type::Real);
            // Compares the bits, because == treats -0.0 and 0.0 as equal and would miss a lost
            // sign.
            QVERIFY2(std::memcmp(&value.real, &expected, sizeof(double)) == 0,
                     qPrintable(QString::number(expected)));
        }
        for (const QByteArray &expected : texts) {
            const SqlValue &value = next();
            QCOMPARE(value.type, SqlValue::Type::Text);
            QCOMPARE(QByteArray(value.bytes.data(), qsizetype(value.bytes.size())), expected);
        }
        for (const QByteArray &expected : blobs) {
            const SqlValue &value = next();
            QCOMPARE(value.type, SqlValue::Type::Blob);
            QCOMPARE(QByteArray(value.bytes.data(), qsizetype(value.bytes.size())), expected);
        }
        QCOMPARE(next().type, SqlValue::Type::Null);
        // The cursor must report the end after the last row instead of repeating it.
        QVERIFY(!cursor.next(row));
    }

    // The extraction must leave the calling thread's event loop running, or the user interface
    // would freeze while a large file is read.
    void extractionDoesNotBlockTheEventLoop()
    {
        const QString file = fixture(QStringLiteral("large.db"), 40000);
        auto database = service();
        QVERIFY(awaited(database->connectToDatabase(file)));
        int ticks = 0;
        QTimer timer;
        // A timer with interval 0 fires whenever the event loop gets a turn, so a single tick
        // shows that the loop ran during the extraction.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start();
        const TableData data = awaited(database->extractAllData());
        timer.stop();
        QVERIFY(ticks > 0);
        QCOMPARE(data.totalRows(), 40000);
    }

    // Services connected to the same file share one connection, and it is closed when its last
    // user lets go. Open file descriptors are counted because they show this from outside the
    // service.
    void oneConnectionPerFileAndPreviousClosed()
    {
#ifndef Q_OS_LINUX
        QSKIP("counts descriptors through /proc");
#endif
        // The large file gives the extraction enough work to be still under way while both
        // services switch to the other file.
        const QString first = fixture(QStringLiteral("first.db"), 20000);
        const QString second = fixture(QStringLiteral("second.db"), 40);
        auto a = service();
        auto b = service();
        QVERIFY(awaited(a->connectToDatabase(first)));
        QVERIFY(awaited(b->connectToDatabase(first)));
        QCOMPARE(openDescriptors(first), 1);

        // An extraction under way keeps its connection even when both services move on.
        QCoro::Task<TableData> running = a->extractAllData();
        // After these two calls neither service uses the first file any more, so only the running
        // extraction keeps its connection open.
        QVERIFY(awaited(b->connectToDatabase(second)));
        QVERIFY(awaited(a->connectToDatabase(second)));
        QCOMPARE(openDescriptors(second), 1);
        // A task can be moved but not copied. All 20000 rows must arrive although the services
        // have moved on.
        const TableData data = awaited(std::move(running));
        QCOMPARE(data.totalRows(), 20000);
        // Zero is expected only now that the extraction has finished and given up the last use of
        // the first connection.
        QCOMPARE(openDescriptors(first), 0);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the code that moc generates for it has to be
// included here, after the class is complete.
KORVANE_TEST_MAIN(TestDatabaseService)
#include "tst_database_service.moc"
