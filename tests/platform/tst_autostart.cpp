// Starting with the computer: the XDG autostart entry the switch writes and removes, its Exec
// line for awkward program paths, and the entry as GLib's own launcher (gio launch) starts it.

#include "platform/autostart.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Where the desktop looks, worked out from the environment rather than by the code under test.
QString expectedEntryPath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/korvane-cloud-sync.desktop");
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The desktop's own tools; a missing one is a set-up fault in CI.
QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

    QTemporaryDir work;

private Q_SLOTS:
    void cleanup() { QFile::remove(expectedEntryPath()); }

    void entryCreatedAndRemoved()
    {
        Autostart autostart({QStringLiteral("/usr/bin/korvane-cloud-sync"), {QStringLiteral("--hidden")}});
        QCOMPARE(autostart.location(), expectedEntryPath());
        QVERIFY(!autostart.isEnabled());
        // The folder does not exist yet in a fresh home: it is made.
        QVERIFY(!QDir(QFileInfo(expectedEntryPath()).absolutePath()).exists());

        QString error;
        QVERIFY2(autostart.setEnabled(true, &error), qPrintable(error));
        QVERIFY(QFile::exists(expectedEntryPath()));
        QVERIFY(autostart.isEnabled());
        const QString text = readAll(expectedEntryPath());
        QVERIFY2(text.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nExec=/usr/bin/korvane-cloud-sync --hidden\n")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nType=Application\n")), qPrintable(text));
        // Passed over by the desktop once the program is no longer installed.
        QVERIFY2(text.contains(QStringLiteral("\nTryExec=/usr/bin/korvane-cloud-sync\n")), qPrintable(text));

        const QString validate = tool(QStringLiteral("desktop-file-validate"));
        if (validate.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("desktop-file-validate (desktop-file-utils) is not installed");
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validate, {expectedEntryPath()});
        QVERIFY(check.waitForFinished(30'000));
        const QString output = QString::fromUtf8(check.readAll());
        QVERIFY2(check.exitCode() == 0 && output.trimmed().isEmpty(), qPrintable(output));

        QVERIFY2(autostart.setEnabled(false, &error), qPrintable(error));
        QVERIFY(!QFile::exists(expectedEntryPath()));
        QVERIFY(!autostart.isEnabled());
        // Off twice is still off, and no failure.
        QVERIFY(autostart.setEnabled(false, &error));
    }

    // The Exec value, escaped by hand after the desktop entry rules: reserved characters quote
    // the argument, inside the quotes " ` $ \ take a backslash, % is doubled, and then every
    // backslash of the value is doubled once more as the string's own escape.
    void execValue_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << u"/usr/bin/korvane-cloud-sync"_s
                               << u"/usr/bin/korvane-cloud-sync --hidden"_s;
        QTest::newRow("spaces") << u"/opt/Korvane Cloud Sync/run"_s
                                << u"\"/opt/Korvane Cloud Sync/run\" --hidden"_s;
        QTest::newRow("percent") << u"/home/a/100%/run"_s << u"/home/a/100%%/run --hidden"_s;
        QTest::newRow("dollar and quotes")
            << u"/home/a/$HOME \"x\"/run"_s << u"\"/home/a/\\\\$HOME \\\\\"x\\\\\"/run\" --hidden"_s;
        QTest::newRow("backslash") << u"/home/a/b\\c/run"_s << u"\"/home/a/b\\\\\\\\c/run\" --hidden"_s;
        QTest::newRow("backquote and semicolon")
            << u"/tmp/`id`;x/run"_s << u"\"/tmp/\\\\`id\\\\`;x/run\" --hidden"_s;
        QTest::newRow("apostrophe") << u"/tmp/shop's/run"_s << u"\"/tmp/shop's/run\" --hidden"_s;
    }

    void execValue()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(Autostart::execValue({program, {QStringLiteral("--hidden")}}), exec);
    }

    // The entry starts exactly the program with --hidden, whatever its folder is called, as
    // GLib's launcher (what GNOME and most session managers use) reads it. The program here is a
    // script that writes down the arguments it was given. (Not a folder with '%' in its name:
    // GLib looks for the program before it turns "%%" back into "%", so it finds none whatever
    // the entry says; the Exec value above is what the desktop entry rules ask for.)
    void launchedAsTheDesktopLaunchesIt_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << u"bin"_s;
        QTest::newRow("spaces") << u"Korvane Cloud Sync"_s;
        QTest::newRow("shell characters") << u"$HOME `id` \"q\" ;|&*?#()<>~"_s;
        QTest::newRow("backslash and apostrophe") << u"a\\b c's"_s;
        QTest::newRow("not ASCII") << u"Boutique à Noël"_s;
    }

    void launchedAsTheDesktopLaunchesIt()
    {
        QFETCH(QString, folder);
        const QString gio = tool(QStringLiteral("gio"));
        if (gio.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("gio (libglib2.0-bin) is not installed");
        const QString dir = work.filePath(folder);
        QVERIFY(QDir().mkpath(dir));
        const QString program = dir + QStringLiteral("/korvane-cloud-sync");
        const QString record = work.filePath(QStringLiteral("arguments-") + QString::number(qHash(folder)));
        QFile::remove(record);
        {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // Each argument on its own line, then a last line once all are written.
            script.write(
                "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > "
                "\"$KORVANE_RECORD.tmp\"\n"
                "echo end >> \"$KORVANE_RECORD.tmp\"\nmv \"$KORVANE_RECORD.tmp\" \"$KORVANE_RECORD\"\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner));
        }
        Autostart autostart({program, {QStringLiteral("--hidden")}});
        QString error;
        QVERIFY2(autostart.setEnabled(true, &error), qPrintable(error));

        QProcess launch;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVANE_RECORD"), record);
        launch.setProcessEnvironment(environment);
        launch.setProcessChannelMode(QProcess::MergedChannels);
        launch.start(gio, {QStringLiteral("launch"), autostart.location()});
        QVERIFY(launch.waitForFinished(30'000));
        QVERIFY2(launch.exitCode() == 0, launch.readAll().constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30'000);
        const QStringList lines = readAll(record).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{program, QStringLiteral("--hidden"), QStringLiteral("end")}));
    }

    // A desktop's start-up panel switches an entry off by marking it, not by removing it.
    void switchedOffByTheDesktop_data()
    {
        QTest::addColumn<QString>("mark");
        QTest::newRow("Hidden") << u"Hidden=true"_s;
        QTest::newRow("GNOME") << u"X-GNOME-Autostart-enabled=false"_s;
    }

    void switchedOffByTheDesktop()
    {
        QFETCH(QString, mark);
        Autostart autostart({QStringLiteral("/usr/bin/korvane-cloud-sync"), {QStringLiteral("--hidden")}});
        QVERIFY(autostart.setEnabled(true));
        QString text = readAll(expectedEntryPath());
        text.replace(QStringLiteral("X-GNOME-Autostart-enabled=true\n"), QString());
        text += mark + QLatin1Char('\n');
        {
            QFile file(expectedEntryPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text.toUtf8());
        }
        QVERIFY(!autostart.isEnabled());
        // Switching it on again from the program writes a live entry.
        QVERIFY(autostart.setEnabled(true));
        QVERIFY(autostart.isEnabled());
        QVERIFY(!readAll(expectedEntryPath()).contains(mark));
    }

    // A line feed in the path would end the Exec line and start a line of its own.
    void controlCharactersAreRefused()
    {
        Autostart autostart({QStringLiteral("/tmp/a\nExec=/bin/evil"), {QStringLiteral("--hidden")}});
        QString error;
        QVERIFY(!autostart.setEnabled(true, &error));
        QVERIFY2(error.contains(QStringLiteral("cannot be written in a desktop entry")), qPrintable(error));
        QVERIFY(!QFile::exists(expectedEntryPath()));
        QVERIFY(!autostart.isEnabled());
    }
};

KORVANE_TEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
