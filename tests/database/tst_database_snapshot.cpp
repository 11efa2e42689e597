#include "app/cancellation.h"
#include "app/korvane_error.h"
#include "database/database_snapshot.h"
#include "inventory_fixture.h"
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
    std::unique_ptr<QTemporaryDir> work;

    QString fixture(const QString &name, bool wal)
    {
        const QString path = dir.filePath(name);
        if (QFile::exists(path))
            return path;
        InventoryFixture::Options options;
        options.rows = 20000;
        options.wal = wal;
        QString error;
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
        for (bool more = true; more; ++batches) {
            TableRows batch(QStringLiteral("items"), snapshot->columns());
            more = snapshot->readRows(batch, 64 * 1024);
            rows += batch.rowCount();
            if (more)
                QVERIFY(batch.valueBytes() >= 64 * 1024);
        }
        QCOMPARE(rows, countRows(database, QStringLiteral("items")));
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
        QCOMPARE(::link(QFile::encodeName(copy).constData(), QFile::encodeName(link).constData()), 0);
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
        stop.request_stop();
        bool cancelled = false;
        try {
            DatabaseSnapshot::take(fixture(QStringLiteral("rollback.db"), false), work->path(),
                                   stop.get_token());
        } catch (const OperationCancelled &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
};

KORVANE_TEST_MAIN(TestDatabaseSnapshot)
#include "tst_database_snapshot.moc"
