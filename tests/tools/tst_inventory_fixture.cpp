/*
 * Checks the databases that InventoryFixture generates by reading the finished files back. Each
 * test creates its own files in a directory shared by the whole class, through make() when
 * creation must succeed, and mostly queries them with scalar() and count(), which open a fresh
 * read-only connection per call. The tests cover repeatability by seed, the spread of rows over
 * tables, the kinds of values stored, what create() refuses and how insertRows() adds to an
 * existing file.
 */
#include "support/file_hash.h"
#include "support/test_environment.h"

#include "inventory_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// Runs a one-value query through a separate connection.
QVariant scalar(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    // Stays invalid if opening, preparing or stepping fails, and toLongLong() then turns it into
    // 0.
    QVariant result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            // Integers keep their 64-bit value; every other storage class is read as text, and
            // NULL becomes an empty string.
            if (sqlite3_column_type(statement, 0) == SQLITE_INTEGER)
                result = qint64(sqlite3_column_int64(statement, 0));
            else
                result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        }
        // Must come before the close: sqlite3_close refuses while a statement is still open. Both
        // calls accept a null pointer, so the failure paths need no branch of their own.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

qint64 count(const QString &path, const QString &table)
{
    return scalar(path, "SELECT count(*) FROM \"" + table.toUtf8() + '"').toLongLong();
}

} // namespace

class TestInventoryFixture : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Creates a fixture and returns its path. The name must be new within the shared directory,
    // since create() refuses an existing file. QVERIFY cannot be used in a function that returns a
    // value, so a failure ends the whole program through qFatal.
    QString make(const QString &name, const InventoryFixture::Options &options)
    {
        const QString path = dir.filePath(name);
        QString error;
        if (!InventoryFixture::create(path, options, &error))
            qFatal("fixture: %s", qPrintable(error));
        return path;
    }

private Q_SLOTS:
    void sameSeedGivesSameFile()
    {
        InventoryFixture::Options options;
        options.rows = 3000;
        options.seed = 7;
        const QString a = make(QStringLiteral("a.db"), options);
        const QString b = make(QStringLiteral("b.db"), options);
        options.seed = 8;
        const QString c = make(QStringLiteral("c.db"), options);
        // The hash covers the whole file, so anything that varies between runs, such as a stored
        // time, would break the equality. The two files are generated separately from equal
        // options.
        QCOMPARE(fileSha256(a), fileSha256(b));
        QVERIFY(fileSha256(a) != fileSha256(c));
    }

    void rowsSpreadLikeAShop_data()
    {
        QTest::addColumn<qint64>("rows");
        QTest::newRow("tiny") << qint64(5);
        // There are 11 tables: 5 rows cannot reach them all, so the row above checks only the
        // total, while 11 rows leave exactly one for each.
        QTest::newRow("one each") << qint64(11);
        QTest::newRow("small") << qint64(250);
        QTest::newRow("medium") << qint64(20000);
    }

    void rowsSpreadLikeAShop()
    {
        QFETCH(qint64, rows);
        InventoryFixture::Options options;
        options.rows = rows;
        const QString path = make(QStringLiteral("spread-%1.db").arg(rows), options);
        qint64 total = 0;
        QMap<QString, qint64> counts;
        for (const QString &table : InventoryFixture::tableNames()) {
            counts[table] = count(path, table);
            total += counts[table];
        }
        QCOMPARE(total, rows);
        if (rows >= 11) {
            for (const QString &table : InventoryFixture::tableNames())
                QVERIFY2(counts[table] >= 1, qPrintable(table));
        }
        if (rows >= 20000) {
            // With few rows the minimum of one per table would blur the proportions, so they are
            // checked only from 20000 rows on.
            const qint64 largest = counts[QStringLiteral("operation_items")];
            for (const QString &table : InventoryFixture::tableNames())
                QVERIFY(counts[table] <= largest);
            QVERIFY(counts[QStringLiteral("action_logs")] > counts[QStringLiteral("partners")] * 10);
            QVERIFY(counts[QStringLiteral("shops")] < 10);
        }
    }

    void everyStorageClassAndAwkwardValueAppears()
    {
        InventoryFixture::Options options;
        options.rows = 5000;
        const QString path = make(QStringLiteral("classes.db"), options);
        // Each storage class needs to turn up in at least one of the five columns, not in each of
        // them. typeof() returns these names in lower case, so they must be spelled as here.
        for (const char *type : {"integer", "real", "text", "blob", "null"}) {
            const QByteArray sql = QByteArray("SELECT count(*) FROM items WHERE typeof(image) = '") + type +
                                   "' OR typeof(purchase_price) = '" + type + "' OR typeof(name) = '" + type +
                                   "' OR typeof(min_quantity) = '" + type + "' OR typeof(description) = '" +
                                   type + "'";
            QVERIFY2(scalar(path, sql).toLongLong() > 0, type);
        }
        // SQLite treats 3 and 3.0 as equal, so the first probe asks for the type as well. Newline
        // is written as char(10) because SQL strings have no escape sequences; the doubled
        // backslash is C++ escaping and reaches SQL as one.
        const QList<QByteArray> probes = {
            "SELECT count(*) FROM items WHERE purchase_price = 3.0 AND typeof(purchase_price) = 'real'",
            "SELECT count(*) FROM items WHERE purchase_price = 1e-7",
            "SELECT count(*) FROM items WHERE purchase_price = 1e21",
            "SELECT count(*) FROM items WHERE purchase_price = 0.1",
            "SELECT count(*) FROM action_logs WHERE details LIKE '%\"%'",
            "SELECT count(*) FROM action_logs WHERE instr(details, '\\') > 0",
            "SELECT count(*) FROM action_logs WHERE instr(details, char(10)) > 0",
            "SELECT count(*) FROM action_logs WHERE details GLOB '*[^ -~]*'",
        };
        for (const QByteArray &probe : probes)
            QVERIFY2(scalar(path, probe).toLongLong() > 0, probe.constData());
    }

    void omittedTableIsAbsentAndWalIsKept()
    {
        InventoryFixture::Options options;
        options.rows = 400;
        options.omit = {QStringLiteral("partners"), QStringLiteral("transports")};
        options.wal = true;
        const QString path = make(QStringLiteral("omit.db"), options);
        QCOMPARE(scalar(path, "SELECT count(*) FROM sqlite_master WHERE type = 'table'").toLongLong(), 9);
        QCOMPARE(scalar(path, "SELECT count(*) FROM sqlite_master WHERE name IN ('partners', 'transports')")
                     .toLongLong(),
                 0);
        // WAL mode is recorded in the database file, so a new connection reports it.
        QCOMPARE(scalar(path, "PRAGMA journal_mode").toString(), QStringLiteral("wal"));
        qint64 total = 0;
        for (const QString &table : InventoryFixture::tableNames())
            if (!options.omit.contains(table))
                total += count(path, table);
        // The omitted tables' share goes to the other 9: the total is still 400.
        QCOMPARE(total, 400);
    }

    void refusesToOverwriteAndUnknownTables()
    {
        const QString existing = dir.filePath(QStringLiteral("existing.db"));
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        InventoryFixture::Options options;
        QString error;
        QVERIFY(!InventoryFixture::create(existing, options, &error));
        QVERIFY(!error.isEmpty());
        QFile check(existing);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("keep me"));

        // An unknown table name must fail without leaving a file behind.
        options.omit = {QStringLiteral("nonsense")};
        QVERIFY(!InventoryFixture::create(dir.filePath(QStringLiteral("other.db")), options, &error));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("other.db"))));
    }

    void insertRowsAppends()
    {
        InventoryFixture::Options options;
        options.rows = 300;
        const QString path = make(QStringLiteral("append.db"), options);
        const qint64 before = count(path, QStringLiteral("operation_items"));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
                 SQLITE_OK);
        QVERIFY(InventoryFixture::insertRows(db, QStringLiteral("operation_items"), 42, 3));
        QVERIFY(!InventoryFixture::insertRows(db, QStringLiteral("nonsense"), 1, 3));
        // Closing rolls back an open transaction, so the count below includes only rows that
        // insertRows() had committed.
        sqlite3_close(db);
        QCOMPARE(count(path, QStringLiteral("operation_items")), before + 42);
        // References point at rows that exist.
        QCOMPARE(
            scalar(path, "SELECT count(*) FROM operation_items WHERE item_id NOT IN (SELECT id FROM items)")
                .toLongLong(),
            0);
    }
};

KORVANE_TEST_MAIN(TestInventoryFixture)
#include "tst_inventory_fixture.moc"
