// The window program started as the user and the sign-in start it: a second start hands over to
// the running one (which shows and raises its window) and ends at once with status 0, leaving one
// program; --hidden without a tray (offscreen has none) shows the window; a program that was
// killed leaves nothing that keeps the next one from starting. The programs share this test's
// home, so they are one user's. They talk to no cloud: what is looked at is their traces.

#include "support/test_environment.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// One start of the window program, its traces gathered as they come.
class Launch {
public:
    explicit Launch(const QStringList &arguments)
    {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(QStringLiteral(KORVANE_WINDOW_BINARY), arguments);
    }
    ~Launch()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(10'000);
        }
    }
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;

    const QString &output()
    {
        _output += QString::fromUtf8(_process.readAll());
        return _output;
    }
    int count(const QString &text) { return int(output().count(text)); }
    bool running() const { return _process.state() == QProcess::Running; }
    QProcess &process() { return _process; }

    // Ends it as a log-off would, and gives its exit status.
    int terminate()
    {
        ::kill(pid_t(_process.processId()), SIGTERM);
        if (!_process.waitForFinished(30'000))
            return -1;
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -2;
    }

private:
    QProcess _process;
    QString _output;
};

const QString kShown = QStringLiteral("Window shown");
const QString kReady = QStringLiteral("Started with --test");
const QString kBroughtBack = QStringLiteral("Window brought to the front");

} // namespace

class TestWindowInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartRaisesTheFirst_data()
    {
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("raised");
        QTest::newRow("from the menu") << QStringList{} << true;
        // The sign-in finding the program already there: nothing to show.
        QTest::newRow("--hidden") << QStringList{QStringLiteral("--hidden")} << false;
    }

    void secondStartRaisesTheFirst()
    {
        QFETCH(QStringList, second);
        QFETCH(bool, raised);
        Launch first({QStringLiteral("--test")});
        QTRY_VERIFY_WITH_TIMEOUT(first.count(kReady) == 1 && first.count(kShown) == 1, 60'000);

        Launch later(second);
        QVERIFY(later.process().waitForFinished(60'000));
        QCOMPARE(later.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(later.process().exitCode() == 0, qPrintable(later.output()));
        // It ended before starting anything of its own.
        QVERIFY2(!later.output().contains(kReady), qPrintable(later.output()));

        if (raised)
            QTRY_VERIFY_WITH_TIMEOUT(first.count(kBroughtBack) == 1, 30'000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(first.output().contains(QStringLiteral("a later start sent \"hidden\"")),
                                     30'000);
        QCOMPARE(first.count(kBroughtBack), raised ? 1 : 0);
        QVERIFY2(first.running(), qPrintable(first.output()));
        QCOMPARE(first.terminate(), 128 + SIGTERM);
    }

    // Offscreen there is no tray to start in: --hidden shows the window.
    void hiddenWithoutATrayShowsTheWindow()
    {
        Launch program({QStringLiteral("--hidden"), QStringLiteral("--test")});
        QTRY_VERIFY_WITH_TIMEOUT(program.count(kReady) == 1 && program.count(kShown) == 1, 60'000);
        QVERIFY(!program.output().contains(QStringLiteral("Started hidden in the system tray")));
        QCOMPARE(program.terminate(), 128 + SIGTERM);
    }

    // Killed outright, a program leaves its lock and its socket behind; the next start runs.
    void killedProgramDoesNotBlockTheNext()
    {
        {
            Launch killed({QStringLiteral("--test")});
            QTRY_VERIFY_WITH_TIMEOUT(killed.count(kReady) == 1, 60'000);
            ::kill(pid_t(killed.process().processId()), SIGKILL);
            QVERIFY(killed.process().waitForFinished(30'000));
        }
        Launch next({QStringLiteral("--test")});
        QTRY_VERIFY_WITH_TIMEOUT(next.count(kReady) == 1 && next.count(kShown) == 1, 60'000);
        Launch later({});
        QVERIFY(later.process().waitForFinished(60'000));
        QCOMPARE(later.process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(next.count(kBroughtBack) == 1, 30'000);
        QCOMPARE(next.terminate(), 128 + SIGTERM);
    }
};

KORVANE_TEST_MAIN(TestWindowInstance)
#include "tst_window_instance.moc"
