/*
 * Runs LogService on a temporary folder and compares two views of the same entries: the list from
 * logs(), newest first, and the bytes of logs/sync.log. init() gives each test and data row a new
 * folder; a test may put a log file there by hand before startService(), because the start reads
 * it. Later steps go through addLog() and clearLogs(), which are awaited before their results are
 * compared. A second service on the same folder stands for a restart. Where a FIFO takes the log's
 * place, a watchdog thread turns an endless wait into a failed check.
 */
#include "app/diagnostics.h"
#include "store/log_service.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Should an open wait on the FIFO at `path` all the same, this opens its other end after a
// while, so the test fails (fired()) instead of hanging.
class FifoWatchdog {
public:
    explicit FifoWatchdog(QString path) : _path(std::move(path)), _thread([this] { watch(); }) {}
    // Ends the wait early, so a test that passes does not sit out the 20 seconds. The flag is set
    // under the mutex: otherwise watch() could find it false, miss the notification and sleep on.
    ~FifoWatchdog()
    {
        {
            std::lock_guard lock(_mutex);
            _done = true;
        }
        _wake.notify_all();
        _thread.join();
        // After join() no other thread touches _fd, so it is read here without the lock.
        if (_fd >= 0)
            ::close(_fd);
    }
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;

    // Must be asked while the watchdog is still alive, after the call that might have blocked. The
    // lock is needed because watch() sets _fd on its own thread.
    bool fired() const
    {
        std::lock_guard lock(_mutex);
        return _fd >= 0;
    }

private:
    // Runs on _thread. The wait releases the mutex while it sleeps, so fired() and the destructor
    // can take it meanwhile, and holds it again on return, so _fd is written under the lock.
    void watch()
    {
        std::unique_lock lock(_mutex);
        // True means _done was set in time, and nothing is opened. The predicate covers a stray
        // wake-up as well as a _done set before the wait began.
        if (_wake.wait_for(lock, std::chrono::seconds(20), [this] { return _done; }))
            return;
        // Both ends at once: whichever end the program waits for is there.
        _fd = ::open(QFile::encodeName(_path).constData(), O_RDWR | O_NONBLOCK);
    }

    QString _path;
    // Guards _done and _fd; mutable so that the const fired() can lock it.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _done = false;
    // Stays -1 until the FIFO has been opened, and so doubles as the answer of fired().
    int _fd = -1;
    // Declared last on purpose: members are initialised in this order, and watch() uses the path,
    // mutex, condition and flags as soon as the thread starts.
    std::thread _thread;
};

class TestLogService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> appDir;

    QString logPath() const { return appDir->path() + QStringLiteral("/logs/sync.log"); }

    // A failed QVERIFY leaves just this helper, not the calling test, though the test is marked as
    // failed. The file is closed, and so flushed, on return, before a service reads it.
    void writeLogFile(const QByteArray &content)
    {
        QDir().mkpath(appDir->path() + QStringLiteral("/logs"));
        QFile file(logPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // A file that cannot be opened reads as empty, so the caller's comparison fails rather than
    // this helper.
    QByteArray readLogFile() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    // The lambda holds its own copy of the path, so the service does not depend on appDir. The
    // start is awaited here, and callers can look at logs() straight away.
    std::unique_ptr<LogService> startService()
    {
        const QString dir = appDir->path();
        auto service = std::make_unique<LogService>([dir] { return dir; });
        awaited(service->initialize());
        return service;
    }

    // Gives the permission bits including set-id and sticky. 0xFFFF lies above the highest
    // possible result, 07777, so a missing path cannot pass for an expected mode.
    static uint modeOf(const QString &path)
    {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0xFFFF;
    }

    // Makes one log line whose time is `index` seconds after 09:00. For 119: 119 / 60 = 1 and 119
    // % 60 = 59, giving "[2025-03-14 09:01:59] INFO: entry 119". An index of 3600 or more would
    // give a minute out of range.
    static QByteArray line(int index, const char *level = "INFO")
    {
        return QStringLiteral("[2025-03-14 09:%1:%2] %3: entry %4\n")
            .arg(index / 60, 2, 10, QLatin1Char('0'))
            .arg(index % 60, 2, 10, QLatin1Char('0'))
            .arg(QLatin1String(level))
            .arg(index)
            .toUtf8();
    }

private Q_SLOTS:
    // Replacing the pointer deletes the folder of the test before, so no log carries over.
    void init() { appDir = std::make_unique<QTemporaryDir>(); }

    void noFileGivesEmptyListAndFirstAddCreatesIt()
    {
        auto service = startService();
        QVERIFY(service->logs().isEmpty());
        // The start by itself must not create the log file; the first entry does.
        QVERIFY(!QFile::exists(logPath()));
        awaited(service->addLog(QStringLiteral("Sync completed successfully. Duration: 4s, Size: 1.3MB")));
        const QByteArray content = readLogFile();
        // "[" + yyyy-MM-dd HH:mm:ss + "] INFO: " + message + LF, nothing else.
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] INFO: Sync completed "
                                    "successfully\\. Duration: 4s, Size: 1\\.3MB\\n$"))
                     .match(QString::fromUtf8(content))
                     .hasMatch(),
                 content.constData());
        QCOMPARE(service->logs().size(), 1);
        // Skips the "[" and takes the 19 characters of "yyyy-MM-dd HH:mm:ss", so memory and file
        // must show the same second.
        QCOMPARE(service->logs().first().formattedTimestamp(), QString::fromUtf8(content.mid(1, 19)));
    }

    void errorEntryLine()
    {
        auto service = startService();
        awaited(service->addLog(QStringLiteral("Sync failed: Exception: No internet connection available"),
                                true));
        const QByteArray content = readLogFile();
        QVERIFY(content.endsWith("] ERROR: Sync failed: Exception: No internet connection available\n"));
        QVERIFY(service->logs().first().isError());
    }

    // A message with a line break (a server's error text) must not forge a second, dated entry.
    void controlCharactersCannotForgeEntries()
    {
        auto service = startService();
        const QString forged = QStringLiteral("Sync failed: Upload failed: bad gateway\n"
                                              "[2025-03-14 10:00:00] INFO: Sync completed successfully\r\n") +
                               QChar(0) + QStringLiteral("\x1b[2J");
        awaited(service->addLog(forged, true));
        const QByteArray content = readLogFile();
        // The one line feed left is the one that ends the entry.
        QCOMPARE(content.count('\n'), 1);
        QVERIFY(!content.contains('\0') && !content.contains('\x1b') && !content.contains('\r'));
        const QString shown = QStringLiteral("Sync failed: Upload failed: bad gateway\\n"
                                             "[2025-03-14 10:00:00] INFO: Sync completed successfully\\r\\n"
                                             "\\u0000\\u001b[2J");
        QVERIFY2(content.endsWith(QByteArray("] ERROR: " + shown.toUtf8() + '\n')), content.constData());
        // Memory holds the escaped text, not the raw one, so the list looks the same before and
        // after a restart.
        QCOMPARE(service->logs().first().message(), shown);

        // Read back at the next start: one entry, the same text, still an error.
        auto restarted = startService();
        QCOMPARE(restarted->logs().size(), 1);
        QCOMPARE(restarted->logs().first().message(), shown);
        QVERIFY(restarted->logs().first().isError());
    }

    void loadsNewestFiftyOfHundredTwenty()
    {
        QByteArray content;
        for (int i = 0; i < 120; ++i)
            content += line(i, i % 3 == 0 ? "ERROR" : "INFO");
        writeLogFile(content);
        auto service = startService();
        const auto entries = service->logs();
        QCOMPARE(entries.size(), 50);
        QCOMPARE(entries.first().message(), QStringLiteral("entry 119"));
        QCOMPARE(entries.last().message(), QStringLiteral("entry 70"));
        QCOMPARE(entries.first().formattedTimestamp(), QStringLiteral("2025-03-14 09:01:59"));
        // Entry 118 leaves 1 when divided by 3 and is INFO; entry 117 leaves 0 and is ERROR. The
        // level must therefore stay with its own line when the order is reversed.
        QCOMPARE(entries.at(1).isError(), 118 % 3 == 0);
        QCOMPARE(entries.at(2).isError(), 117 % 3 == 0);
    }

    void skippedLinesCountButEmptyOnesDoNot_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("messages");
        // line() already ends in a line feed, so the two extra ones make two empty lines between
        // the entries.
        QTest::newRow("empty lines ignored")
            << QByteArray(line(1) + "\n\n" + line(2) + "\n") << QStringList{u"entry 2"_s, u"entry 1"_s};
        QTest::newRow("space-only line counts and is skipped")
            << QByteArray(line(1) + "   \n" + line(2)) << QStringList{u"entry 2"_s, u"entry 1"_s};
        QTest::newRow("other level word") << QByteArray(line(1) + "[2025-03-14 10:00:00] WARN: x\n" + line(2))
                                          << QStringList{u"entry 2"_s, u"entry 1"_s};
        // Lines end in a bare line feed; one with a carriage return before it is dropped, not
        // trimmed.
        QTest::newRow("carriage return at end")
            << QByteArray(line(1) + "[2025-03-14 10:00:00] INFO: windows\r\n" + line(2))
            << QStringList{u"entry 2"_s, u"entry 1"_s};
        QTest::newRow("no bracketed stamp")
            << QByteArray("just text\n" + line(3)) << QStringList{u"entry 3"_s};
        QTest::newRow("word as timestamp")
            << QByteArray("[yesterday] INFO: old\n" + line(4)) << QStringList{u"entry 4"_s};
        QTest::newRow("month out of range")
            << QByteArray("[2025-13-01 10:00:00] INFO: bad month\n" + line(5)) << QStringList{u"entry 5"_s};
        QTest::newRow("hour out of range")
            << QByteArray("[2025-01-01 25:00:00] INFO: bad hour\n" + line(5)) << QStringList{u"entry 5"_s};
        // The second line has no stamp and is skipped by itself. The entry before it stays, with
        // just the first line of its message.
        QTest::newRow("multi-line message keeps its first line")
            << QByteArray("[2025-03-14 10:00:00] ERROR: Sync failed: first\nsecond line\n" + line(6))
            << QStringList{u"entry 6"_s, u"Sync failed: first"_s};
        QTest::newRow("timestamp with fraction and zone")
            << QByteArray("[2025-03-14 10:00:00.250Z] INFO: zoned\n") << QStringList{u"zoned"_s};
        // The bytes FF and FE cannot occur in UTF-8. Decoding must fail for this line alone, since
        // both neighbours are expected.
        QTest::newRow("invalid UTF-8 line skipped alone")
            << QByteArray(line(1) + "[2025-03-14 10:00:00] INFO: bad \xff\xfe bytes\n" + line(2))
            << QStringList{u"entry 2"_s, u"entry 1"_s};
        QTest::newRow("non-ASCII message")
            << QByteArray("[2025-03-14 10:00:00] INFO: Caf\xc3\xa9 \xe2\x80\x94 ok\n")
            << QStringList{QStringLiteral(u"Caf\u00e9 \u2014 ok")};
    }

    void skippedLinesCountButEmptyOnesDoNot()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, messages);
        writeLogFile(content);
        auto service = startService();
        QStringList got;
        for (const LogEntry &entry : service->logs())
            got << entry.message();
        QCOMPARE(got, messages);
    }

    void skippedLinesCountTowardsFifty()
    {
        // Were the 49 skipped lines left out of the count, entry 0 would still be among the newest
        // fifty and two entries would be loaded.
        QByteArray content = line(0);
        for (int i = 0; i < 49; ++i)
            content += "not a log line\n";
        content += line(1);
        writeLogFile(content);
        auto service = startService();
        // 51 non-empty pieces: the oldest valid line falls outside the newest 50.
        QCOMPARE(service->logs().size(), 1);
        QCOMPARE(service->logs().first().message(), QStringLiteral("entry 1"));
    }

    void capsAtHundredWhileFileKeepsEverything()
    {
        auto service = startService();
        for (int i = 0; i < 105; ++i)
            awaited(service->addLog(QStringLiteral("run %1").arg(i)));
        // The list in memory holds up to 100 entries, more than the fifty read at a start. Of run
        // 0 to run 104 the five oldest fall out, while the file keeps all 105 lines.
        QCOMPARE(service->logs().size(), 100);
        QCOMPARE(service->logs().first().message(), QStringLiteral("run 104"));
        QCOMPARE(service->logs().last().message(), QStringLiteral("run 5"));
        QCOMPARE(readLogFile().count('\n'), 105);
    }

    void snapshotIsStableAcrossClear()
    {
        auto service = startService();
        awaited(service->addLog(QStringLiteral("one")));
        // The list handed out earlier must keep its entry when the service empties its own.
        const QList<LogEntry> before = service->logs();
        awaited(service->clearLogs());
        QCOMPARE(before.size(), 1);
        QVERIFY(service->logs().isEmpty());
        QVERIFY(!QFile::exists(logPath()));
    }

    void clearWhenFileAlreadyGone()
    {
        auto service = startService();
        awaited(service->addLog(QStringLiteral("one")));
        // With the file removed behind the service's back, clearing must still empty the list.
        QVERIFY(QFile::remove(logPath()));
        awaited(service->clearLogs());
        QVERIFY(service->logs().isEmpty());
    }

    void writeFailureKeepsEntry()
    {
        auto service = startService();
        // The folder goes after the start, so the append has nowhere to write. The entry must stay
        // in the list, and the failure is reported as one critical message.
        QVERIFY(QDir(appDir->path() + QStringLiteral("/logs")).removeRecursively());
        LogCapture capture;
        awaited(service->addLog(QStringLiteral("kept")));
        QCOMPARE(service->logs().size(), 1);
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("Failed to write log to file: ")), 1);
    }

    // Only a regular file is the log. Anything else there ends the start at once with what it
    // is; a FIFO, opened the usual way, would keep the start waiting for a writer for ever.
    void somethingElseInPlaceOfTheLogFailsTheStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("what");
        QTest::newRow("FIFO") << "fifo"
                              << "is a FIFO, not a regular file";
        QTest::newRow("folder") << "folder"
                                << "is a folder, not a regular file";
        // The link is followed: the message keeps the log's own path but names the kind of thing
        // the link leads to.
        QTest::newRow("link to a FIFO") << "link"
                                        << "is a FIFO, not a regular file";
    }
    void somethingElseInPlaceOfTheLogFailsTheStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, what);
        QVERIFY(QDir().mkpath(appDir->path() + QStringLiteral("/logs")));
        // For "link" the FIFO lies outside the logs folder and sync.log points to it; for "fifo"
        // it sits at the log's own path.
        const QString fifo =
            kind == QLatin1String("link") ? appDir->filePath(QStringLiteral("elsewhere")) : logPath();
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(logPath()));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(fifo, logPath()));
        // Started before initialize(), which is the call that might block. Declared before the
        // service, it is also destroyed after it.
        FifoWatchdog watchdog(fifo);

        const QString dir = appDir->path();
        LogService service([dir] { return dir; });
        const std::optional<QString> error = awaitedError(service.initialize());
        QVERIFY(!watchdog.fired());
        QVERIFY(error.has_value());
        QVERIFY2(error->startsWith(QStringLiteral("Cannot use the activity log: ") + logPath() +
                                   QLatin1Char(' ') + what),
                 qPrintable(*error));
    }

    // Made a FIFO while the program runs: the entry stays in memory, the write fails at once.
    void fifoInPlaceOfTheLogAfterTheStartFailsTheWriteOnly()
    {
        auto service = startService();
        awaited(service->addLog(QStringLiteral("first")));
        QVERIFY(QFile::remove(logPath()));
        // The first entry made a regular file, so the check at the start has passed by now. The
        // kind of file must be looked at again for the write.
        QCOMPARE(::mkfifo(QFile::encodeName(logPath()).constData(), 0600), 0);
        FifoWatchdog watchdog(logPath());
        LogCapture capture;
        awaited(service->addLog(QStringLiteral("second")));
        QVERIFY(!watchdog.fired());
        // Both entries are in memory although the second never reached a file.
        QCOMPARE(service->logs().size(), 2);
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("Failed to write log to file: ") + logPath() +
                                                  QStringLiteral(" is a FIFO, not a regular file")),
                 1);
    }

    // The log and its folders are the user's alone, also when an earlier version left them open.
    void logAndFoldersAreOwnerOnly_data()
    {
        QTest::addColumn<bool>("existedOpen");
        QTest::newRow("made now") << false;
        QTest::newRow("left open before") << true;
    }
    void logAndFoldersAreOwnerOnly()
    {
        QFETCH(bool, existedOpen);
        // A folder below the temporary one, so that in the first row the service has to create it,
        // and its mode comes from the service.
        const QString program = appDir->filePath(QStringLiteral("Korvane Cloud Sync"));
        const QString logs = program + QStringLiteral("/logs");
        const QString log = logs + QStringLiteral("/sync.log");
        if (existedOpen) {
            QVERIFY(QDir().mkpath(logs));
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(line(1));
            file.close();
            // Modes are set with chmod because those given at creation depend on the process
            // umask.
            QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0755), 0);
            QCOMPARE(::chmod(QFile::encodeName(logs).constData(), 0775), 0);
            QCOMPARE(::chmod(QFile::encodeName(log).constData(), 0644), 0);
        }
        LogService service([program] { return program; });
        awaited(service.initialize());
        awaited(service.addLog(QStringLiteral("one")));
        QCOMPARE(modeOf(program), 0700u);
        QCOMPARE(modeOf(logs), 0700u);
        QCOMPARE(modeOf(log), 0600u);
        // The line written beforehand is loaded as well: one old entry and one new make two.
        QCOMPARE(service.logs().size(), existedOpen ? 2 : 1);
    }

    // The client identifier in an upload address never reaches the log whole: neither from this
    // version's entries nor from lines an earlier version wrote, which read back masked and escaped.
    void identifiersAreMaskedInTheLog()
    {
        const QString id = QStringLiteral("q4x8w5r6t1z0y3v2p7h3k2m9ab");
        // The line ends in U+202E, which reverses the direction of the text after it. It is a
        // format character, not a control code, and must be escaped too.
        writeLogFile("[2025-03-14 09:00:00] ERROR: Sync failed: uri=http://h/object/Korvane/korvane_data_" +
                     id.toUtf8() + " \xe2\x80\xae\n");
        auto service = startService();
        QCOMPARE(service->logs().size(), 1);
        // Of the 26 characters the first four, "q4x8", stay and an ellipsis stands for the rest,
        // so entries can still be told apart by identifier.
        QCOMPARE(service->logs().first().message(),
                 QStringLiteral("Sync failed: uri=http://h/object/Korvane/korvane_data_q4x8… \\u202e"));

        awaited(service->addLog(QStringLiteral("Sync failed: Exception: Upload failed: 403, uri=http://h/"
                                               "storage/v1/object/Korvane/korvane_data_") +
                                    id,
                                true));
        const QString masked = QStringLiteral("Sync failed: Exception: Upload failed: 403, "
                                              "uri=http://h/storage/v1/object/Korvane/korvane_data_q4x8…");
        // Masking happens before the entry is stored, so the list and the file carry the same
        // shortened text.
        QCOMPARE(service->logs().first().message(), masked);
        const QByteArray file = readLogFile();
        QVERIFY2(file.endsWith(QByteArray("ERROR: " + masked.toUtf8() + '\n')), file.constData());
        QVERIFY(!service->logs().first().message().contains(id));
    }
};

// Supplies main(). The moc include after it is needed because a class with Q_OBJECT is defined in
// a .cpp file.
KORVANE_TEST_MAIN(TestLogService)
#include "tst_log_service.moc"
