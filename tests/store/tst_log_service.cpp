#include "app/diagnostics.h"
#include "store/log_service.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class TestLogService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> appDir;

    QString logPath() const { return appDir->path() + QStringLiteral("/logs/sync.log"); }

    void writeLogFile(const QByteArray &content)
    {
        QDir().mkpath(appDir->path() + QStringLiteral("/logs"));
        QFile file(logPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QByteArray readLogFile() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    std::unique_ptr<LogService> startService()
    {
        const QString dir = appDir->path();
        auto service = std::make_unique<LogService>([dir] { return dir; });
        awaited(service->initialize());
        return service;
    }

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
    void init() { appDir = std::make_unique<QTemporaryDir>(); }

    void noFileGivesEmptyListAndFirstAddCreatesIt()
    {
        auto service = startService();
        QVERIFY(service->logs().isEmpty());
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
        QCOMPARE(content.count('\n'), 1);
        QVERIFY(!content.contains('\0') && !content.contains('\x1b') && !content.contains('\r'));
        const QString shown = QStringLiteral("Sync failed: Upload failed: bad gateway\\n"
                                             "[2025-03-14 10:00:00] INFO: Sync completed successfully\\r\\n"
                                             "\\u0000\\u001b[2J");
        QVERIFY2(content.endsWith(QByteArray("] ERROR: " + shown.toUtf8() + '\n')), content.constData());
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
        QCOMPARE(entries.at(1).isError(), 118 % 3 == 0);
        QCOMPARE(entries.at(2).isError(), 117 % 3 == 0);
    }

    void skippedLinesCountButEmptyOnesDoNot_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("empty lines ignored")
            << QByteArray(line(1) + "\n\n" + line(2) + "\n") << QStringList{u"entry 2"_s, u"entry 1"_s};
        QTest::newRow("space-only line counts and is skipped")
            << QByteArray(line(1) + "   \n" + line(2)) << QStringList{u"entry 2"_s, u"entry 1"_s};
        QTest::newRow("other level word") << QByteArray(line(1) + "[2025-03-14 10:00:00] WARN: x\n" + line(2))
                                          << QStringList{u"entry 2"_s, u"entry 1"_s};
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
        QTest::newRow("multi-line message keeps its first line")
            << QByteArray("[2025-03-14 10:00:00] ERROR: Sync failed: first\nsecond line\n" + line(6))
            << QStringList{u"entry 6"_s, u"Sync failed: first"_s};
        QTest::newRow("timestamp with fraction and zone")
            << QByteArray("[2025-03-14 10:00:00.250Z] INFO: zoned\n") << QStringList{u"zoned"_s};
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
        QCOMPARE(service->logs().size(), 100);
        QCOMPARE(service->logs().first().message(), QStringLiteral("run 104"));
        QCOMPARE(service->logs().last().message(), QStringLiteral("run 5"));
        QCOMPARE(readLogFile().count('\n'), 105);
    }

    void snapshotIsStableAcrossClear()
    {
        auto service = startService();
        awaited(service->addLog(QStringLiteral("one")));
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
        QVERIFY(QFile::remove(logPath()));
        awaited(service->clearLogs());
        QVERIFY(service->logs().isEmpty());
    }

    void writeFailureKeepsEntry()
    {
        auto service = startService();
        QVERIFY(QDir(appDir->path() + QStringLiteral("/logs")).removeRecursively());
        LogCapture capture;
        awaited(service->addLog(QStringLiteral("kept")));
        QCOMPARE(service->logs().size(), 1);
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("Failed to write log to file: ")), 1);
    }
};

KORVANE_TEST_MAIN(TestLogService)
#include "tst_log_service.moc"
