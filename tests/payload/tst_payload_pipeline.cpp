#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "database/table_data.h"
#include "inventory_fixture.h"
#include "payload/payload_pipeline.h"
#include "payload/pipeline_profiler.h"
#include "payload/zip_writer.h"
#include "support/await.h"
#include "support/damaged_database.h"
#include "support/external_tools.h"
#include "support/log_capture.h"
#include "support/payload_check.h"
#include "support/row_count.h"
#include "support/test_environment.h"
#include "support/zip_pack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace {

using Step = PayloadStage;
using Profile = PipelineProfiler::Profile;

const QString kClientId = QStringLiteral("shop-42");

QString encryptionKey()
{
    return QString::fromLatin1(kClientId.toUtf8().toBase64());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

quint32 le(const QByteArray &bytes, qsizetype offset, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes.at(offset + i));
    return quint32(value);
}

// The archive with every entry's MS-DOS time and date zeroed, in the local headers and in the
// central directory: what stays when two archives of the same files are made at other moments.
QByteArray withoutTimes(QByteArray zip)
{
    qsizetype at = 0;
    while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034B50u) {
        zip.replace(at + 10, 4, QByteArray(4, '\0'));
        quint64 compressed = le(zip, at + 18, 4);
        const qsizetype nameLength = le(zip, at + 26, 2);
        const qsizetype extraLength = le(zip, at + 28, 2);
        if (compressed == 0xFFFFFFFFu)
            compressed =
                le(zip, at + 30 + nameLength + 12, 4) | quint64(le(zip, at + 30 + nameLength + 16, 4)) << 32;
        at += 30 + nameLength + extraLength + qsizetype(compressed);
    }
    while (at + 46 <= zip.size() && le(zip, at, 4) == 0x02014B50u) {
        zip.replace(at + 12, 4, QByteArray(4, '\0'));
        at += 46 + le(zip, at + 28, 2) + le(zip, at + 30, 2) + le(zip, at + 32, 2);
    }
    return zip;
}

// The "count" member of one table file of a plain archive, as Python reads it.
qint64 countInArchive(const QString &archive, const QString &table)
{
    const ToolRun run = runTool(findTool(QStringLiteral("python3")),
                                {QStringLiteral("-c"),
                                 QStringLiteral("import sys,zipfile,json; z=zipfile.ZipFile(sys.argv[1]); "
                                                "print(json.loads(z.read(sys.argv[2]))['count'])"),
                                 archive, table + QStringLiteral(".json")});
    return run.exitCode == 0 ? run.out.trimmed().toLongLong() : -1;
}

} // namespace

class TestPayloadPipeline : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString rollbackDb;
    QString walDb;
    QString largeDb;
    std::unique_ptr<QTemporaryDir> work;

    QString fixture(const QString &name, qint64 rows, bool wal, const QStringList &omit = {})
    {
        InventoryFixture::Options options;
        options.rows = rows;
        options.seed = 3;
        options.wal = wal;
        options.omit = omit;
        const QString path = dir.filePath(name);
        QString error;
        if (!QFile::exists(path) && !InventoryFixture::create(path, options, &error))
            qFatal("fixture: %s", qPrintable(error));
        return path;
    }

    PayloadPipeline::Options options(const QString &database, bool encrypt) const
    {
        PayloadPipeline::Options options;
        options.observer = std::make_shared<PipelineProfiler>();
        options.databasePath = database;
        options.workDirectory = work->filePath(QStringLiteral("temp"));
        options.archivePath = work->filePath(QStringLiteral("temp/archive.partial"));
        if (encrypt)
            options.encryptionKey = encryptionKey();
        return options;
    }

    static Profile profileOf(const PayloadPipeline::Options &options)
    {
        return static_cast<const PipelineProfiler &>(*options.observer).profile();
    }

    QStringList leftInWorkDirectory() const
    {
        return QDir(work->filePath(QStringLiteral("temp")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        rollbackDb = fixture(QStringLiteral("rollback.db"), 3000, false);
        walDb = fixture(QStringLiteral("wal.db"), 3000, true);
    }

    void init()
    {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(work->path()).mkdir(QStringLiteral("temp")));
    }

    // What the pipeline writes is the table files packed into an archive, byte for byte as the
    // ZIP writer packs such files (timestamps aside), and the files hold every row of the
    // database, plain or in envelopes. Tables large enough to take several pieces each.
    void archiveIsTheTableFilesPacked_data()
    {
        QTest::addColumn<bool>("wal");
        QTest::addColumn<bool>("encrypt");
        QTest::newRow("rollback journal, plain") << false << false;
        QTest::newRow("rollback journal, encrypted") << false << true;
        QTest::newRow("wal, plain") << true << false;
        QTest::newRow("wal, encrypted") << true << true;
    }
    void archiveIsTheTableFilesPacked()
    {
        QFETCH(bool, wal);
        QFETCH(bool, encrypt);
        if (findTool(QStringLiteral("python3")).isEmpty() || findTool(QStringLiteral("openssl")).isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 or openssl not found (scripts/install-deps installs them)");
        const QString database =
            fixture(wal ? QStringLiteral("large-wal.db") : QStringLiteral("large.db"), 60000, wal);
        const PayloadPipeline::Options settings = options(database, encrypt);
        PayloadPipeline pipeline(settings);
        pipeline.start();
        const qint64 size = awaited(pipeline.archived());
        const QByteArray archive = readFile(settings.archivePath);
        QCOMPARE(size, archive.size());
        // Several pieces per big entry, compressed apart and joined.
        QVERIFY(profileOf(settings).tasks[stageIndex(PayloadStage::Compress)] > 11);

        if (encrypt)
            payload_check::verifyEncryptedArchive(archive, kClientId, database, TableData::tableNames());
        else
            payload_check::verifyPlainArchive(archive, database, TableData::tableNames());
        if (QTest::currentTestFailed())
            return;

        QTemporaryDir files;
        const QStringList names = payload_check::unzipWithPython(archive, files.path());
        std::vector<std::pair<QString, QString>> entries;
        for (const QString &name : names)
            entries.emplace_back(name, files.filePath(name));
        const QString packed = files.filePath(QStringLiteral("packed.zip"));
        zip_pack::packFiles(entries, packed, QDateTime::currentDateTime(), {},
                            encrypt ? ZipWriter::Content::Unrepetitive : ZipWriter::Content::Repetitive);
        QVERIFY(withoutTimes(readFile(packed)) == withoutTimes(archive));
        // Only the archive is left; the snapshot's copy is gone.
        QCOMPARE(leftInWorkDirectory(), QStringList{QStringLiteral("archive.partial")});
    }

    // Each step's work is done, for every table, when its wait ends: the rows are all read (and
    // the snapshot's copy wiped) before the rendering ends, which is before the archive is
    // complete.
    void stepsEndInOrder()
    {
        const PayloadPipeline::Options settings = options(rollbackDb, true);
        PayloadPipeline pipeline(settings);
        pipeline.start();
        awaited(pipeline.extracted());
        QVERIFY(!QFile::exists(work->filePath(QStringLiteral("temp/snapshot.db"))));
        awaited(pipeline.rendered());
        awaited(pipeline.encrypted());
        const qint64 size = awaited(pipeline.archived());
        QCOMPARE(QFileInfo(settings.archivePath).size(), size);
        const Profile profile = profileOf(settings);
        QVERIFY(profile.copied);
        QVERIFY(profile.extractedAt > 0);
        QVERIFY(profile.extractedAt <= profile.renderedAt);
        QVERIFY(profile.renderedAt <= profile.archivedAt);
        awaited(pipeline.settled());
    }

    // A stop at any step ends the work at its next piece: nothing starts after it, every wait
    // ends with the stop, and neither the snapshot's copy nor the partial archive is left.
    void stopEndsAtTheNextPiece_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("encrypt");
        QTest::newRow("taking the snapshot") << Step::Snapshot << false;
        QTest::newRow("extraction") << Step::Extract << false;
        QTest::newRow("rendering") << Step::Render << false;
        QTest::newRow("encryption") << Step::Render << true;
        QTest::newRow("compression") << Step::Compress << true;
        QTest::newRow("writing the archive") << Step::Write << false;
    }
    void stopEndsAtTheNextPiece()
    {
        QFETCH(Step, step);
        QFETCH(bool, encrypt);
        std::stop_source stop;
        PayloadPipeline::Options settings = options(rollbackDb, encrypt);
        settings.stop = stop.get_token();
        std::mutex mutex;
        int seen = 0;
        int startedAfterStop = 0;
        QStringList tablesRead;
        settings.beforeStep = [&](Step kind, const QString &) {
            std::lock_guard lock(mutex);
            if (stop.stop_requested()) {
                ++startedAfterStop;
                return;
            }
            // Well into the work: the third piece of that kind, or the snapshot itself.
            if (kind == step && (++seen == 3 || step == Step::Snapshot))
                stop.request_stop();
        };
        settings.afterTableRead = [&](const QString &table) {
            std::lock_guard lock(mutex);
            tablesRead << table;
        };
        PayloadPipeline pipeline(settings);
        pipeline.start();
        QCOMPARE(awaitedError(pipeline.archived()).value_or(QString()),
                 QStringLiteral("The operation was stopped"));
        QCOMPARE(awaitedError(pipeline.extracted()).value_or(QString()),
                 QStringLiteral("The operation was stopped"));
        awaited(pipeline.settled());
        QVERIFY(stop.stop_requested());
        // A stop is no stage's failure.
        QCOMPARE(pipeline.failedStage(), std::nullopt);
        QCOMPARE(leftInWorkDirectory(), QStringList());
        // Whatever began after the stop gave up at once: at most the pieces already queued.
        const Profile profile = profileOf(settings);
        QVERIFY2(startedAfterStop <= int(profile.mostPiecesInFlight) + 3,
                 qPrintable(QStringLiteral("%1 pieces began after the stop").arg(startedAfterStop)));
        // The extraction runs a few batches ahead of the rendering, no further.
        if (step == Step::Snapshot || step == Step::Extract || step == Step::Render)
            QVERIFY(tablesRead.size() < TableData::tableNames().size());
    }

    // The snapshot is one moment of the database: a sale committed between two tables, while the
    // pipeline reads, is in neither table of the archive but is in the file afterwards; and it
    // commits at once, with no busy timeout at all, in both journal modes: the shop's program is
    // never held up by the extraction.
    void writesDuringTheExtractionAreNotInTheArchive_data()
    {
        QTest::addColumn<bool>("wal");
        QTest::newRow("rollback journal") << false;
        QTest::newRow("wal") << true;
    }
    void writesDuringTheExtractionAreNotInTheArchive()
    {
        QFETCH(bool, wal);
        if (findTool(QStringLiteral("python3")).isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 not found (scripts/install-deps installs it)");
        const QString database =
            fixture(wal ? QStringLiteral("written-wal.db") : QStringLiteral("written.db"), 3000, wal);
        const qint64 operations = countRows(database, QStringLiteral("operations"));
        const qint64 logs = countRows(database, QStringLiteral("action_logs"));
        PayloadPipeline::Options settings = options(database, false);
        std::atomic<int> committed = 0;
        QString writeError;
        settings.afterTableRead = [&](const QString &table) {
            if (table != QStringLiteral("operations"))
                return;
            sqlite3 *db = nullptr;
            sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_busy_timeout(db, 0);
            // A sale: its operation (a table already read) and its log entry (one still to come).
            const bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
                            InventoryFixture::insertRows(db, QStringLiteral("operations"), 4, 77) &&
                            InventoryFixture::insertRows(db, QStringLiteral("action_logs"), 4, 77) &&
                            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (ok)
                ++committed;
            else
                writeError = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_close(db);
        };
        PayloadPipeline pipeline(settings);
        pipeline.start();
        awaited(pipeline.archived());
        QVERIFY2(committed == 1, qPrintable(writeError));
        QCOMPARE(countInArchive(settings.archivePath, QStringLiteral("operations")), operations);
        QCOMPARE(countInArchive(settings.archivePath, QStringLiteral("action_logs")), logs);
        QCOMPARE(countRows(database, QStringLiteral("operations")), operations + 4);
        QCOMPARE(countRows(database, QStringLiteral("action_logs")), logs + 4);
        QCOMPARE(profileOf(settings).copied, !wal);
    }

    // A table that cannot be read ends the pipeline with its name and SQLite's reason; nothing
    // of the payload is left.
    void unreadableTableFails_data()
    {
        QTest::addColumn<bool>("wal");
        QTest::newRow("rollback journal") << false;
        QTest::newRow("wal") << true;
    }
    void unreadableTableFails()
    {
        QFETCH(bool, wal);
        const QString database =
            fixture(wal ? QStringLiteral("broken-wal.db") : QStringLiteral("broken.db"), 3000, wal);
        if (wal) {
            // Everything in the main file, so that the damage is what SQLite reads.
            sqlite3 *db = nullptr;
            sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        QVERIFY(damaged_database::breakTable(database, QStringLiteral("items")));
        LogCapture capture;
        PayloadPipeline pipeline(options(database, true));
        pipeline.start();
        const QString expected =
            QStringLiteral("Exception: Failed to query table items: database disk image is malformed");
        QCOMPARE(awaitedError(pipeline.archived()).value_or(QString()), expected);
        awaited(pipeline.settled());
        QCOMPARE(pipeline.failedStage(), std::optional(PayloadStage::Extract));
        QCOMPARE(leftInWorkDirectory(), QStringList());
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("Failed to query table items: ")), 1);
    }

    // A table the database lacks is an empty list in the archive, as the mobile app expects.
    void missingTableIsAnEmptyList()
    {
        if (findTool(QStringLiteral("python3")).isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 not found (scripts/install-deps installs it)");
        const QString database =
            fixture(QStringLiteral("no-partners.db"), 2000, false, {QStringLiteral("partners")});
        LogCapture capture;
        const PayloadPipeline::Options settings = options(database, false);
        PayloadPipeline pipeline(settings);
        pipeline.start();
        awaited(pipeline.archived());
        QCOMPARE(countInArchive(settings.archivePath, QStringLiteral("partners")), 0);
        QCOMPARE(countInArchive(settings.archivePath, QStringLiteral("items")),
                 countRows(database, QStringLiteral("items")));
        QCOMPARE(capture.count(QtCriticalMsg,
                               QStringLiteral("Failed to query table partners: no such table: partners")),
                 1);
        QCOMPARE(capture.count(QtInfoMsg, QStringLiteral("Extracted 0 records from partners")), 1);
    }

    // A database that cannot be opened fails before anything is written.
    void databaseThatCannotBeOpenedFails()
    {
        const QString text = dir.filePath(QStringLiteral("notes.txt"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
        file.close();
        PayloadPipeline pipeline(options(text, false));
        pipeline.start();
        QCOMPARE(awaitedError(pipeline.archived()).value_or(QString()),
                 QStringLiteral("Exception: Failed to read the inventory database: file is not a database"));
        awaited(pipeline.settled());
        QCOMPARE(pipeline.failedStage(), std::optional(PayloadStage::Extract));
        QCOMPARE(leftInWorkDirectory(), QStringList());
    }

    // An archive that cannot be written fails at the writing, and says where.
    void archiveThatCannotBeWrittenFails()
    {
        PayloadPipeline::Options settings = options(rollbackDb, false);
        settings.archivePath = work->filePath(QStringLiteral("no-such-folder/archive.partial"));
        PayloadPipeline pipeline(settings);
        pipeline.start();
        const QString error = awaitedError(pipeline.archived()).value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("FileSystemException: Cannot open file, path = '%1'")
                                      .arg(settings.archivePath)),
                 qPrintable(error));
        awaited(pipeline.settled());
        QCOMPARE(pipeline.failedStage(), std::optional(PayloadStage::Write));
        QCOMPARE(leftInWorkDirectory(), QStringList());
    }

    // A pipeline dropped while it works stops on its own and cleans up after itself.
    void droppedPipelineStopsAndCleansUp()
    {
        const PayloadPipeline::Options settings = options(rollbackDb, true);
        QCoro::Task<> settled;
        {
            PayloadPipeline pipeline(settings);
            pipeline.start();
            settled = pipeline.settled();
        }
        awaited(std::move(settled));
        QCOMPARE(leftInWorkDirectory(), QStringList());
    }
};

KORVANE_TEST_MAIN(TestPayloadPipeline)
#include "tst_payload_pipeline.moc"
