/*
 * Checks how DatabaseSnapshot gives a stable view of an inventory database, by copy or by read
 * transaction, and which databases it refuses. Source databases live in one directory shared by
 * all the tests, while each test gets a fresh work directory, so whatever a snapshot leaves behind
 * can be seen there. Reading follows a fixed order: take() the snapshot, openTable(), then
 * columns() and readRows() for the table just opened. Refusals arrive as exceptions, whose text is
 * compared word for word.
 */
#include "app/cancellation.h"
#include "app/korvane_error.h"
#include "database/database_snapshot.h"
#include "inventory_fixture.h"
#include "support/damaged_database.h"
#include "support/row_count.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <unistd.h>

namespace {

} // namespace

class TestDatabaseSnapshot : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Replaced before each test, which deletes the previous directory with all it held.
    std::unique_ptr<QTemporaryDir> work;

    // Builds a database once per name and returns the existing file afterwards without looking at
    // `wal`, so a name must always go with the same mode. Tests share the file and must not change
    // it.
    QString fixture(const QString &name, bool wal)
    {
        const QString path = dir.filePath(name);
        if (QFile::exists(path))
            return path;
        InventoryFixture::Options options;
        options.rows = 20000;
        options.wal = wal;
        QString error;
        // QVERIFY returns without a value and cannot be used in a function that returns a string,
        // so a fixture that can't be built aborts the run.
        if (!InventoryFixture::create(path, options, &error))
            qFatal("fixture: %s", qPrintable(error));
        return path;
    }

private Q_SLOTS:
    void init() { work = std::make_unique<QTemporaryDir>(); }

    // A rollback-journal database is copied under SQLite's shared lock, which is let go once the
    // copy is made; a WAL database is read in a read transaction, which holds no writer back.
    void modeFollowsTheJournal_data()
    {
        QTest::addColumn<bool>("wal");
        QTest::newRow("rollback journal") << false;
        QTest::newRow("wal") << true;
    }
    void modeFollowsTheJournal()
    {
        QFETCH(bool, wal);
        const QString database = fixture(wal ? QStringLiteral("wal.db") : QStringLiteral("rollback.db"), wal);
        const auto snapshot = DatabaseSnapshot::take(database, work->path(), {});
        QCOMPARE(snapshot->mode(),
                 wal ? DatabaseSnapshot::Mode::ReadTransaction : DatabaseSnapshot::Mode::Copy);
        // The copy is the one thing expected under this name; a WAL database is read in place and
        // makes none.
        QCOMPARE(QFile::exists(work->filePath(QStringLiteral("snapshot.db"))), !wal);
        QCOMPARE(snapshot->lockSeconds() > 0, !wal);
    }

    // A table comes in batches of about the size asked for, all its rows in the end; a table the
    // database lacks is no error, just nothing to read.
    void tablesAreReadInBatches()
    {
        const QString database = fixture(QStringLiteral("rollback.db"), false);
        const auto snapshot = DatabaseSnapshot::take(database, work->path(), {});
        QVERIFY(snapshot->openTable(QStringLiteral("items")));
        QCOMPARE(snapshot->columns().first(), QStringLiteral("id"));
        qint64 rows = 0;
        int batches = 0;
        // The count includes the last batch, the one for which readRows() returns false.
        for (bool more = true; more; ++batches) {
            TableRows batch(QStringLiteral("items"), snapshot->columns());
            more = snapshot->readRows(batch, 64 * 1024);
            rows += batch.rowCount();
            // The last batch holds whatever rows remain and may be smaller, so the size is checked
            // only while more are to come.
            if (more)
                QVERIFY(batch.valueBytes() >= 64 * 1024);
        }
        // Counted in the source database itself, so rows lost or read twice between batches would
        // show.
        QCOMPARE(rows, countRows(database, QStringLiteral("items")));
        // At least three batches, so reading was resumed more than once.
        QVERIFY(batches > 2);
        QVERIFY(!snapshot->openTable(QStringLiteral("no_such_table")));
    }

    // The copy holds the inventory: it is overwritten with zeros before it is removed, so a second
    // name for its data sees only zeros.
    void copyIsZeroedThenRemoved()
    {
        const QString database = fixture(QStringLiteral("rollback.db"), false);
        auto snapshot = DatabaseSnapshot::take(database, work->path(), {});
        const QString copy = work->filePath(QStringLiteral("snapshot.db"));
        const QString link = work->filePath(QStringLiteral("old-data"));
        // A hard link keeps the data reachable after the copy's own name is gone. Both names are
        // in the same directory, as a hard link can't cross file systems.
        QCOMPARE(::link(QFile::encodeName(copy).constData(), QFile::encodeName(link).constData()), 0);
        // Taken before close(), so that a copy cut to nothing instead of overwritten would fail
        // the comparison of lengths below.
        const qint64 size = QFileInfo(link).size();
        QVERIFY(size > 0);
        snapshot->close();
        QVERIFY(!QFile::exists(copy));
        QFile old(link);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray(size, '\0'));
    }

    void stoppedBeforeItBeginsLeavesNothing()
    {
        std::stop_source stop;
        // Requested before take() is called, so the token is already stopped at its first look.
        stop.request_stop();
        bool cancelled = false;
        try {
            DatabaseSnapshot::take(fixture(QStringLiteral("rollback.db"), false), work->path(),
                                   stop.get_token());
        } catch (const OperationCancelled &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        // No partial copy may stay in the work directory, hidden files included unless their names
        // are just dots.
        QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A file that holds none of the eleven tables is not an inventory: read, it would give eleven
    // empty tables and replace the shop's cloud copy with them. Refused before anything is read.
    void fileWithoutInventoryTablesIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("0-byte file") << "empty"
                                     << "is empty";
        QTest::newRow("empty database") << "empty database"
                                        << "is empty";
        // The message names the tables in a fixed order, so a change to that list has to be made
        // here as well.
        QTest::newRow("another program's database")
            << "foreign"
            << "holds none of the inventory's tables (shops, users, operations, transports, items, "
               "operation_items, partners, action_logs, inventory_reports, inventory_items, "
               "items_categories)";
    }
    void fileWithoutInventoryTablesIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        // The rows of the table use this same path in turn. It lies outside the work directory,
        // which can therefore be expected to be empty at the end.
        const QString database = dir.filePath(QStringLiteral("not-an-inventory.db"));
        QVERIFY(damaged_database::writeNonInventory(database, kind));
        QString error;
        try {
            DatabaseSnapshot::take(database, work->path(), {});
        } catch (const KorvaneError &refused) {
            error = refused.text();
        }
        // If take() throws nothing, `error` is still empty and the comparison fails.
        QCOMPARE(error, QStringLiteral("Exception: Not an inventory database: ") + database +
                            QLatin1Char(' ') + why);
        QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // One of the eleven is enough: the others read as missing tables, which are empty.
    void oneInventoryTableIsAnInventory()
    {
        const QString database = dir.filePath(QStringLiteral("shops-only.db"));
        // CREATE TABLE would fail on a database that already has the table. The result is ignored
        // because normally there is no file to remove.
        QFile::remove(database);
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
        // Created as "Shops" but opened below as "shops": table names match whatever their case,
        // as in SQLite itself.
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE Shops (id INTEGER PRIMARY KEY); INSERT INTO Shops VALUES (1)",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        // Closed before the snapshot is taken, so this connection can't hold a lock on the file.
        sqlite3_close(db);
        const auto snapshot = DatabaseSnapshot::take(database, work->path(), {});
        QVERIFY(snapshot->openTable(QStringLiteral("shops")));
        TableRows rows(QStringLiteral("shops"), snapshot->columns());
        // One row is far below 1 MiB, so a single call reads the whole table and its result isn't
        // needed.
        snapshot->readRows(rows, 1 << 20);
        QCOMPARE(rows.rowCount(), 1);
        QVERIFY(!snapshot->openTable(QStringLiteral("items")));
    }

    void unfinishedTransactionIsExplained()
    {
        const QString database = dir.filePath(QStringLiteral("crashed.db"));
        // The healthy fixture is passed first and the path of the crashed database second; the
        // latter is the one the snapshot is asked to read.
        QVERIFY(damaged_database::leaveUnfinishedTransaction(fixture(QStringLiteral("rollback.db"), false),
                                                             database));
        QString error;
        try {
            DatabaseSnapshot::take(database, work->path(), {});
        } catch (const KorvaneError &refused) {
            error = refused.text();
        }
        QCOMPARE(
            error,
            QStringLiteral("Exception: Failed to read the inventory database: the inventory program left "
                           "a transaction unfinished in it (") +
                database +
                QStringLiteral("-journal), which only a program that may write the database can "
                               "finish: open the database once in the shop's Korvane program, then "
                               "try again"));
        // The journal holds the original pages needed to roll the transaction back. If the refused
        // snapshot removed it, the half-written changes could no longer be undone.
        QVERIFY(QFile::exists(database + QStringLiteral("-journal")));
    }
};

KORVANE_TEST_MAIN(TestDatabaseSnapshot)
#include "tst_database_snapshot.moc"
