// The window and the work that goes on without it: closing to the system tray (or quitting),
// the tray menu, and the message bars and statistics of automatic runs. Runs under a
// QApplication, as the program does, so the tray's widgets exist; the offscreen platform has no
// tray, so its availability is given by the test where a test needs one.

#include "app/app_service.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "support/test_environment.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"
#include "ui/background_controller.h"
#include "ui_cloud.h"
#include "ui_harness.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

using ui_test::Window;

namespace {

constexpr qint64 kHour = 3'600'000;

SyncService &syncService()
{
    return AppService::instance().sync();
}

SyncScheduler &scheduler()
{
    return AppService::instance().scheduler();
}

BackgroundController &background(const Window &w)
{
    return *BackgroundController::of(w.engine.get());
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

QAction *action(const QMenu *menu, int index)
{
    QList<QAction *> actions;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            actions << action;
    return actions.value(index);
}

} // namespace

class TestBackground : public QObject {
    Q_OBJECT

    EmulatorProcess cloud;
    QTemporaryDir folder;
    int quits = 0;
    // The scheduler's clock runs ahead of the real one by this much.
    qint64 clockAhead = 0;

    // Closes the window as the user would, and tells whether the close went through.
    static bool closeWindow(Window &w) { return w.window->close(); }

    void prepare(Window &w, bool trayAvailable)
    {
        QVERIFY(w.ready());
        background(w).setTrayAvailability([trayAvailable] { return trayAvailable; });
        background(w).setQuitHandler([this] { ++quits; });
    }

    // An automatic run that is due now: runs once the scheduler checks.
    void makeDue()
    {
        ui_test::settings().setAutoSync(true);
        clockAhead += 7 * kHour;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(ui_test::startOverInventory(folder.path(), cloud, 300));
        scheduler().setClock([this] { return QDateTime::currentDateTime().addMSecs(clockAhead); });
    }

    void init()
    {
        quits = 0;
        clockAhead = 0;
        ui_test::settings().setAutoSync(false);
        ui_test::settings().setLanguage(QStringLiteral("en"));
    }

    void cleanup()
    {
        QGuiApplication::setQuitOnLastWindowClosed(true);
        QTRY_VERIFY_WITH_TIMEOUT(syncService().status() != SyncService::SyncStatus::Running, 30000);
    }

    // Offscreen, as on a desktop without a notification area: no tray is offered.
    void noTrayOffscreen() { QVERIFY(!BackgroundController::platformHasTray()); }

    void closingQuitsUnlessAutoSyncAndATray_data()
    {
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("toTray");
        QTest::newRow("auto-sync off") << false << false << false;
        QTest::newRow("auto-sync off, tray offered") << false << true << false;
        QTest::newRow("auto-sync on, no tray") << true << false << false;
        QTest::newRow("auto-sync on, tray offered") << true << true << true;
    }
    void closingQuitsUnlessAutoSyncAndATray()
    {
        QFETCH(bool, autoSync);
        QFETCH(bool, trayAvailable);
        QFETCH(bool, toTray);
        ui_test::settings().setAutoSync(autoSync);
        Window w;
        prepare(w, trayAvailable);

        const bool closed = closeWindow(w);
        QCOMPARE(closed, !toTray);
        QVERIFY(!w.window->isVisible());
        QCOMPARE(background(w).inTray(), toTray);
        // Going to the tray must not end the program; a plain close ends it as it always did.
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), !toTray);
        if (toTray) {
            QVERIFY(background(w).trayIcon());
            QVERIFY(background(w).trayIcon()->isVisible());
        }
    }

    // The sign-in's start (--hidden): straight into the tray where there is one, whatever the
    // auto-sync switch says; without a tray the window is to be shown.
    void hiddenStartGoesToTheTray_data()
    {
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("tray, auto-sync off") << false << true;
        QTest::newRow("tray, auto-sync on") << true << true;
        QTest::newRow("no tray") << true << false;
    }
    void hiddenStartGoesToTheTray()
    {
        QFETCH(bool, autoSync);
        QFETCH(bool, trayAvailable);
        ui_test::settings().setAutoSync(autoSync);
        Window w(false);
        QVERIFY(w.window);
        background(w).setTrayAvailability([trayAvailable] { return trayAvailable; });
        background(w).setQuitHandler([this] { ++quits; });
        QCOMPARE(background(w).startInTray(w.window), trayAvailable);
        QCOMPARE(background(w).inTray(), trayAvailable);
        QVERIFY(!w.window->isVisible());
        if (!trayAvailable)
            return;
        QVERIFY(background(w).trayIcon()->isVisible());
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
        // The tray (or a second start of the program) brings the window back.
        background(w).openWindow();
        QVERIFY(w.window->isVisible());
        QVERIFY(!background(w).inTray());
        QVERIFY(!background(w).trayIcon()->isVisible());
    }

    // The Settings switch's side: the autostart entry written with --hidden, and removed.
    void startWithTheComputer()
    {
        Window w;
        QVERIFY(w.ready());
        const QString entry =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/korvane-cloud-sync.desktop");
        background(w).setAutostart(
            Autostart({QStringLiteral("/usr/bin/korvane-cloud-sync"), {QStringLiteral("--hidden")}}));
        QVERIFY(!background(w).startsWithComputer());
        QSignalSpy changed(&background(w), &BackgroundController::startsWithComputerChanged);

        QVERIFY(background(w).setStartsWithComputer(true));
        QCOMPARE(changed.size(), 1);
        QVERIFY(background(w).startsWithComputer());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\nExec=/usr/bin/korvane-cloud-sync --hidden\n"));
        file.close();

        QVERIFY(background(w).setStartsWithComputer(false));
        QCOMPARE(changed.size(), 2);
        QVERIFY(!background(w).startsWithComputer());
        QVERIFY(!QFile::exists(entry));
    }

    void trayMenuOpensSyncsAndQuits()
    {
        ui_test::settings().setAutoSync(true);
        Window w;
        prepare(w, true);
        QVERIFY(!closeWindow(w));
        QMenu *menu = background(w).trayMenu();
        QVERIFY(menu);
        QCOMPARE(actionTexts(menu), (QStringList{QStringLiteral("Open Korvane Cloud Sync"),
                                                 QStringLiteral("Synchronize now"), QStringLiteral("Quit")}));
        // The program's name, then when the phone's copy was last renewed.
        const auto lastSync = ui_test::settings().lastSyncTime();
        QCOMPARE(background(w).trayIcon()->toolTip(),
                 QStringLiteral("Korvane Cloud Sync\n") +
                     (lastSync ? QStringLiteral("Last successful sync: ") +
                                     lastSync->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                               : QStringLiteral("No successful sync yet")));
        QCOMPARE(background(w).trayIcon()->icon().isNull(), false);

        // Synchronize now, with the window hidden: the run happens, no bar is shown.
        QSignalSpy finished(&background(w), &BackgroundController::runFinished);
        const auto before = ui_test::settings().lastSyncTime();
        action(menu, 1)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(ui_test::settings().lastSyncTime() != before);
        QVERIFY(w.messageBars().isEmpty());

        // Open: the window is back, the icon gone, and closing would end the program again.
        action(menu, 0)->trigger();
        QVERIFY(w.window->isVisible());
        QVERIFY(!background(w).inTray());
        QVERIFY(!background(w).trayIcon()->isVisible());
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());

        // Back to the tray, then Quit.
        QVERIFY(!closeWindow(w));
        QCOMPARE(quits, 0);
        action(menu, 2)->trigger();
        QCOMPARE(quits, 1);
        QVERIFY(!background(w).trayIcon()->isVisible());
    }

    // Quit from the tray during a run: the run is stopped and its temporary files wiped first.
    void quitDuringARunStopsItFirst()
    {
        ui_test::settings().setAutoSync(true);
        Window w;
        prepare(w, true);
        QVERIFY(!closeWindow(w));
        const auto before = ui_test::settings().lastSyncTime();
        cloud.slowObjectRequests(3000);
        QMenu *menu = background(w).trayMenu();
        QVERIFY(menu);
        action(menu, 1)->trigger();
        QTRY_COMPARE(syncService().status(), SyncService::SyncStatus::Running);
        auto statusAtQuit = SyncService::SyncStatus::Running;
        bool wipedAtQuit = false;
        const QString temp = AppService::instance().appDirectory() + QStringLiteral("/temp");
        background(w).setQuitHandler([&] {
            ++quits;
            statusAtQuit = syncService().status();
            wipedAtQuit = !QDir(temp).exists();
        });
        action(menu, 2)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
        QCOMPARE(statusAtQuit, SyncService::SyncStatus::Idle);
        QVERIFY(wipedAtQuit);
        QVERIFY(syncService().lastRunStopped());
        QCOMPARE(ui_test::settings().lastSyncTime(), before);
        cloud.reset();
    }

    void trayMenuSpeaksTheLanguageInForce()
    {
        ui_test::settings().setAutoSync(true);
        Window w;
        prepare(w, true);
        QVERIFY(!closeWindow(w));
        w.locale().setLocale(QStringLiteral("fr"));
        QCOMPARE(actionTexts(background(w).trayMenu()),
                 (QStringList{QStringLiteral("Ouvrir Korvane Cloud Sync"),
                              QStringLiteral("Synchroniser maintenant"), QStringLiteral("Quitter")}));
        w.locale().setLocale(QStringLiteral("en"));
        QCOMPARE(action(background(w).trayMenu(), 2)->text(), QStringLiteral("Quit"));
    }

    // An automatic run shows the same bar as a manual one while the window is visible, and
    // the Dashboard shows the statistics it stored; hidden, no bar is made.
    void automaticRunsShowTheirBarWhileTheWindowIsVisible()
    {
        Window w;
        prepare(w, true);
        w.setMessageBarTimeScale(0.05);
        QVERIFY(w.waitForReconciliations(1));
        QCOMPARE(w.pageName(), QStringLiteral("dashboardPage"));
        const QString dateBefore = w.text(QStringLiteral("lastSyncDate"));

        makeDue();
        awaited(scheduler().check());
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Sync completed successfully!")});
        QCOMPARE(w.messageBars().first()->property("kind").toInt(), 0);
        const QString stored =
            ui_test::settings().lastSyncTime()->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(w.text(QStringLiteral("lastSyncDate")), stored);
        QVERIFY(stored != dateBefore);
        QTRY_VERIFY_WITH_TIMEOUT(w.messageBars().isEmpty(), 10000);

        // A failed one shows the error bar (the run refuses to work without a client identifier).
        const QString clientId = *ui_test::settings().clientId();
        ui_test::settings().remove(SettingsService::kClientId);
        clockAhead += 7 * kHour;
        awaited(scheduler().check());
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Sync failed!")});
        QObject *failed = w.messageBars().first();
        QCOMPARE(failed->property("kind").toInt(), 1);
        // With its reason, on one line, the log's entry without "Sync failed: Exception: "; and it
        // stays past the schedule of other bars, until it is dismissed.
        QCOMPARE(failed->property("detail").toString(),
                 QStringLiteral(
                     "This installation has no client identifier; set one with: korvane-sync client-id ID"));
        QCOMPARE(QStringLiteral("Sync failed: Exception: ") + failed->property("detail").toString(),
                 AppService::instance().logs().logs().first().message());
        QTest::qWait(3500 * 0.05 + 200);
        QCOMPARE(w.messageBars().size(), 1);
        QMetaObject::invokeMethod(failed, "dismiss");
        QTRY_VERIFY_WITH_TIMEOUT(w.messageBars().isEmpty(), 10000);
        QVERIFY(ui_test::settings().setClientId(clientId));

        // In the tray: the run happens, no bar.
        QVERIFY(!closeWindow(w));
        QSignalSpy finished(&scheduler(), &SyncScheduler::runFinished);
        clockAhead += 7 * kHour;
        awaited(scheduler().check());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QTest::qWait(100);
        QVERIFY(w.messageBars().isEmpty());
    }

    // The switch and the interval reach a running scheduler at once.
    void settingsChangesReachTheScheduler()
    {
        ui_test::settings().setSyncInterval(24);
        Window w;
        QVERIFY(w.ready());
        SyncScheduler::Timing timing;
        timing.startDelay = std::chrono::milliseconds(0);
        timing.checkPeriod = std::chrono::hours(1);
        scheduler().setTiming(timing);
        scheduler().start();
        w.navigate(QStringLiteral("settings"), QStringLiteral("settingsPage"));

        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        w.click(QStringLiteral("autoSyncSwitch"));
        QVERIFY(ui_test::settings().autoSync());
        const auto enabledAt = ui_test::settings().autoSyncEnabledAt();
        QVERIFY(enabledAt && *enabledAt >= before);
        // The first automatic run is an interval after the switch went on.
        QTRY_VERIFY(scheduler().nextAttempt() &&
                    scheduler().nextAttempt()->toMSecsSinceEpoch() == *enabledAt + 24 * kHour);

        // Switched on two hours ago, by the scheduler's clock: 24 h -> 1 h makes a run due now
        // (12, 6 and 3 hours on the way there do not).
        clockAhead = 2 * kHour;
        QSignalSpy started(&scheduler(), &SyncScheduler::runStarted);
        QQuickItem *choice = w.item(QStringLiteral("syncIntervalChoice"));
        choice->forceActiveFocus();
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(w.window, Qt::Key_Up);
        QCOMPARE(ui_test::settings().syncInterval(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(syncService().status() != SyncService::SyncStatus::Running, 30000);
    }
};

KORVANE_TEST_MAIN_WITH(QApplication, TestBackground)
#include "tst_background.moc"
