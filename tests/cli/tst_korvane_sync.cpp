/*
 * Runs korvane-sync as a separate process and checks its exit status, its two output streams, and
 * what it leaves on disk, in the settings store and in the cloud. Exports and identifier commands
 * go to the shipped binary, while runs that need a cloud go to the test host, which takes the
 * cloud's address from its environment. The tests and the program share one settings store and one
 * folder under Documents, so a test stores the identifier and database path it depends on before
 * it starts the program. Qt Test runs the slots in the order they are declared, and a few early
 * checks rely on that because they expect a store nobody has written to yet. A slot whose name
 * ends in _data supplies the rows for the slot of the same name, which then runs once per row.
 */
#include "emulator_process.h"
#include "inventory_fixture.h"
#include "payload/byte_size.h"
#include "support/cli_run.h"
#include "support/damaged_database.h"
#include "support/row_count.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <sqlite3.h>
#include <sys/stat.h>

// A 64 KiB tmpfs, mounted for the life of the object (root only).
class SmallDisk {
public:
    // Failure to mount is not an error here: the object is still made, mounted() answers false,
    // and the caller skips its test. A machine without root rights therefore reports a skip
    // instead of a failure.
    SmallDisk()
    {
        QProcess mount;
        // The size option caps the file system at 64 KiB, which makes running out of space cheap
        // and repeatable. The mount point is the temporary folder the object owns, so two objects
        // never share one.
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=64k"), QStringLiteral("tmpfs"), _folder.path()});
        // All three conditions are needed. waitForFinished is also false when the mount program
        // could not be started, a crash leaves an exit code that means nothing, and a refused
        // mount (no root) ends normally with a code other than 0.
        _mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit &&
                   mount.exitCode() == 0;
    }
    // The unmount has to come in the destructor's body, because members are destroyed after it:
    // the QTemporaryDir then removes an ordinary empty folder. The other way round it would try to
    // delete a folder that is still a mount point.
    ~SmallDisk()
    {
        if (_mounted)
            QProcess::execute(QStringLiteral("umount"), {_folder.path()});
    }
    // A copy would unmount the same folder a second time, so copying is ruled out.
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return _mounted; }
    QString path() const { return _folder.path(); }

private:
    // Declared before the flag and filled first: the constructor's body already needs the path as
    // its mount target.
    QTemporaryDir _folder;
    bool _mounted = false;
};

class TestKorvaneSync : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    // The 300-row inventory the tests start from, set once in initTestCase. Tests that need a
    // damaged, locked or smaller database work on a copy or on a file of their own, so this one
    // must keep its contents for the tests that follow.
    QString dbPath;

    using Result = cli_test::Result;

    // The default environment is evaluated at each call, not once, so the child gets the variables
    // the test process has at that moment. Tests that must change a variable for the child alone
    // pass a modified copy.
    static Result run(const QStringList &arguments,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        return cli_test::run(QStringLiteral(KORVANE_SYNC_BINARY), arguments, environment);
    }

    // The same commands against this test's emulator (the shipped program talks to the build's cloud).
    static Result runAgainst(const EmulatorProcess &cloud, const QStringList &arguments)
    {
        // The host is a different executable from the one run() starts: it reads
        // KORVANE_TEST_CLOUD_URL and KORVANE_TEST_CLOUD_KEY and otherwise runs the same commands.
        // A sync sent through run() would go to the build's cloud instead of the emulator.
        return cli_test::run(QStringLiteral(KORVANE_SYNC_TEST_HOST), arguments, cli_test::against(cloud));
    }

    // The program's own folder: its logs, run history, temporary folder and lock file are looked
    // for below it. It is worked out from the same standard location in the test process, so both
    // sides must agree on where Documents is.
    static QString appDirectory()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
               QStringLiteral("/Korvane Cloud Sync");
    }

    // Rows shared by the two signal tests. The number is used twice there, as the signal sent and
    // in the expected exit status of 128 plus the signal: SIGINT (2) gives 130, SIGTERM (15) gives
    // 143 and SIGHUP (1) gives 129.
    static void addSignals()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    // A database whose export takes a few seconds; made once.
    QString slowExportDatabase()
    {
        // The file lies in the folder shared by the whole run, so the second test that asks for it
        // finds it there and saves the time of making 200,000 rows again.
        const QString path = work.path() + QStringLiteral("/slow-export.db");
        InventoryFixture::Options options;
        options.rows = 200'000;
        // The || binds tighter than the ?:, so this reads as (exists or was created) ? path :
        // empty. An empty string means the database could not be made, and callers check for that
        // before they start the program.
        return QFile::exists(path) || InventoryFixture::create(path, options) ? path : QString();
    }

    // A database whose archive goes by the resumable upload (above 6 MiB); made once.
    QString resumableDatabase()
    {
        // The row count is what puts the archive over the limit: with a small inventory the upload
        // would go in one request and the resumable path would not be exercised. As with the slow
        // export, an empty result means the file could not be made.
        const QString path = work.path() + QStringLiteral("/resumable.db");
        InventoryFixture::Options options;
        options.rows = 24'000;
        return QFile::exists(path) || InventoryFixture::create(path, options) ? path : QString();
    }

    // Several tests delete this file first, so that the entries they count or read come from their
    // own runs. The others read its last lines or search it, because it keeps growing from one run
    // to the next.
    static QString activityLogPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
               QStringLiteral("/Korvane Cloud Sync/logs/sync.log");
    }

    // Python's zipfile reads the archive: entry names in order, then one entry's bytes.
    static QByteArray zipRead(const QString &zip, const QString &script)
    {
        // Python is an independent reader, so an archive that only the program itself could open
        // would not pass. The script is appended to one line after the import, with z as the open
        // archive, and must therefore be a single-line statement.
        QProcess python;
        // With -c, Python puts "-c" in sys.argv[0] and the archive's path in sys.argv[1]. The path
        // is passed as an argument and not pasted into the script, so quotes or spaces in it do no
        // harm.
        python.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); ") + script, zip});
        python.waitForFinished(60000);
        // Standard error is not looked at. A missing Python, an unreadable archive or an absent
        // entry shows up as empty output, which then fails the caller's comparison.
        return python.readAllStandardOutput();
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test, and a failure here keeps the rest from
    // running. The 300 rows are also the yardstick for syncGuardsThePhoneCopy, whose smaller
    // inventories have 100 and 295 rows.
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
        // An unknown word must not be taken for a default command: the status is not 0 and the
        // reason goes to standard error, where a script that reads standard output will not
        // mistake it for a result.
        const Result unknown = run({QStringLiteral("frobnicate")});
        QVERIFY(unknown.exitCode != 0);
        QVERIFY(unknown.err.contains(QStringLiteral("unknown command")));
    }

    // Has to run before any test that stores an identifier. With one already in the store, such as
    // "shop-9", the first read would print that one and the pattern for a newly made identifier
    // would not match.
    void clientIdIsCheckedStoredAndPrinted()
    {
        // The first read makes one and stores it; later reads give the same.
        const Result made = run({QStringLiteral("client-id")});
        QCOMPARE(made.exitCode, 0);
        // The pattern is 26 characters of the lower-case base32 alphabet, a to z and 2 to 7. At 5
        // bits a character that is room for 130 bits. The digits 0, 1, 8 and 9 do not occur in it.
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z2-7]{26}$")).match(made.out.trimmed()).hasMatch(),
                 qPrintable(made.out));
        // The whole output is compared, line end included. A second value here would mean that the
        // first read printed an identifier without storing it, and each sync would then go to a
        // different cloud object.
        QCOMPARE(run({QStringLiteral("client-id")}).out, made.out);
        // The identifier becomes part of the cloud object's name ("korvane_data_" followed by it),
        // so one with slashes or dots that walk up a path has to be refused before it is stored.
        const Result bad = run({QStringLiteral("client-id"), QStringLiteral("../escape")});
        QVERIFY(bad.exitCode != 0);
        QVERIFY(!bad.err.isEmpty());
        const Result set = run({QStringLiteral("client-id"), QStringLiteral("shop-9")});
        QCOMPARE(set.exitCode, 0);
        // A short identifier is accepted with a warning, not refused: the status is 0 and the text
        // goes to standard error. The longer one further down must leave standard error empty,
        // which shows that the warning depends on the value.
        QVERIFY2(set.err.contains(QStringLiteral("can be guessed")), qPrintable(set.err));
        const QString strong = QStringLiteral("boutique-lyon-2024-x");
        const Result setStrong = run({QStringLiteral("client-id"), strong});
        QCOMPARE(setStrong.exitCode, 0);
        QCOMPARE(setStrong.err, QString());
        // Puts the short identifier back, so that the read that follows proves the latest write
        // wins and not the strong one before it.
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        const Result read = run({QStringLiteral("client-id")});
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out.trimmed(), QStringLiteral("shop-9"));
    }

    void clientIdWithALineBreakIsRefused()
    {
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        // A pattern that ends in $ also matches just before a final line break, so "abc\n" is the
        // input that slips through a check written that way. The read afterwards shows that the
        // refused value did not replace the stored one.
        const Result bad = run({QStringLiteral("client-id"), QStringLiteral("abc\n")});
        QCOMPARE(bad.exitCode, 1);
        QCOMPARE(run({QStringLiteral("client-id")}).out.trimmed(), QStringLiteral("shop-9"));
    }

    // Paths and texts from outside reach the terminal with their control characters shown.
    void printedControlCharactersAreShown()
    {
        // The name holds a real escape character followed by [2J, which makes a terminal clear its
        // screen, and a real line break. No such file exists, so the export fails and its error
        // message has to quote the path.
        const QString database = work.path() + QStringLiteral("/\x1b[2Jshop\n.db");
        const Result result =
            run({QStringLiteral("export"), QStringLiteral("--output"), work.path() + QStringLiteral("/x.zip"),
                 QStringLiteral("--database"), database, QStringLiteral("--no-encryption")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("\\u001b[2Jshop\\n.db")), qPrintable(result.err));
        QVERIFY(!result.err.contains(QChar(0x1b)));
        // The path stays on the error's own line.
        const QStringList lines = result.err.split(QLatin1Char('\n'));
        // One line has to start with the program's name and end with the file's. Had the line
        // break gone out raw, the message would be split and ".db" would stand on a line of its
        // own.
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("korvane-sync: ")) &&
                   line.endsWith(QStringLiteral("shop\\n.db"));
        }));
    }

    // A new identifier that did not reach the disk is not reported as stored.
    void clientIdOnAFullDiskFailsWithTheReason()
    {
        SmallDisk mountPoint;
        if (!mountPoint.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // On Linux QSettings keeps its files under XDG_CONFIG_HOME, so this moves the child's
        // store to the small disk and leaves the store of the other tests alone. The old
        // identifier is written while there is still room.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), mountPoint.path());
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("old-shop")}, environment).exitCode, 0);
        {
            // Fill the file system to the last byte.
            QFile filler(mountPoint.path() + QStringLiteral("/filler"));
            // Unbuffered, so that each write reaches the file system at once and its result tells
            // whether there was room. A buffered write would report success and fail later, at the
            // flush.
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            // Whole 4096-byte blocks go first for speed, then single bytes take up what a last
            // partial block left. The filler is closed at the end of the scope but not deleted, so
            // the disk stays full for the command that follows.
            const QByteArray block(4096, 'x');
            while (filler.write(block) > 0) {
            }
            while (filler.write("x", 1) > 0) {
            }
        }
        const Result result =
            run({QStringLiteral("client-id"), QStringLiteral("new-shop-with-a-long-name")}, environment);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("No space left on device")), qPrintable(result.err));
        QVERIFY(!result.out.contains(QStringLiteral("new-shop")));
        // Still reads the old identifier: a failed write must not have cut short or emptied the
        // store that was there. A program that overwrote its settings in place could lose both the
        // old value and the new one.
        QCOMPARE(run({QStringLiteral("client-id")}, environment).out.trimmed(), QStringLiteral("old-shop"));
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
        // One entry for each of the 11 exported tables. The first and last names pin the order as
        // well, so adding, dropping or moving a table has to be reflected here and in the other
        // tests that expect 11.
        QCOMPARE(names.size(), 11);
        QCOMPARE(names.first(), QStringLiteral("shops.json"));
        QCOMPARE(names.last(), QStringLiteral("items_categories.json"));
        const QJsonObject envelope =
            QJsonDocument::fromJson(
                zipRead(zip, QStringLiteral("sys.stdout.write(z.read('items.json').decode())")))
                .object();
        // With encryption on, an entry is an envelope of exactly these two keys and none of the
        // plain document's. QJsonObject returns its keys sorted, so the comparison does not depend
        // on the order in the file.
        QCOMPARE(envelope.keys(), (QStringList{QStringLiteral("data"), QStringLiteral("iv")}));

        // The export leaves no temporary files behind and does not change the stored database choice.
        const QString appDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                               QStringLiteral("/Korvane Cloud Sync");
        QVERIFY(!QDir(appDir + QStringLiteral("/temp")).exists());
        // --database is meant for one run. The check works only while no earlier test has stored a
        // database path, which holds at this place in the order; sync() makes the object pick up
        // what the child process wrote.
        QSettings store;
        store.sync();
        QVERIFY(!store.contains(QStringLiteral("database_path")));
    }

    // The counterpart of the encrypted export: the same entry name now holds the table's document
    // itself, with its name and records readable. Someone who changes the document's layout should
    // expect this test to notice.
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

    // Each row is a command line and a piece of the message it must produce. The last row gives no
    // --database, so its message has to be about the identifier and not about the inventory.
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
        // Asks for a status above 0 and not just a different one, so a negative code would fail
        // here too.
        QVERIFY(result.exitCode > 0);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }

    // What is at the export's target is replaced, so only a regular file that was asked for.
    void exportTargets_data()
    {
        // A target holds a placeholder because the folders behind it are made per row, after this
        // table is built. A row with an empty refusal expects an archive; any other names the
        // reason that must appear on standard error.
        QTest::addColumn<QString>("target"); // "@work/..." and "@app/..." are made by the test
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("refusal"); // empty: written
        const QString exists = QStringLiteral("already exists; pass --force to replace it");
        const QString notRegular = QStringLiteral("exists and is not a regular file");
        const QString database = QStringLiteral("is the inventory database being exported");
        const QString inside = QStringLiteral("is inside the program's own folder");
        const QString settings = QStringLiteral("is in the folder of the program's settings");
        QTest::newRow("new file") << QStringLiteral("@work/new.zip") << false << QString();
        QTest::newRow("existing file") << QStringLiteral("@work/existing.zip") << false << exists;
        QTest::newRow("existing file, --force") << QStringLiteral("@work/existing.zip") << true << QString();
        // These rows pass --force on purpose. It lifts the "already exists" refusal and nothing
        // else: it must not open the way to the database, the program's folder, the settings or
        // something that is no regular file.
        QTest::newRow("the database") << QStringLiteral("@work/inventory.db") << true << database;
        QTest::newRow("the database by another name")
            << QStringLiteral("@work/sub/../inventory.db") << true << database;
        // Compare with the "a link to a file" row: a link to the database must be reported as the
        // database, not as something irregular. So the link has to be followed for this check, and
        // its answer comes before the one about the file's kind.
        QTest::newRow("the database through a link") << QStringLiteral("@work/link.db") << true << database;
        // The journal need not exist for the row to hold. SQLite looks for a file of that name
        // beside the database and may roll it back into it, so an archive written there would
        // stand in the database's way.
        QTest::newRow("the database's journal")
            << QStringLiteral("@work/inventory.db-journal") << true << database;
        QTest::newRow("a folder") << QStringLiteral("@work/sub") << true << notRegular;
        QTest::newRow("a FIFO") << QStringLiteral("@work/fifo") << true << notRegular;
        QTest::newRow("a device") << QStringLiteral("/dev/null") << true << notRegular;
        QTest::newRow("a link to a file") << QStringLiteral("@work/link.zip") << true << notRegular;
        // This row and the next differ in --force alone and expect the same reason. Without
        // --force the file's existence would also be a ground for refusal, so the pair fixes which
        // of the two the user is told.
        QTest::newRow("the activity log") << QStringLiteral("@app/logs/sync.log") << true << inside;
        QTest::newRow("the activity log, no --force")
            << QStringLiteral("@app/logs/sync.log") << false << inside;
        QTest::newRow("the settings file") << QStringLiteral("@settings") << true << settings;
        QTest::newRow("the settings file, no --force") << QStringLiteral("@settings") << false << settings;
        // As with the database, the link is resolved first: the reason has to name the settings
        // folder although the link itself lies in an ordinary one.
        QTest::newRow("the settings file through a link")
            << QStringLiteral("@work/settings-link.conf") << true << settings;
        QTest::newRow("beside the settings file")
            << QStringLiteral("@settingsdir/copy.conf") << true << settings;
        QTest::newRow("the temporary folder") << QStringLiteral("@app/temp/archive.zip") << true << inside;
        // Nothing exists at this path, yet it is refused: the rule is about the folder, not about
        // a file that would be lost.
        QTest::newRow("the program folder") << QStringLiteral("@app/export.zip") << false << inside;
    }

    void exportTargets()
    {
        QFETCH(QString, target);
        QFETCH(bool, force);
        QFETCH(QString, refusal);
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        // A fresh folder for each row, with its own copy of the database. A row that succeeds with
        // --force replaces a file in it, and that must not reach the next row or the shared
        // inventory.
        QTemporaryDir place;
        const QString database = place.filePath(QStringLiteral("inventory.db"));
        QVERIFY(QFile::copy(dbPath, database));
        QVERIFY(QDir(place.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(database, place.filePath(QStringLiteral("link.db"))));
        // A FIFO with no reader blocks a program that opens it for writing, so if the refusal came
        // too late this row would hang instead of failing with a message.
        QVERIFY(::mkfifo(QFile::encodeName(place.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
        QFile existing(place.filePath(QStringLiteral("existing.zip")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
        existing.close();
        QVERIFY(QFile::link(existing.fileName(), place.filePath(QStringLiteral("link.zip"))));
        // The folders behind the @app rows are made here, so a refusal there cannot be blamed on a
        // missing parent folder.
        QVERIFY(QDir().mkpath(appDirectory() + QStringLiteral("/logs")));
        QVERIFY(QDir().mkpath(appDirectory() + QStringLiteral("/temp")));
        const QString settingsFile = QSettings().fileName();
        // The file exists because the client-id command above has just written to the store.
        // Without it the link made below would dangle and the settings rows would test something
        // else.
        QVERIFY(QFile::exists(settingsFile));
        const QByteArray settingsBytes = [&] {
            QFile file(settingsFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(QFile::link(settingsFile, place.filePath(QStringLiteral("settings-link.conf"))));
        // @settingsdir has to be replaced before @settings, which is its beginning. In the other
        // order "@settingsdir/copy.conf" would turn into the settings file's full name followed by
        // "dir/copy.conf", a path nobody meant.
        target.replace(QStringLiteral("@work"), place.path())
            .replace(QStringLiteral("@app"), appDirectory())
            .replace(QStringLiteral("@settingsdir"), QFileInfo(settingsFile).absolutePath())
            .replace(QStringLiteral("@settings"), settingsFile);
        const QFileInfo before(target);
        const QByteArray databaseBytes = [&] {
            QFile file(database);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        QStringList arguments{QStringLiteral("export"), QStringLiteral("--output"), target,
                              QStringLiteral("--database"), database};
        if (force)
            arguments << QStringLiteral("--force");
        const Result result = run(arguments);
        if (refusal.isEmpty()) {
            QVERIFY2(result.exitCode == 0, qPrintable(result.err.right(2000)));
            QCOMPARE(zipRead(target, QStringLiteral("print(len(z.namelist()))")).trimmed(), QByteArray("11"));
            // Looks for leftovers of the staging beside the archive: for new.zip the filter is
            // "new.zip.*", which would catch a name such as new.zip.part. Hidden entries are
            // included in the search.
            QCOMPARE(QDir(QFileInfo(target).path())
                         .entryList({QFileInfo(target).fileName() + QStringLiteral(".*")},
                                    QDir::AllEntries | QDir::Hidden),
                     QStringList());
            return;
        }
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(refusal), qPrintable(result.err));
        // Nothing was touched.
        const QFileInfo after(target);
        QCOMPARE(after.exists(), before.exists());
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.isFile(), before.isFile());
        QCOMPARE(after.size(), before.size());
        // These three comparisons run for each refused row, whatever its target was. The database,
        // the user's existing.zip and the settings must hold the same bytes as before, so a
        // refusal that came after a file was opened for writing would show up here.
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), databaseBytes);
        QFile kept(existing.fileName());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
        QFile settings(settingsFile);
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QCOMPARE(settings.readAll(), settingsBytes);
    }

    // The archive is staged beside the output under a name made for it: whatever has the output's
    // name with ".part" added (the user's file, the database being exported, a folder) stays as it
    // is, and nothing of the staging is left.
    void exportStagingTakesNothingThatIsThere_data()
    {
        // The occupant is what already has the output's name plus ".part". In the forced row the
        // output itself exists as well, so that replacing it and leaving its neighbour alone are
        // tested together.
        QTest::addColumn<QString>("occupant"); // what "<output>.part" is beforehand
        QTest::addColumn<bool>("force");
        QTest::newRow("the user's file") << "file" << false;
        QTest::newRow("the user's file, replacing the output") << "file" << true;
        QTest::newRow("the database being exported") << "database" << false;
        QTest::newRow("a folder") << "folder" << false;
    }

    void exportStagingTakesNothingThatIsThere()
    {
        QFETCH(QString, occupant);
        QFETCH(bool, force);
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        QTemporaryDir place;
        // The output has no suffix, so its neighbour is plainly "inventory.part". In the
        // "database" row that neighbour is the very file being read, and staging under that name
        // would destroy the source in the middle of the export.
        const QString output = place.filePath(QStringLiteral("inventory"));
        const QString part = output + QStringLiteral(".part");
        QString database = place.filePath(QStringLiteral("shop.db"));
        if (occupant == u"database")
            database = part;
        QVERIFY(QFile::copy(dbPath, database));
        const QByteArray databaseBytes = [&] {
            QFile file(database);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        if (occupant == u"file") {
            QFile mine(part);
            QVERIFY(mine.open(QIODevice::WriteOnly));
            mine.write("the user's own");
        }
        if (occupant == u"folder") {
            QVERIFY(QDir().mkpath(part));
            QFile inner(part + QStringLiteral("/inner.txt"));
            QVERIFY(inner.open(QIODevice::WriteOnly));
            inner.write("inner");
        }
        // An older export is put in place for the forced row alone. In the other rows the output
        // does not exist, so they also show that a name next to the output does not count as the
        // output itself.
        if (force) {
            QFile old(output);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older export");
        }
        // Taken after the files are laid out and before the program runs, with hidden entries, so
        // a stray staging file of any name would stand out in the comparison.
        const QStringList before =
            QDir(place.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        QStringList arguments{QStringLiteral("export"),
                              QStringLiteral("--output"),
                              output,
                              QStringLiteral("--database"),
                              database,
                              QStringLiteral("--no-encryption")};
        if (force)
            arguments << QStringLiteral("--force");
        const Result result = run(arguments);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err.right(2000)));
        QCOMPARE(zipRead(output, QStringLiteral("print(len(z.namelist()))")).trimmed(), QByteArray("11"));
        QStringList expected = before;
        // The output is the one name that may be new. In the row with the user's file the folder
        // goes from inventory.part and shop.db to inventory, inventory.part and shop.db; in the
        // forced row the list stays the same.
        if (!expected.contains(QStringLiteral("inventory")))
            expected << QStringLiteral("inventory");
        // The directory listing comes sorted by name, so the expected list has to be put in order
        // after the append. The names are all lower case, which keeps both sort orders the same.
        expected.sort();
        QCOMPARE(QDir(place.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 expected);
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == databaseBytes);
        if (occupant == u"file") {
            QFile mine(part);
            QVERIFY(mine.open(QIODevice::ReadOnly));
            QCOMPARE(mine.readAll(), QByteArray("the user's own"));
        }
        if (occupant == u"folder") {
            QFile inner(part + QStringLiteral("/inner.txt"));
            QVERIFY(inner.open(QIODevice::ReadOnly));
            QCOMPARE(inner.readAll(), QByteArray("inner"));
        }
    }

    // An export that does not fit leaves nothing half-written and names the cause.
    void exportOnAFullDiskLeavesNothing()
    {
        SmallDisk mountPoint;
        if (!mountPoint.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        const QString largerDb = work.path() + QStringLiteral("/larger.db");
        InventoryFixture::Options options;
        options.rows = 3000; // an archive of a few hundred KB
        QVERIFY(InventoryFixture::create(largerDb, options));
        // Only the output lies on the small disk. The database and the temporary folder are
        // elsewhere, so what runs out of room is the writing of the archive at its destination.
        const QString zip = mountPoint.path() + QStringLiteral("/out.zip");
        const Result result =
            run({QStringLiteral("export"), QStringLiteral("--output"), zip, QStringLiteral("--database"),
                 largerDb, QStringLiteral("--no-encryption")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("No space left on device")), qPrintable(result.err));
        // The mount was empty before the run, so anything listed now, a partial out.zip or a
        // hidden staging file, was left by the export.
        QCOMPARE(QDir(mountPoint.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QVERIFY(!QDir(appDirectory() + QStringLiteral("/temp")).exists());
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
        // A FIFO with no writer blocks whoever opens it and /dev/zero never ends, so neither may
        // be opened as a database. They get the same answer as a missing file, which is also given
        // for a directory.
        QTest::newRow("FIFO") << "fifo"
                              << "Database file not found: ";
        QTest::newRow("/dev/zero") << "zero"
                                   << "Database file not found: /dev/zero";
        QTest::newRow("locked by another process") << "locked"
                                                   << "database is locked";
        // This file opens and its other tables may be readable, so the message has to name the
        // table that failed. For the rows above there is no table to blame.
        QTest::newRow("damaged table") << "damaged"
                                       << "Failed to query table items: database disk image is malformed";
        // They open, but hold no inventory: read, they would replace the cloud copy with empty tables.
        QTest::newRow("0-byte file") << "empty"
                                     << "Not an inventory database: ";
        QTest::newRow("empty database") << "empty database"
                                        << "Not an inventory database: ";
        QTest::newRow("another program's database") << "foreign"
                                                    << "Not an inventory database: ";
        QTest::newRow("transaction left unfinished")
            << "unfinished"
            << "the inventory program left a transaction unfinished in it";
    }
    // A good sync first puts an object in the emulator, then the bad database is stored as the
    // path and a second sync runs. Only with that first object in place can the test show that a
    // failed run leaves the cloud copy alone.
    void unreadableDatabaseFailsAndKeepsTheCloudCopy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-5")}).exitCode, 0);
        // The database is chosen through the settings because the sync runs here are given no path
        // on the command line. sync() writes the value to disk before the child process, which
        // reads the same file, is started.
        const auto storeDatabasePath = [](const QString &path) {
            QSettings store;
            store.setValue(QStringLiteral("database_path"), path);
            store.sync();
        };
        storeDatabasePath(dbPath);
        const Result first = runAgainst(cloud, {QStringLiteral("sync")});
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        const std::optional<QByteArray> before = cloud.objectBytes(QStringLiteral("korvane_data_shop-5"));
        QVERIFY(before.has_value());
        // Forgets the requests of the good sync, whose upload would otherwise trip the check at
        // the end that nothing was sent. The stored object has to outlive the reset, since it is
        // compared with "before" later.
        cloud.reset();

        QTemporaryDir folder;
        QString path = folder.filePath(QStringLiteral("inventory.db"));
        sqlite3 *holder = nullptr;
        // The old file is removed first because QFile::copy does not overwrite. The owner's write
        // permission is set explicitly, since the cases that use the copy go on to lock it or
        // damage it.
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
            // Keeps the first 12,288 bytes. The SQLite header sits in the first 100, so the file
            // is still recognised as a database, but the pages it refers to beyond the cut are
            // gone. That gives "malformed" where the text file gives "not a database".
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
        } else if (kind == QLatin1String("unfinished")) {
            QVERIFY(damaged_database::leaveUnfinishedTransaction(dbPath, path));
        } else if (kind != QLatin1String("missing")) {
            // Takes the three remaining kinds: the 0-byte file, the empty database and another
            // program's. "missing" falls through the whole chain, so nothing is made at the path.
            QVERIFY(damaged_database::writeNonInventory(path, kind));
        }
        storeDatabasePath(path);

        const Result result = runAgainst(cloud, {QStringLiteral("sync")});
        // The lock is held for the whole run and released before the first check. A failed check
        // returns from the function at once, and the open connection would then be left behind.
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
        // Also done ahead of the checks: whatever this row finds, the next one starts with a path
        // to the good inventory and not to a file in a folder that is about to be deleted.
        storeDatabasePath(dbPath);
        QCOMPARE(result.exitCode, 1);
        // The last line is the run's own report (development builds print diagnostics before it).
        const QString report = result.err.trimmed().split(QLatin1Char('\n')).last();
        QVERIFY2(report.startsWith(QStringLiteral("Sync failed: Exception: ")), qPrintable(result.err));
        QVERIFY2(report.contains(reason), qPrintable(report));
        QVERIFY2(!result.out.contains(QStringLiteral("Sync completed successfully")), qPrintable(result.out));
        // Compares the object byte for byte. The loop after it is stricter still: an upload that
        // was attempted and failed would leave the object unchanged, but its POST or PUT would be
        // on record.
        QCOMPARE(cloud.objectBytes(QStringLiteral("korvane_data_shop-5")), before);
        for (const RecordedRequest &request : cloud.requests())
            QVERIFY2(request.method != QLatin1String("POST") && request.method != QLatin1String("PUT"),
                     qPrintable(request.method + QLatin1Char(' ') + request.path));
    }

    // korvane-sync sync and the phone's copy: data that would empty "items" or halve the rows of
    // what the last sync left is refused (nothing uploaded, exit status 1, the way on named)
    // unless --replace-smaller; small changes and a first sync go as always.
    void syncGuardsThePhoneCopy_data()
    {
        // The uploaded column decides which half of the checks applies. The first two pairs differ
        // in --replace-smaller alone, so the option itself is what turns a refusal into an upload.
        QTest::addColumn<QString>("inventory");
        QTest::addColumn<bool>("firstSync");
        QTest::addColumn<bool>("replaceSmaller");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("items emptied") << QStringLiteral("items") << false << false << false;
        QTest::newRow("items emptied, --replace-smaller") << QStringLiteral("items") << false << true << true;
        QTest::newRow("below half") << QStringLiteral("half") << false << false << false;
        QTest::newRow("below half, --replace-smaller") << QStringLiteral("half") << false << true << true;
        QTest::newRow("small change") << QStringLiteral("small") << false << false << true;
        QTest::newRow("first sync ever, items empty") << QStringLiteral("items") << true << false << true;
    }

    void syncGuardsThePhoneCopy()
    {
        QFETCH(QString, inventory);
        QFETCH(bool, firstSync);
        QFETCH(bool, replaceSmaller);
        QFETCH(bool, uploaded);
        const QString itemsEmptied = work.filePath(QStringLiteral("items-emptied.db"));
        if (!QFile::exists(itemsEmptied)) {
            QVERIFY(QFile::copy(dbPath, itemsEmptied));
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(itemsEmptied).constData(), &db), SQLITE_OK);
            // Empties the one table and keeps its definition, so the file is still a proper
            // inventory. The guard has to act on the missing rows and cannot fall back on the "not
            // an inventory database" refusal.
            QCOMPARE(sqlite3_exec(db, "DELETE FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        const QString belowHalf = work.filePath(QStringLiteral("below-half.db"));
        const QString smallChange = work.filePath(QStringLiteral("small-change.db"));
        InventoryFixture::Options options;
        options.seed = 5;
        // A third of the 300 rows the good sync uploads, so below half of them. The 295 rows
        // further down lose fewer than 2 in 100 and have to pass without the option.
        options.rows = 100; // of 300
        QVERIFY(QFile::exists(belowHalf) || InventoryFixture::create(belowHalf, options));
        options.rows = 295;
        QVERIFY(QFile::exists(smallChange) || InventoryFixture::create(smallChange, options));
        const QString path = inventory == QLatin1String("items")  ? itemsEmptied
                             : inventory == QLatin1String("half") ? belowHalf
                                                                  : smallChange;

        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-12")}).exitCode, 0);
        // Removing last_sync_rows takes away what the guard compares with, so the next sync counts
        // as a first one. Without that, the counts left by the previous row would take part in
        // this one.
        const auto storeDatabasePath = [](const QString &database) {
            QSettings store;
            store.setValue(QStringLiteral("database_path"), database);
            store.remove(QStringLiteral("last_sync_rows"));
            store.sync();
        };
        std::optional<QByteArray> before;
        if (!firstSync) {
            storeDatabasePath(dbPath);
            const Result good = runAgainst(cloud, {QStringLiteral("sync")});
            QVERIFY2(good.exitCode == 0, qPrintable(good.err));
            before = cloud.objectBytes(QStringLiteral("korvane_data_shop-12"));
            QVERIFY(before.has_value());
            // Here the path alone is changed and last_sync_rows stays, since the counts the good
            // sync has just stored are the measure for the run under test. Using the helper above
            // would erase them and the guard would have nothing to go by.
            QSettings store;
            store.setValue(QStringLiteral("database_path"), path);
            store.sync();
        } else {
            storeDatabasePath(path);
        }
        cloud.reset();

        QStringList arguments{QStringLiteral("sync")};
        if (replaceSmaller)
            arguments << QStringLiteral("--replace-smaller");
        // For the first-sync row this is the only sync, so "before" is still empty and any
        // uploaded object counts as a change. In the other rows it is the second one and "before"
        // holds the good copy.
        const Result result = runAgainst(cloud, arguments);
        const auto after = cloud.objectBytes(QStringLiteral("korvane_data_shop-12"));
        // The run history has it, newest first, as the command line's.
        QFile history(appDirectory() + QStringLiteral("/run-history.json"));
        QVERIFY(history.open(QIODevice::ReadOnly));
        const QJsonObject newest = QJsonDocument::fromJson(history.readAll())
                                       .object()
                                       .value(QStringLiteral("runs"))
                                       .toArray()
                                       .at(0)
                                       .toObject();
        QCOMPARE(newest.value(QStringLiteral("trigger")).toString(), QStringLiteral("command line"));
        // A refused run is entered in the history too, as failed. The check is made before the two
        // outcomes part, so it covers both.
        QCOMPARE(newest.value(QStringLiteral("result")).toString(),
                 uploaded ? QStringLiteral("succeeded") : QStringLiteral("failed"));
        if (!uploaded) {
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.err.contains(QStringLiteral("Sync failed: Exception: The data would replace the "
                                                        "phone's copy with a much smaller one (")),
                     qPrintable(result.err));
            QVERIFY2(result.err.contains(QStringLiteral("korvane-sync sync --replace-smaller")),
                     qPrintable(result.err));
            // Both values are optional, and in the refused rows "before" was checked to be
            // present. Equality therefore means that the good object is still there with the same
            // bytes, not that both are missing.
            QCOMPARE(after, before);
            for (const RecordedRequest &request : cloud.requests())
                QVERIFY2(request.method != QLatin1String("POST") && request.method != QLatin1String("PUT"),
                         qPrintable(request.method + QLatin1Char(' ') + request.path));
            return;
        }
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY(after.has_value());
        QVERIFY(after != before);
        QFile log(activityLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The run's own entries are the file's last: the replacement on record, then the success.
        const QStringList lines =
            QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        QVERIFY2(lines.last().contains(QStringLiteral("Sync completed successfully")),
                 qPrintable(lines.last()));
        // Works in both directions: with --replace-smaller the entry before the success must say
        // so, and without it that entry must not. The log is not cleared between rows, so only its
        // last two lines are looked at.
        QCOMPARE(lines.at(lines.size() - 2).contains(QStringLiteral("as asked (--replace-smaller)")),
                 replaceSmaller);
    }

    // korvane-sync diagnostics: the support bundle, opened with Python's zipfile. It holds the
    // activity log, the run history, the versions, the settings and the cloud host; nowhere the
    // identifier whole or the cloud's key, even where an older log has them.
    void diagnosticsBundleNeverHoldsTheSecrets()
    {
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        // Long enough to be told apart from its masked form. The program shows the first four
        // characters and an ellipsis, so this one has to appear as "shop…" in the bundle.
        const QString id = QStringLiteral("shop-diagnostics-4k2m9q");
        QCOMPARE(run({QStringLiteral("client-id"), id}).exitCode, 0);
        {
            QSettings store;
            store.setValue(QStringLiteral("database_path"), dbPath);
            store.sync();
        }
        const Result synced = runAgainst(cloud, {QStringLiteral("sync")});
        QVERIFY2(synced.exitCode == 0, qPrintable(synced.err));
        {
            // Puts the identifier and the key into the log in full, as the program does not do by
            // itself. The bundle therefore has to mask what it copies and cannot rely on the log
            // having been written masked.
            QFile log(activityLogPath());
            QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append));
            log.write(QStringLiteral("[2024-05-01 16:00:00] INFO: written by hand: %1 %2\n")
                          .arg(id, cloud.anonKey())
                          .toUtf8());
        }
        const QString zip = work.filePath(QStringLiteral("support.zip"));
        QFile::remove(zip);
        const Result made =
            runAgainst(cloud, {QStringLiteral("diagnostics"), QStringLiteral("--output"), zip});
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));
        QCOMPARE(made.out.trimmed(), formatBytes(QFileInfo(zip).size()));

        // The exact names in their order, so an entry that is added to the bundle fails here first
        // and has to be checked for what it may reveal.
        QCOMPARE(QString::fromUtf8(zipRead(zip, QStringLiteral("print(' '.join(z.namelist()))"))).trimmed(),
                 QStringLiteral("about.txt settings.txt activity-log.txt run-history.json"));
        // The bytes go through sys.stdout.buffer, past Python's text layer. The ellipsis in the
        // masked texts then arrives as UTF-8 whatever encoding Python would choose for its output.
        const auto entry = [&](const QString &name) {
            return QString::fromUtf8(
                zipRead(zip, QStringLiteral("sys.stdout.buffer.write(z.read('%1'))").arg(name)));
        };
        const QString about = entry(QStringLiteral("about.txt"));
        QVERIFY2(about.contains(QStringLiteral("Cloud host: ") + QUrl(cloud.url()).host() + QLatin1Char(':') +
                                QString::number(QUrl(cloud.url()).port())),
                 qPrintable(about));
        QVERIFY2(about.contains(QStringLiteral("Program: Korvane Cloud Sync 1.0.0")), qPrintable(about));
        const QString settingsText = entry(QStringLiteral("settings.txt"));
        QVERIFY2(settingsText.split(QLatin1Char('\n')).contains(QStringLiteral("client_id=shop…")),
                 qPrintable(settingsText));
        QVERIFY2(settingsText.split(QLatin1Char('\n')).contains(QStringLiteral("database_path=") + dbPath),
                 qPrintable(settingsText));
        const QString log = entry(QStringLiteral("activity-log.txt"));
        QVERIFY2(log.contains(QStringLiteral("Sync completed successfully")), qPrintable(log));
        // The hand-written line has to survive with both values replaced: the identifier by its
        // masked form and the key by [redacted]. Dropping the line would hide the secrets too, but
        // it would lose part of the log.
        QVERIFY2(log.contains(QStringLiteral("written by hand: shop… [redacted]")), qPrintable(log));
        QVERIFY2(entry(QStringLiteral("run-history.json")).contains(QStringLiteral("\"command line\"")),
                 qPrintable(entry(QStringLiteral("run-history.json"))));
        QFile raw(zip);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // The raw file is searched as well as the unpacked entries, since each can hide what the
        // other shows: compression disguises an entry's text, and names or comments in the
        // archive's own records are not part of any entry.
        const QString everything = QString::fromUtf8(zipRead(
            zip, QStringLiteral("sys.stdout.buffer.write(b''.join(z.read(n) for n in z.namelist()))")));
        QVERIFY(!everything.isEmpty());
        // The Base64 form of the identifier is included because a text can carry it encoded, and a
        // search for the plain form would then find nothing.
        for (const QString &secret : {id, cloud.anonKey(), QString::fromLatin1(id.toUtf8().toBase64())}) {
            QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(secret));
            QVERIFY2(!everything.contains(secret), qPrintable(secret));
        }

        // There already: replaced only with --force.
        const Result again =
            runAgainst(cloud, {QStringLiteral("diagnostics"), QStringLiteral("--output"), zip});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains(QStringLiteral("already exists; pass --force to replace it")),
                 qPrintable(again.err));
        QCOMPARE(runAgainst(cloud, {QStringLiteral("diagnostics"), QStringLiteral("--output"), zip,
                                    QStringLiteral("--force")})
                     .exitCode,
                 0);
        // Never over the program's own files or the database.
        const Result inside = runAgainst(cloud, {QStringLiteral("diagnostics"), QStringLiteral("--output"),
                                                 appDirectory() + QStringLiteral("/run-history.json"),
                                                 QStringLiteral("--force")});
        QCOMPARE(inside.exitCode, 1);
        QVERIFY2(inside.err.contains(QStringLiteral("is inside the program's own folder")),
                 qPrintable(inside.err));
        const Result database = runAgainst(cloud, {QStringLiteral("diagnostics"), QStringLiteral("--output"),
                                                   dbPath, QStringLiteral("--force")});
        QCOMPARE(database.exitCode, 1);
        QVERIFY2(database.err.contains(QStringLiteral("is the inventory database; choose another --output")),
                 qPrintable(database.err));
        // Read after the refused --force run with the database as its output. An archive written
        // over it would leave no table to count.
        QCOMPARE(countRows(dbPath, QStringLiteral("items")) > 0, true);
    }

    // A server's error text cannot add a forged "success" line to the activity log.
    void serverErrorTextStaysOneLogLine()
    {
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        QSettings store;
        store.setValue(QStringLiteral("database_path"), dbPath);
        store.sync();
        // Runs on each way out of the test, including a failed check, which returns early. It
        // removes the path altogether, so a later test has to store its own before it syncs.
        const auto restore = qScopeGuard([] {
            QSettings settings;
            settings.remove(QStringLiteral("database_path"));
            settings.sync();
        });
        // Starts from an empty log, so that the count of line breaks further down is exactly what
        // this one run wrote.
        QFile::remove(activityLogPath());
        // The answer's body contains a line break followed by text shaped like a log entry that
        // reports success, and a terminal escape. Written as received, it would give the log a
        // second line that looks genuine.
        cloud.setFault(EmulatorFault::answer(
            QStringLiteral("POST"), QStringLiteral("/storage/v1/object/"), 500,
            QByteArrayLiteral(
                "gateway down\n[2025-03-14 10:00:00] INFO: Sync completed successfully\x1b[0m")));

        const Result result = runAgainst(cloud, {QStringLiteral("sync")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY(!result.err.contains(QChar(0x1b)));
        QFile log(activityLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray content = log.readAll();
        // One line break means one entry: the error's own. The server's text has to be in that
        // entry with its line break and escape character spelled out, so nothing is lost and
        // nothing can pass for an entry.
        QCOMPARE(content.count('\n'), 1);
        QVERIFY2(content.contains("ERROR: Sync failed: Exception: Upload failed: ") &&
                     content.contains("gateway down\\n[2025-03-14 10:00:00] INFO: Sync completed successfully"
                                      "\\u001b[0m"),
                 content.constData());
    }

    // The client identifier is the data's only secret. No failing run writes it whole: not to
    // the activity log, not to standard output or error (where this build also prints its
    // diagnostics), whether it comes from the program's own addresses or a server's echo.
    void failingRunsNeverWriteTheIdentifier_data()
    {
        // The shown column is the masked form that must be in the log. Without it, a log that had
        // dropped the object's name altogether would pass the search for secrets as well.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown"); // the masked form the activity log holds
        QTest::newRow("refused upload") << "refused"
                                        << "korvane_data_t6z0…";
        QTest::newRow("broken connection") << "broken"
                                           << "korvane_data_t6z0…";
        QTest::newRow("server error echoing the request") << "echo"
                                                          << "korvane_data_t6z0…";
        // base64url("Korvane/korvane_data_t6z0"), worked out with Python.
        QTest::newRow("resumable upload broken, then refused") << "resumable"
                                                               << "S29ydmFuZS9rb3J2YW5lX2RhdGFfdDZ6MA…";
    }
    void failingRunsNeverWriteTheIdentifier()
    {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        const QString id = QStringLiteral("t6z0y2p4abm2q7v4x9k3h8w5r1");
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        QCOMPARE(run({QStringLiteral("client-id"), id}).exitCode, 0);
        const bool resumable = kind == QLatin1String("resumable");
        // The way of uploading follows from the archive's size, so the resumable row needs the
        // larger database. The three others stay on the small one, whose upload is a single POST.
        const QString database = resumable ? resumableDatabase() : dbPath;
        QVERIFY(!database.isEmpty());
        {
            QSettings store;
            store.setValue(QStringLiteral("database_path"), database);
            store.sync();
        }
        // Puts the common inventory back as the stored path however the test ends. The lambda
        // needs this because dbPath is a member.
        const auto restore = qScopeGuard([this] {
            QSettings store;
            store.setValue(QStringLiteral("database_path"), dbPath);
            store.sync();
        });
        QFile::remove(activityLogPath());

        const QString object = QStringLiteral("Korvane/korvane_data_") + id;
        // What a server might echo: the object's address and an upload id for it.
        const QByteArray uploadId =
            (object + QStringLiteral("/0b6f1a52-3c1e-4d7a-9f00-5a1b2c3d4e5f"))
                .toUtf8()
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QByteArray echo =
            "upstream failed: /storage/v1/object/" + object.toUtf8() + " (upload " + uploadId + ")";
        if (kind == QLatin1String("refused")) {
            cloud.setFault(EmulatorFault::answer(
                QStringLiteral("POST"), QStringLiteral("/storage/v1/object/"), 400,
                "{\"statusCode\":\"403\",\"error\":\"Unauthorized\",\"message\":\"new row violates row-level "
                "security policy for " +
                    object.toUtf8() + "\"}"));
        } else if (kind == QLatin1String("broken")) {
            EmulatorFault drop;
            drop.method = QStringLiteral("POST");
            drop.pathPrefix = QStringLiteral("/storage/v1/object/");
            drop.drop = true;
            // The fault is kept for every attempt. If it applied once, a repeated upload could get
            // through and the run would succeed.
            drop.times = -1;
            cloud.setFault(drop);
        } else if (kind == QLatin1String("echo")) {
            cloud.setFault(EmulatorFault::answer(QStringLiteral("POST"),
                                                 QStringLiteral("/storage/v1/object/"), 500, echo));
        } else {
            // The first chunk breaks off (the run resumes, and says so in its diagnostics); the
            // service then no longer knows the upload, and says which.
            EmulatorFault drop;
            drop.method = QStringLiteral("PATCH");
            drop.pathPrefix = QStringLiteral("/storage/v1/upload/resumable/");
            drop.drop = true;
            // Lets 4096 bytes through before the connection drops, so the upload has really begun
            // when it breaks. The two faults match the same requests, and the order in which they
            // are set decides that the break comes before the refusal.
            drop.dropAfterBytes = 4096;
            cloud.setFault(drop);
            cloud.setFault(EmulatorFault::answer(QStringLiteral("PATCH"),
                                                 QStringLiteral("/storage/v1/upload/resumable/"), 404,
                                                 "Upload not found: " + echo));
        }

        const Result result = runAgainst(cloud, {QStringLiteral("sync")});
        QCOMPARE(result.exitCode, 1);
        QFile logFile(activityLogPath());
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(logFile.readAll());
        QVERIFY2(log.contains(QStringLiteral("ERROR: Sync failed: ")) && log.contains(shown),
                 qPrintable(log));

        // Nor the ids the service gave to the uploads, nor the name encoded beyond what is shown.
        QStringList secrets{
            id, QString::fromLatin1(object.toUtf8().toBase64(QByteArray::Base64UrlEncoding).left(36)),
            QString::fromLatin1(uploadId)};
        // The last part of a PATCH request's path is the id the service gave to that upload. These
        // ids are made up during the run, so they can only be learned from the recorded requests.
        for (const RecordedRequest &request : cloud.requests())
            if (request.method == QLatin1String("PATCH"))
                secrets << request.path.section(QLatin1Char('/'), -1);
        // Three secrets are known beforehand, and more come from PATCH requests alone. The
        // comparison proves that the resumable row really took that path and that the others did
        // not.
        QCOMPARE(secrets.size() > 3, resumable);
        // The messages of these checks print the secret and the output, which is acceptable
        // because the values were made up for the test.
        for (const QString &secret : std::as_const(secrets)) {
            QVERIFY2(!log.contains(secret), qPrintable(secret + QStringLiteral(" in the log: ") + log));
            QVERIFY2(!result.err.contains(secret),
                     qPrintable(secret + QStringLiteral(" on stderr: ") + result.err));
            QVERIFY2(!result.out.contains(secret),
                     qPrintable(secret + QStringLiteral(" on stdout: ") + result.out));
        }
        // The command whose purpose is to print it still does.
        QCOMPARE(run({QStringLiteral("client-id")}).out.trimmed(), id);
    }

    // A settings file damaged between two runs (a stray quote makes Qt lose what follows it):
    // the identifier comes back from its copy, and the next sync replaces the same cloud object.
    // Only with the copy gone too is a new one made, and the activity log says so, once.
    void damagedSettingsKeepTheIdentifier_data()
    {
        QTest::addColumn<bool>("copyKept");
        QTest::newRow("copy kept") << true;
        QTest::newRow("copy lost as well") << false;
    }
    void damagedSettingsKeepTheIdentifier()
    {
        QFETCH(bool, copyKept);
        const QString former = QStringLiteral("y2p4abm2q7v4x9k3h8w5r1t6z0");
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        QCOMPARE(run({QStringLiteral("client-id"), former}).exitCode, 0);
        const QString storeFile = QSettings().fileName();
        {
            // Rewrites the store with a lone quote between two entries. The database path stands
            // before it and is still read, while the identifier after it is swallowed, so the sync
            // has its inventory but no identifier.
            QFile file(storeFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[General]\ndatabase_path=" + dbPath.toUtf8() + "\n\"\nclient_id=" + former.toUtf8() +
                       "\n");
        }
        // The copy lies beside the settings file, and the client-id command above must have
        // written it. The test checks that before it relies on it, or "copy kept" would mean
        // nothing.
        const QString copy = QFileInfo(storeFile).path() + QStringLiteral("/Korvane Cloud Sync.client-id");
        QVERIFY(QFile::exists(copy));
        if (!copyKept)
            QVERIFY(QFile::remove(copy));
        QFile::remove(activityLogPath());

        const Result first = runAgainst(cloud, {QStringLiteral("sync")});
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        QVERIFY2(!first.err.contains(QStringLiteral("could not be")), qPrintable(first.err));
        const QString now = run({QStringLiteral("client-id")}).out.trimmed();
        // The two must be equal exactly when the copy was kept. A new identifier despite the copy
        // would fail, and so would the old one turning up after both sources are gone.
        QCOMPARE(now == former, copyKept);
        QVERIFY(cloud.objectBytes(QStringLiteral("korvane_data_") + now).has_value());
        // The emulator is new for each row, so an object under the former name can come only from
        // these syncs. With the copy lost, the data must have gone to the new name and not to
        // both.
        QCOMPARE(cloud.objectBytes(QStringLiteral("korvane_data_") + former).has_value(), copyKept);
        // The second run shows that the repair lasted. Were the identifier not stored again, this
        // sync would report the loss a second time and the line count below would be off.
        QCOMPARE(runAgainst(cloud, {QStringLiteral("sync")}).exitCode, 0);

        QFile log(activityLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Two lines are expected with the copy kept and three without it, where the loss comes
        // first and is reported once for the two syncs.
        QStringList expected;
        if (!copyKept)
            expected << QStringLiteral("ERROR: The stored client identifier was lost");
        expected << QStringLiteral("INFO: Sync completed successfully")
                 << QStringLiteral("INFO: Sync completed successfully");
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].section(QStringLiteral("] "), 1).startsWith(expected[i]), qPrintable(lines[i]));
    }

    // A sync refused because another run holds the run folder (the window's, or an export) never
    // started: it says so and ends with 1, and the activity log, the statistics and the cloud stay
    // as they were.
    void syncRefusedByAnotherRunChangesNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("sync") << QStringList{QStringLiteral("sync")};
        QTest::newRow("sync --if-due") << QStringList{QStringLiteral("sync"), QStringLiteral("--if-due")};
    }

    void syncRefusedByAnotherRunChangesNothing()
    {
        QFETCH(QStringList, arguments);
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        QSettings store;
        store.setValue(QStringLiteral("database_path"), dbPath);
        store.setValue(QStringLiteral("client_id"), QStringLiteral("shop-refused"));
        // --if-due has something to do only while automatic sync is on, so it is switched on for
        // both rows and removed at the end of the test.
        store.setValue(QStringLiteral("auto_sync"), true);
        store.sync();
        // A complete run first, so that there is a log, statistics and a cloud copy which a run
        // that was wrongly started could change.
        QCOMPARE(runAgainst(cloud, {QStringLiteral("sync")}).exitCode, 0);
        cloud.reset();
        // So that --if-due finds a run due. (QSettings removes only keys it has read.)
        store.sync();
        store.remove(QStringLiteral("last_sync_time"));
        store.remove(QStringLiteral("auto_sync_enabled_at"));
        store.sync();
        const auto readAll = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray logBefore = readAll(activityLogPath());
        const QByteArray settingsBefore = readAll(store.fileName());
        // Guards the comparison further down: two empty logs would be equal as well and would
        // prove nothing.
        QVERIFY(!logBefore.isEmpty());

        // The test process plays the other run by holding the lock beside the temporary folder.
        // tryLock(0) does not wait, so a lock that is already taken fails the test at once.
        QLockFile holder(appDirectory() + QStringLiteral("/temp.lock"));
        QVERIFY(holder.tryLock(0));
        const Result result = runAgainst(cloud, arguments);
        // Released before the checks, because a failed one leaves the function and would otherwise
        // end the test with the lock still in use.
        holder.unlock();
        QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));
        QVERIFY2(result.err.contains(
                     QStringLiteral("korvane-sync: Another Korvane Cloud Sync process is "
                                    "synchronizing or exporting right now; this run did not start")),
                 qPrintable(result.err));
        QVERIFY2(!result.err.contains(QStringLiteral("Sync failed")), qPrintable(result.err));
        QCOMPARE(readAll(activityLogPath()), logBefore);
        // The whole settings file is compared, so a changed statistic, a time stamp or even a
        // rewrite in another order would count as a trace of the refused run.
        QCOMPARE(readAll(store.fileName()), settingsBefore);
        QVERIFY(cloud.requests().isEmpty() ||
                std::none_of(cloud.requests().cbegin(), cloud.requests().cend(),
                             [](const RecordedRequest &request) {
                                 // Requests of other kinds are allowed, since a start-up may make
                                 // some. What may not happen is any access to the stored objects.
                                 return request.path.startsWith(QStringLiteral("/storage/v1/object"));
                             }));
        store.remove(QStringLiteral("auto_sync"));
        store.sync();
    }

    // Traces of a shipped build come only when asked for, by QT_LOGGING_RULES or --debug (before
    // or after the command), and never show the cloud's key or the client identifier; a
    // development build prints them always.
    void traces_data()
    {
        // Each row lists the logging areas that must appear, and the test checks that the
        // remaining ones do not. The host prints like a development build unless it is told to
        // behave as a shipped one.
        QTest::addColumn<bool>("shipped");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{QStringLiteral("korvane.database"), QStringLiteral("korvane.cloud")};
        const QStringList sync{QStringLiteral("sync")};
        QTest::newRow("shipped, nothing asked") << true << QString() << sync << QStringList();
        QTest::newRow("shipped, every area by the rules")
            << true << QStringLiteral("korvane.*=true") << sync << all;
        QTest::newRow("shipped, one area by the rules")
            << true << QStringLiteral("korvane.database=true") << sync
            << QStringList{QStringLiteral("korvane.database")};
        QTest::newRow("shipped, --debug first")
            << true << QString() << QStringList{QStringLiteral("--debug"), QStringLiteral("sync")} << all;
        QTest::newRow("shipped, --debug last")
            << true << QString() << QStringList{QStringLiteral("sync"), QStringLiteral("--debug")} << all;
        QTest::newRow("development build") << false << QString() << sync << all;
    }

    void traces()
    {
        QFETCH(bool, shipped);
        QFETCH(QString, rules);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, shown);
        const QString clientId = QStringLiteral("shop-trace-7q2x9w");
        const QString key = QStringLiteral("anon-key-5d81c0e9b2");
        // Both where a trace shows them: in the database's path.
        QTemporaryDir folder;
        // Both secrets are made part of the file's name, because the trace of the opened database
        // prints its path. They would then show up unless the traces are masked, whereas an
        // ordinary path would never put that to the test.
        const QString database = folder.filePath(clientId + QLatin1Char('-') + key + QStringLiteral(".db"));
        QVERIFY(QFile::copy(dbPath, database));
        QSettings store;
        store.setValue(QStringLiteral("database_path"), database);
        store.setValue(QStringLiteral("client_id"), clientId);
        store.sync();
        QTcpServer closed;
        // Listening on port 0 lets the system choose a free port. After the close a connection to
        // it is refused at once, so the run fails quickly and in a known way, after the database
        // was opened.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close(); // nothing answers there: the run fails at its cloud test
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_URL"),
                           QStringLiteral("http://127.0.0.1:%1").arg(port));
        environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_KEY"), key);
        // The person or machine running the tests may have these set. Left in place they could
        // switch traces on or change their format, and the rows that expect silence would depend
        // on the environment.
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        if (!rules.isEmpty())
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        if (shipped)
            environment.insert(QStringLiteral("KORVANE_TEST_SHIPPED_TRACES"), QStringLiteral("1"));

        // Calls the helper directly because the environment is put together by hand: there is no
        // emulator to point at, only the closed port.
        const Result result = cli_test::run(QStringLiteral(KORVANE_SYNC_TEST_HOST), arguments, environment);
        // Taken back before the checks, since the path leads into a folder that is deleted when
        // the test ends.
        store.remove(QStringLiteral("database_path"));
        store.sync();
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(
            result.err.contains(QStringLiteral("Sync failed: Exception: Cannot connect to cloud storage")),
            qPrintable(result.err));
        // Each area must be present exactly when the row lists it. This catches traces that were
        // not asked for as well as missing ones.
        for (const QString &area : {QStringLiteral("korvane.database"), QStringLiteral("korvane.cloud")})
            QVERIFY2(result.err.contains(area + QStringLiteral(": ")) == shown.contains(area),
                     qPrintable(area + QStringLiteral(" in:\n") + result.err));
        if (shown.contains(QStringLiteral("korvane.database")))
            QVERIFY2(result.err.contains(QStringLiteral("Connected to database: ")), qPrintable(result.err));
        for (const QString &secret : {clientId, key})
            QVERIFY2(!result.err.contains(secret) && !result.out.contains(secret), qPrintable(result.err));
    }

    // A sync starts the registry, which makes the identifier when none is stored; client-id then
    // prints that one. (No cloud answers here, so the run itself fails.)
    // A cloud that accepts connections and never answers costs one stall limit, not one at
    // start-up and another in the run.
    void silentCloudFailsTheRunWithinOneStallLimit()
    {
        // The server listens but never accepts in code. The system completes the connection on its
        // behalf, so the client is connected and then waits for an answer that does not come,
        // unlike the refused connection in the test above.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QSettings store;
        store.setValue(QStringLiteral("database_path"), dbPath);
        store.setValue(QStringLiteral("client_id"), QStringLiteral("shop-silent"));
        store.sync();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_URL"),
                           QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        environment.insert(QStringLiteral("KORVANE_TEST_CLOUD_KEY"), QStringLiteral("no-key"));
        constexpr int kStallMs = 4000;
        environment.insert(QStringLiteral("KORVANE_TEST_STALL_MS"), QString::number(kStallMs));
        // A process of its own, not runAgainst, so that the clock covers just the program's life
        // and the wait has a limit set here.
        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(KORVANE_SYNC_TEST_HOST), {QStringLiteral("sync")});
        QVERIFY(process.waitForFinished(60'000));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("Sync failed: Exception: Cannot connect to cloud storage")),
                 qPrintable(err));
        // With a limit of 4000 ms the run has to take from 2000 up to, but not including, 8000 ms.
        // Less would mean it failed for another reason than the silence; 8000 or more would mean
        // the limit was waited for twice.
        QVERIFY2(elapsed >= kStallMs / 2 && elapsed < 2 * kStallMs, qPrintable(QString::number(elapsed)));
    }

    void syncOnAStoreWithoutIdentifierMakesOne()
    {
        // A fresh installation: no identifier in the store, and no copy of one beside it.
        {
            QSettings store;
            store.remove(QStringLiteral("client_id"));
            store.sync();
            // The copy must go as well: as the test of damaged settings shows, an identifier
            // missing from the store is otherwise taken from there and none is made.
            QFile::remove(QFileInfo(store.fileName()).path() +
                          QStringLiteral("/Korvane Cloud Sync.client-id"));
        }
        EmulatorProcess cloud;
        cloud.stop(); // nothing answers
        const Result result = runAgainst(cloud, {QStringLiteral("sync")});
        QCOMPARE(result.exitCode, 1);
        // The run must fail because of the cloud. Failing for want of an identifier would be
        // wrong, since the same start is expected to make and store one.
        QVERIFY2(result.err.contains(QStringLiteral("Sync failed: Exception: ")), qPrintable(result.err));
        QVERIFY2(!result.err.contains(QStringLiteral("no client identifier")), qPrintable(result.err));
        QSettings store;
        store.sync();
        const QString made = store.value(QStringLiteral("client_id")).toString();
        // The value is read from the store and not from the program, and only then compared with
        // what client-id prints. An identifier made anew at each start would match the pattern but
        // not that comparison.
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z2-7]{26}$")).match(made).hasMatch(),
                 qPrintable(made));
        QCOMPARE(run({QStringLiteral("client-id")}).out.trimmed(), made);
    }

    void syncShowsTheUploadAsItGoes()
    {
        // A database whose archive goes resumable, read by the cloud at 8 MiB/s: about a second.
        const QString largeDb = work.path() + QStringLiteral("/large.db");
        InventoryFixture::Options options;
        options.rows = 20'000;
        QVERIFY(InventoryFixture::create(largeDb, options));
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        EmulatorFault paced;
        paced.method = QStringLiteral("PATCH");
        // Slowing the cloud's reading stretches the upload so that a rate and a time left can be
        // worked out and shown. At full speed on the local machine it could be over before the
        // first figures appear.
        paced.readRate = 8 * 1024 * 1024;
        paced.times = -1;
        cloud.setFault(paced);
        QSettings store;
        store.setValue(QStringLiteral("database_path"), largeDb);
        store.setValue(QStringLiteral("client_id"), QStringLiteral("shop-cli"));
        store.sync();

        QProcess process;
        process.setProcessEnvironment(cli_test::against(cloud));
        process.start(QStringLiteral(KORVANE_SYNC_TEST_HOST), {QStringLiteral("sync")});
        QVERIFY(process.waitForFinished(120'000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitCode(), 0);
        const qint64 size =
            cloud.objectBytes(QStringLiteral("korvane_data_shop-cli")).value_or(QByteArray()).size();
        // Shows that the archive was large enough to be sent in PATCH requests. Below that size
        // the pacing, which is bound to PATCH, would not have applied and missing figures would
        // tell nothing.
        QVERIFY(size > 6 * 1024 * 1024);

        // Not a terminal: a line each time the percentage changes, the upload's with its figures.
        static const QRegularExpression figures(QStringLiteral(
            R"(^(9\d)% Uploading to cloud\.\.\. (\S+) of (\S+) at (\S+)/s, (\d+s|\d+m \d\ds) left$)"));
        int withFigures = 0;
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = figures.match(line);
            if (!match.hasMatch())
                continue;
            ++withFigures;
            QCOMPARE(match.captured(3), formatBytes(size));
        }
        // How many such lines appear depends on the machine's speed, so one is enough. The fixed
        // lines before and after the upload are checked separately below.
        QVERIFY2(withFigures >= 1, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("\n90% Uploading to cloud...\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("100% Sync completed successfully\n")), qPrintable(out));
        QVERIFY2(out.trimmed().endsWith(QStringLiteral(", Size: ") + formatBytes(size)), qPrintable(out));
    }

    // While an export runs, the inventory sits in the temporary folder, part of it in plain text:
    // no other user of the machine may read any of it.
    void temporaryFilesAreOwnerOnly()
    {
        const QString largeDb = slowExportDatabase();
        QVERIFY(!largeDb.isEmpty());
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        const QString zip = work.path() + QStringLiteral("/modes.zip");
        // A file from an earlier run would make the export refuse its target, as no --force is
        // given.
        QFile::remove(zip);
        const QString temp = appDirectory() + QStringLiteral("/temp");
        QProcess process;
        process.start(QStringLiteral(KORVANE_SYNC_BINARY),
                      {QStringLiteral("export"), QStringLiteral("--output"), zip,
                       QStringLiteral("--database"), largeDb, QStringLiteral("--no-encryption")});
        QMap<QString, mode_t> seen;
        // The short wait serves as the polling interval: it returns false after 5 ms while the
        // export runs and true once it has ended. The large database keeps the files there long
        // enough to be seen.
        while (!process.waitForFinished(5)) {
            struct stat folder = {};
            // The folder or a file may vanish between the listing and this call. A failed stat is
            // therefore passed over and not treated as an error.
            if (::stat(QFile::encodeName(temp).constData(), &folder) == 0)
                seen[QStringLiteral("temp/")] |= folder.st_mode & 0777;
            for (const QString &name : QDir(temp).entryList(QDir::Files | QDir::Hidden)) {
                struct stat file = {};
                // The modes seen for a name are combined with OR, so a permission that was open
                // for a moment stays on record: 0644 seen once and 0600 afterwards give 0644, and
                // the check fails.
                if (::stat(QFile::encodeName(temp + QLatin1Char('/') + name).constData(), &file) == 0)
                    seen[name] |= file.st_mode & 0777;
            }
        }
        QCOMPARE(process.exitCode(), 0);
        // At least the folder and one file must have been seen, or the loop that follows would
        // check nothing and still pass.
        QVERIFY2(seen.size() >= 2, qPrintable(QStringList(seen.keys()).join(u' ')));
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QVERIFY2(it.value() == (it.key() == u"temp/" ? 0700 : 0600),
                     qPrintable(it.key() + QStringLiteral(": ") + QString::number(it.value(), 8)));
    }

    void signalDuringASyncStopsItAndWipes_data() { addSignals(); }

    // Ctrl+C, a kill or a closed terminal while a run is under way: the run stops, its temporary
    // files are wiped, and the program ends with 128 + the signal, the cloud copy as it was.
    void signalDuringASyncStopsItAndWipes()
    {
        QFETCH(int, signal);
        EmulatorProcess cloud;
        QVERIFY(cloud.isRunning());
        QSettings store;
        store.setValue(QStringLiteral("database_path"), dbPath);
        store.setValue(QStringLiteral("client_id"), QStringLiteral("shop-signal"));
        store.sync();
        // A complete sync first, so that there is a cloud copy whose bytes the interrupted run
        // must leave alone.
        QCOMPARE(runAgainst(cloud, {QStringLiteral("sync")}).exitCode, 0);
        const auto before = cloud.objectBytes(QStringLiteral("korvane_data_shop-signal"));
        QVERIFY(before.has_value());
        // The upload's existence check goes unanswered, so the run is surely under way.
        cloud.reset();
        EmulatorFault hang;
        // The stall is far longer than the test needs, so the run is waiting in the same place
        // when the signal comes and cannot finish by itself beforehand.
        hang.method = QStringLiteral("HEAD");
        hang.stallMs = 60'000;
        hang.times = -1;
        cloud.setFault(hang);

        QProcess process;
        process.setProcessEnvironment(cli_test::against(cloud));
        process.start(QStringLiteral(KORVANE_SYNC_TEST_HOST), {QStringLiteral("sync")});
        QVERIFY(QTest::qWaitFor(
            [&cloud] {
                for (const RecordedRequest &request : cloud.requests())
                    if (request.method == QLatin1String("HEAD"))
                        return true;
                return false;
            },
            60'000));
        // The temporary folder has to exist at this point. Otherwise its absence after the signal
        // would not show that anything was wiped.
        QVERIFY(QDir(appDirectory() + QStringLiteral("/temp")).exists());
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(30'000));
        // A normal exit means that the program caught the signal and left in its own way. Had the
        // signal killed it, Qt would report a crash, and the clean-up could not have run.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(
                     QStringLiteral("Sync stopped before it finished; the cloud copy was left as it was")),
                 qPrintable(err));
        QVERIFY(!QDir(appDirectory() + QStringLiteral("/temp")).exists());
        cloud.reset();
        QCOMPARE(cloud.objectBytes(QStringLiteral("korvane_data_shop-signal")), before);
        QFile log(activityLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log's last entry must tell of the interruption too, so that someone who was not at
        // the terminal can see why there was no sync.
        QVERIFY(log.readAll().trimmed().endsWith("the cloud copy was left as it was"));
    }

    void signalDuringAnExportWritesNothing_data() { addSignals(); }

    void signalDuringAnExportWritesNothing()
    {
        QFETCH(int, signal);
        // Large enough that the export is still reading when the signal comes.
        const QString largeDb = slowExportDatabase();
        QVERIFY(!largeDb.isEmpty());
        QCOMPARE(run({QStringLiteral("client-id"), QStringLiteral("shop-9")}).exitCode, 0);
        const QString zip = work.path() + QStringLiteral("/stopped.zip");
        QProcess process;
        process.start(QStringLiteral(KORVANE_SYNC_BINARY),
                      {QStringLiteral("export"), QStringLiteral("--output"), zip,
                       QStringLiteral("--database"), largeDb});
        QString err;
        // Waits for the trace that says the database is open, so that the signal meets an export
        // already at work. Each read empties the process's buffer, so the pieces are collected in
        // err and the text is found even when it arrives in two parts.
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += QString::fromUtf8(process.readAllStandardError());
                return err.contains(QStringLiteral("Connected to database"));
            },
            60'000));
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(30'000));
        // Picks up what was written between the last poll and the end, which is where the message
        // about the stop is.
        err += QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        QVERIFY2(err.contains(QStringLiteral("korvane-sync: export stopped; nothing was written")),
                 qPrintable(err));
        QVERIFY(!QFile::exists(zip));
        // The wildcard also covers names that begin with the output's, so a staging file left
        // beside it would be found and not just a finished archive.
        QCOMPARE(
            QDir(work.path()).entryList({QStringLiteral("stopped.zip*")}, QDir::AllEntries | QDir::Hidden),
            QStringList());
        QVERIFY(!QDir(appDirectory() + QStringLiteral("/temp")).exists());
    }
};

// The class has Q_OBJECT in a .cpp file, so the code that moc generates for it must be included
// after the class is complete, which the line below does.
KORVANE_TEST_MAIN(TestKorvaneSync)
#include "tst_korvane_sync.moc"
