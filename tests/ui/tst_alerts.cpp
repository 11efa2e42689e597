// Alerts through the desktop, as the window's program gives them: automatic runs against the
// storage emulator, a D-Bus session of the test's own with a notification service that writes
// down every call, and the scheduler on a clock the test moves. A failed automatic run is told of
// once, with its cause, however often it fails again; the next success once. The phone's copy
// going stale (three intervals, at least a day) is told of once and shown by SyncAlerts, which the
// Dashboard's bar reads. The tray icon shows idle, syncing or needs attention, and the tooltip the
// last successful sync.

#include "app/app_service.h"
#include "platform/desktop_notifier.h"
#include "store/settings_service.h"
#include "support/notification_service.h"
#include "support/test_environment.h"
#include "sync/sync_alerts.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"
#include "ui/background_controller.h"
#include "ui_cloud.h"
#include "ui_harness.h"

#include "database/database_service.h"
#include "store/log_service.h"
#include "store/run_history.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <sqlite3.h>

using namespace Qt::StringLiterals;
using ui_test::Window;

namespace {

constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;

// What a run without an identifier fails with, as the activity log and the window say it.
const QString kNoIdentifier =
    u"This installation has no client identifier; set one with: korvane-sync client-id ID"_s;

SyncScheduler &scheduler()
{
    return AppService::instance().scheduler();
}

SyncAlerts &alerts()
{
    return AppService::instance().alerts();
}

BackgroundController &background(const Window &w)
{
    return *BackgroundController::of(w.engine.get());
}

QString timeText(const QDateTime &time)
{
    return time.toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

class TestAlerts : public QObject {
    Q_OBJECT

    // First: the bus must be there before anything in the process reaches for the session bus.
    TestSessionBus bus;
    EmulatorProcess cloud;
    QTemporaryDir folder;
    qint64 clockAhead = 0;
    QString clientId;

    // One check of the scheduler, at the clock's time, and the run it started (if any) ended.
    void check()
    {
        awaited(scheduler().check());
        QTRY_VERIFY_WITH_TIMEOUT(AppService::instance().sync().status() != SyncService::SyncStatus::Running,
                                 30'000);
    }

    void breakRuns() { ui_test::settings().remove(SettingsService::kClientId); }
    void mendRuns() { QVERIFY(ui_test::settings().setClientId(clientId)); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!bus.isRunning())
            KORVANE_SKIP_WITHOUT_TOOL("dbus-daemon (package dbus-daemon) could not start a session bus");
        QVERIFY(ui_test::startOverInventory(folder.path(), cloud, 100));
        clientId = *ui_test::settings().clientId();
        scheduler().setClock([this] { return QDateTime::currentDateTime().addMSecs(clockAhead); });
    }

    void cleanup() { QGuiApplication::setQuitOnLastWindowClosed(true); }

    void init()
    {
        clockAhead = 0;
        ui_test::settings().setLanguage(u"en"_s);
        ui_test::settings().setSyncInterval(1);
        ui_test::settings().setAutoSync(true);
        mendRuns();
    }

    void failureStreakIsToldOnceAndItsEndOnce()
    {
        NotificationRecorder service(bus);
        QVERIFY(service.isRegistered());
        Window w;
        QVERIFY(w.ready());
        // Every alert becomes a notification at once; the bus carries it a moment later.
        QSignalSpy raised(&alerts(), &SyncAlerts::alertRaised);
        QList<BackgroundController::TrayState> states;
        QImage syncing;
        connect(&background(w), &BackgroundController::trayStateChanged, &service, [&] {
            states << background(w).trayState();
            if (states.last() == BackgroundController::TrayState::Syncing && syncing.isNull() &&
                background(w).trayIcon())
                syncing = background(w).trayIcon()->icon().pixmap(32, 32).toImage();
        });

        // In the tray, as with the window closed (the offscreen platform has no tray: one is given).
        background(w).setTrayAvailability([] { return true; });
        QVERIFY(background(w).hideToTray(w.window));
        QSystemTrayIcon *icon = background(w).trayIcon();
        QVERIFY(icon);

        // A good run first: the tray is idle and says when.
        clockAhead += 2 * kHour;
        check();
        QVERIFY(ui_test::settings().lastSyncSuccess());
        QCOMPARE(background(w).trayState(), BackgroundController::TrayState::Idle);
        const QImage idle = icon->icon().pixmap(32, 32).toImage();
        QCOMPARE(icon->toolTip(), background(w).trayToolTip());
        const QString lastGood = timeText(*ui_test::settings().lastSyncTime());
        QVERIFY2(background(w).trayToolTip().contains(u"Last successful sync: "_s + lastGood),
                 qPrintable(background(w).trayToolTip()));
        QCOMPARE(service.calls.size(), 0);

        // Failing: told once, with the cause, whatever comes after in the same streak.
        breakRuns();
        clockAhead += 2 * kHour;
        check();
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls.at(0).summary, u"Automatic sync failed"_s);
        QCOMPARE(service.calls.at(0).body, kNoIdentifier);
        QCOMPARE(service.calls.at(0).appName, u"Korvane Cloud Sync"_s);
        QCOMPARE(background(w).trayState(), BackgroundController::TrayState::NeedsAttention);
        QVERIFY2(icon->toolTip().contains(u"Needs attention: "_s + kNoIdentifier),
                 qPrintable(icon->toolTip()));
        const QImage attention = icon->icon().pixmap(32, 32).toImage();
        QVERIFY(!attention.isNull());
        QVERIFY(attention != idle);
        // The last good sync is still the one the tooltip names.
        QVERIFY(background(w).trayToolTip().contains(u"Last successful sync: "_s + lastGood));

        QCOMPARE(raised.size(), 1);
        clockAhead += 16 * kMinute; // past the first retry
        check();
        QVERIFY(AppService::instance().sync().failureKind() == SyncFailure::Kind::NoClientId);
        // A failed manual run inside the streak says nothing either.
        QVERIFY(!awaited(AppService::instance().sync().performSync()));
        QCOMPARE(raised.size(), 1);

        // The next success: told once, in place of the failure's notification (and the second
        // call on the bus is this one: nothing came between).
        mendRuns();
        clockAhead += 31 * kMinute;
        check();
        QCOMPARE(raised.size(), 2);
        QTRY_COMPARE(service.calls.size(), 2);
        QCOMPARE(service.calls.at(1).summary, u"Sync works again"_s);
        QCOMPARE(service.calls.at(1).replacesId, service.calls.at(0).id);
        QCOMPARE(service.calls.at(1).body,
                 u"The phone's copy was renewed at %1."_s.arg(timeText(*ui_test::settings().lastSyncTime())));
        QCOMPARE(background(w).trayState(), BackgroundController::TrayState::Idle);
        QCOMPARE(icon->icon().pixmap(32, 32).toImage(), idle);
        QVERIFY(!syncing.isNull() && syncing != idle && syncing != attention);
        // Every run showed as syncing, and the failures as needing attention.
        QVERIFY(states.contains(BackgroundController::TrayState::Syncing));
        QCOMPARE(states.first(), BackgroundController::TrayState::Syncing);
        QCOMPARE(states.last(), BackgroundController::TrayState::Idle);

        // A later success says nothing.
        clockAhead += 2 * kHour;
        check();
        QVERIFY(ui_test::settings().lastSyncSuccess());
        QCOMPARE(raised.size(), 2);
    }

    // No sync for three intervals (here a day, the least): the copy is stale, told of once.
    void staleCopyAfterThreeIntervals_data()
    {
        QTest::addColumn<qint64>("hours");
        QTest::addColumn<qint64>("staleAfter");
        QTest::newRow("1 hour: a day") << qint64(1) << 24 * kHour;
        QTest::newRow("12 hours: 36 hours") << qint64(12) << 36 * kHour;
    }

    void staleCopyAfterThreeIntervals()
    {
        QFETCH(qint64, hours);
        QFETCH(qint64, staleAfter);
        ui_test::settings().setSyncInterval(hours);
        NotificationRecorder service(bus);
        QVERIFY(service.isRegistered());
        Window w;
        QVERIFY(w.ready());
        clockAhead += (hours + 1) * kHour;
        check();
        QVERIFY(ui_test::settings().lastSyncSuccess());
        const QDateTime good = *ui_test::settings().lastSyncTime();
        // From the scheduler's point of view the last success was at `base` on its clock.
        const qint64 base = good.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch();
        QVERIFY(!alerts().copyStale());

        breakRuns();
        clockAhead = base + staleAfter - 2 * kMinute;
        check();
        QVERIFY(!alerts().copyStale());
        QTRY_COMPARE(service.calls.size(), 1); // the failure
        QSignalSpy changed(&alerts(), &SyncAlerts::changed);
        QSignalSpy raised(&alerts(), &SyncAlerts::alertRaised);

        clockAhead = base + staleAfter + kMinute;
        check();
        QVERIFY(alerts().copyStale());
        QCOMPARE(alerts().copyMadeAt(), good);
        QCOMPARE(alerts().staleSince(), good);
        QCOMPARE(alerts().staleReason(), kNoIdentifier);
        QVERIFY(changed.size() > 0);
        QTRY_COMPARE(service.calls.size(), 2);
        QCOMPARE(service.calls.at(1).summary, u"The phone's copy is out of date"_s);
        QCOMPARE(service.calls.at(1).body,
                 u"No sync has succeeded since %1. Last problem: %2"_s.arg(timeText(good), kNoIdentifier));
        QCOMPARE(service.calls.at(1).hints.value(u"urgency"_s).value<uchar>(), uchar(2));
        QCOMPARE(background(w).trayState(), BackgroundController::TrayState::NeedsAttention);

        QCOMPARE(raised.size(), 1);

        // Still stale hours later (runs failing meanwhile): no second notification.
        clockAhead += 3 * kHour;
        check();
        QVERIFY(!ui_test::settings().lastSyncSuccess());
        QCOMPARE(raised.size(), 1);
        QVERIFY(alerts().copyStale());

        // A sync that succeeds (here one from the window) ends it at once. (The runs keep the
        // real time: the scheduler's clock comes back to it first.)
        mendRuns();
        clockAhead = 0;
        QVERIFY(awaited(AppService::instance().sync().performSync()));
        QVERIFY(!alerts().copyStale());
        QVERIFY(!alerts().staleSince().isValid());
        QTRY_COMPARE(service.calls.size(), 3);
        QCOMPARE(service.calls.at(2).summary, u"Sync works again"_s);
        QCOMPARE(background(w).trayState(), BackgroundController::TrayState::Idle);
    }

    // An automatic run whose data would empty "items" uploads nothing: a warning entry in the
    // activity log, and the desktop is told why.
    void automaticRunKeepingTheCopyIsTold()
    {
        NotificationRecorder service(bus);
        QVERIFY(service.isRegistered());
        Window w;
        QVERIFY(w.ready());
        DatabaseService &database = AppService::instance().database();
        const QString good = *ui_test::settings().databasePath();
        clockAhead += 2 * kHour;
        check();
        QVERIFY(ui_test::settings().lastSyncSuccess());
        const auto before = cloud.objectBytes(u"korvane_data_"_s + clientId);
        QVERIFY(before.has_value());

        const QString emptied = folder.filePath(u"items-emptied.db"_s);
        QVERIFY(QFile::copy(good, emptied));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(emptied).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "DELETE FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        QVERIFY(awaited(database.connectToDatabase(emptied)));
        clockAhead += 2 * kHour;
        check();
        QCOMPARE(cloud.objectBytes(u"korvane_data_"_s + clientId), before);
        const LogEntry entry = AppService::instance().logs().logs().first();
        QVERIFY(entry.isError());
        QVERIFY2(entry.message().startsWith(
                     u"Auto-sync skipped: The data would replace the phone's copy with a much "
                     "smaller one"_s),
                 qPrintable(entry.message()));
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls.at(0).summary, u"Automatic sync skipped to keep the phone's copy"_s);
        QVERIFY2(service.calls.at(0).body.startsWith(
                     u"The data would replace the phone's copy with a much smaller one (items: 0 rows"_s),
                 qPrintable(service.calls.at(0).body));

        QVERIFY(awaited(database.connectToDatabase(good)));
        clockAhead += 2 * kHour;
        check();
        QTRY_COMPARE(service.calls.size(), 2);
        QCOMPARE(service.calls.at(1).summary, u"Sync works again"_s);
    }

    // What the pages will bind to: SyncAlerts and RunHistory reach QML as singletons.
    void qmlSeesTheAlertsAndTheHistory()
    {
        Window w;
        QVERIFY(w.ready());
        clockAhead += 2 * kHour;
        check();
        QQmlComponent component(w.engine.get());
        component.setData("import QtQml\nimport Korvane\nQtObject {\n"
                          "    property int runs: RunHistory.count\n"
                          "    property bool stale: SyncAlerts.copyStale\n"
                          "    property bool attention: SyncAlerts.needsAttention\n"
                          "    property bool pending: SyncService.replacementPending\n"
                          "}\n",
                          QUrl(u"qrc:/probe.qml"_s));
        std::unique_ptr<QObject> probe(component.create());
        QVERIFY2(probe, qPrintable(component.errorString()));
        QCOMPARE(probe->property("runs").toInt(), AppService::instance().history().count());
        QVERIFY(probe->property("runs").toInt() > 0);
        QCOMPARE(probe->property("stale").toBool(), false);
        QCOMPARE(probe->property("attention").toBool(), false);
        QCOMPARE(probe->property("pending").toBool(), false);
    }

    // Auto-sync off: however old the copy, nothing is stale (nothing was meant to keep it fresh).
    void offNeverStale()
    {
        Window w;
        QVERIFY(w.ready());
        ui_test::settings().setAutoSync(false);
        clockAhead += 30 * 24 * kHour;
        check();
        QVERIFY(!alerts().copyStale());
    }

    // The Dashboard's warning bar while the copy is stale: since when the phone's copy is old (the
    // last success, or the switch-on when none ever succeeded) and why the last run failed, in the
    // language in force; one alert for assistive technology, named by all it says. It goes with the
    // next success.
    void dashboardShowsTheStaleCopy_data()
    {
        QTest::addColumn<bool>("succeededBefore");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("since");  // %1: the moment
        QTest::addColumn<QString>("reason"); // %1: why
        QTest::newRow("since the last success, English")
            << true << u"en"_s << u"The phone's copy is out of date"_s << u"No sync has succeeded since %1."_s
            << u"Last problem: %1"_s;
        QTest::newRow("no success on record, French")
            << false << u"fr"_s << u"La copie du téléphone n'est plus à jour"_s
            << u"Aucune synchronisation n'a réussi depuis l'activation de la synchronisation automatique (%1)."_s
            << u"Dernier problème : %1"_s;
    }
    void dashboardShowsTheStaleCopy()
    {
        QFETCH(bool, succeededBefore);
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, since);
        QFETCH(QString, reason);
        Window w;
        QVERIFY(w.ready());
        // As the Settings page switches it: the store first, which the window follows.
        ui_test::settings().setLanguage(language);
        w.locale().setLocale(language);
        QCOMPARE(w.pageName(), u"dashboardPage"_s);
        QQuickItem *bar = w.item(u"staleCopyBanner"_s);
        QVERIFY(bar);

        // An automatic success first, so no failure streak of an earlier test delays the next run.
        // From the scheduler's point of view, the copy's age then counts from `base` on its clock.
        clockAhead += 2 * kHour;
        check();
        QVERIFY(ui_test::settings().lastSyncSuccess());
        QDateTime from = *ui_test::settings().lastSyncTime();
        if (!succeededBefore) {
            // As after a first start with auto-sync switched on at once.
            ui_test::settings().remove(SettingsService::kLastSyncTime);
            ui_test::settings().remove(SettingsService::kLastSyncSuccess);
            from = QDateTime::currentDateTime();
            ui_test::settings().setAutoSyncEnabledAt(from.toMSecsSinceEpoch());
        }
        const qint64 base = from.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch();
        QVERIFY(!ui_test::shown(bar));

        breakRuns();
        clockAhead = base + 24 * kHour + kMinute;
        check();
        QVERIFY(alerts().copyStale());
        QTRY_VERIFY(ui_test::shown(bar));
        const QString sinceText = since.arg(timeText(from));
        const QString reasonText = reason.arg(kNoIdentifier);
        QCOMPARE(w.text(u"staleCopyTitle"_s), title);
        QCOMPARE(w.text(u"staleCopySince"_s), sinceText);
        QCOMPARE(w.text(u"staleCopyReason"_s), reasonText);
        // In the caution colour, which reaches 4.5:1 (the orange itself only 3:1 on light surfaces).
        QCOMPARE(w.item(u"staleCopySince"_s)->property("color").value<QColor>(), QColor(0x9D, 0x5D, 0x00));
        // Above the welcome card: the first thing the page says.
        QVERIFY(bar->mapToScene({0, 0}).y() < w.item(u"welcomeCard"_s)->mapToScene({0, 0}).y());

        QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(alert);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), title + u' ' + sinceText + u' ' + reasonText);
        QVERIFY(!alert->state().invisible);
        const QStringList unreadable = ui_test::unreadableTexts(w);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(u" | "_s)));
        // Its texts are read once, by the alert, not again as texts of their own.
        QStringList texts;
        std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
            if (node->role() == QAccessible::StaticText)
                texts << node->text(QAccessible::Name);
            for (int i = 0; i < node->childCount(); ++i)
                if (QAccessibleInterface *child = node->child(i))
                    visit(child);
        };
        visit(QAccessible::queryAccessibleInterface(w.window));
        for (const QString &said : {title, sinceText, reasonText})
            QVERIFY2(!texts.contains(said), qPrintable(said));

        // The next success ends it. (The runs keep the real time: the scheduler's clock comes back
        // to it first.)
        mendRuns();
        clockAhead = 0;
        QVERIFY(awaited(AppService::instance().sync().performSync()));
        QTRY_VERIFY(!ui_test::shown(bar));
        QCOMPARE(bar->isVisible(), false); // out of the layout: no gap where it was
        ui_test::settings().setLanguage(u"en"_s);
    }

    // In French, the notification and the tooltip are French; the cause stays as the run gave it.
    void speaksTheLanguageInForce()
    {
        NotificationRecorder service(bus);
        QVERIFY(service.isRegistered());
        Window w;
        QVERIFY(w.ready());
        clockAhead += 2 * kHour;
        check();
        // As the Settings page switches it: the store first, which the window follows.
        ui_test::settings().setLanguage(u"fr"_s);
        w.locale().setLocale(u"fr"_s);
        QVERIFY(background(w).trayToolTip().contains(u"Dernière synchronisation réussie : "_s));
        breakRuns();
        clockAhead += 2 * kHour;
        check();
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls.at(0).summary, u"Échec de la synchronisation automatique"_s);
        QCOMPARE(service.calls.at(0).body, kNoIdentifier);
        ui_test::settings().setLanguage(u"en"_s);
        w.locale().setLocale(u"en"_s);
        mendRuns();
        clockAhead += 2 * kHour;
        check();
    }
};

KORVANE_TEST_MAIN_WITH(QApplication, TestAlerts)
#include "tst_alerts.moc"
