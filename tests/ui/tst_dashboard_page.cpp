// The Dashboard over the real services: an inventory database generated for the test and the
// storage emulator.

#include "database/database_service.h"
#include "support/row_count.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"
#include "ui_cloud.h"
#include "ui_harness.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QLocale>

using namespace Qt::StringLiterals;
using ui_test::Window;

namespace {

// The byte-size text, worked out here from its rules: one decimal, half-up on the exact value.
QString sizeText(qint64 bytes)
{
    // Integer arithmetic keeps the rounding exact: adding half a unit before the division rounds
    // halves up. For 1280 bytes in KB, (12800 + 512) / 1024 gives 13 tenths, so an exact 1.25
    // reads "1.3".
    const auto tenths = [bytes](qint64 unit) {
        const qint64 rounded = (bytes * 10 + unit / 2) / unit;
        return QStringLiteral("%1.%2").arg(rounded / 10).arg(rounded % 10);
    };
    if (bytes < 1024)
        return QStringLiteral("%1B").arg(bytes);
    // The unit is chosen from the raw byte count, before rounding, so 1048575 bytes still reads
    // "1024.0KB" and one byte more reads "1.0MB".
    if (bytes < 1048576)
        return tenths(1024) + QStringLiteral("KB");
    return tenths(1048576) + QStringLiteral("MB");
}

// One service serves the whole process, so a run or a status left by one test is still there for
// the next; cleanup() waits for Idle for that reason.
SyncService &syncService()
{
    return AppService::instance().sync();
}

// The inventory's eleven tables, as the phone's copy holds them.
const QStringList kTables = {u"shops"_s,           u"users"_s,           u"operations"_s,
                             u"transports"_s,      u"items"_s,           u"operation_items"_s,
                             u"partners"_s,        u"action_logs"_s,     u"inventory_reports"_s,
                             u"inventory_items"_s, u"items_categories"_s};

} // namespace

class TestDashboardPage : public QObject {
    Q_OBJECT

    EmulatorProcess cloud;
    // Holds the generated inventory for as long as the test object lives; QTemporaryDir removes it
    // on destruction.
    QTemporaryDir folder;

    // A window on the Dashboard, with the cloud check of its first build answered.
    void openWithCloud(Window &w, bool expectConnected)
    {
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        // A finished reconciliation is not taken as proof that the card has been redrawn, so the
        // text is polled as well. Callers can then read the other items in a settled cloud state.
        QTRY_COMPARE_WITH_TIMEOUT(
            w.text(QStringLiteral("cloudCardState")),
            expectConnected ? QStringLiteral("Connected") : QStringLiteral("Not Connected"), 15000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(ui_test::startOverInventory(folder.path(), cloud, 300)); }

    void cleanup()
    {
        // Every test leaves the cloud up and quick, and the sync service idle.
        QVERIFY(cloud.start());
        // Takes back what slowObjectRequests() set, as start() above makes up for a test that
        // called stop().
        cloud.reset();
        // A run still going here would make the next test's press fail, as
        // aRunStartedElsewhereMakesThePressFailAtOnce() shows.
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Idle, 15000);
    }

    void bothConnectedShowsGreenCardsAndEnablesSync()
    {
        Window w;
        openWithCloud(w, true);
        const QString path = *ui_test::settings().databasePath();
        QCOMPARE(w.text(QStringLiteral("databaseCardState")), QStringLiteral("Connected"));
        QCOMPARE(w.item(QStringLiteral("databaseCardState"))->property("color").value<QColor>(),
                 QColor(0x10, 0x7C, 0x10));
        QVERIFY(w.item(QStringLiteral("databaseCardDetails"))->isVisible());
        QCOMPARE(w.text(QStringLiteral("databaseCardDetails")), path);
        QCOMPARE(w.text(QStringLiteral("cloudCardDetails")), QStringLiteral("Cloud Storage"));
        QCOMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: Connected"));
        // Polled because the height need not have settled at the moment the state text is right.
        QTRY_COMPARE(w.item(QStringLiteral("cloudUnavailableBanner"))->height(), 0.0);
        QVERIFY(w.item(QStringLiteral("syncButton"))->isEnabled());
        QCOMPARE(w.text(QStringLiteral("syncButton")), QStringLiteral("Synchronize Now"));

        // The same window is read again without a rebuild, so the texts have to follow the
        // language live. "Cloud Storage" is expected to be the same in both languages.
        w.locale().setLocale(QStringLiteral("fr"));
        QCOMPARE(w.text(QStringLiteral("databaseCardState")), QStringLiteral("Connecté"));
        QCOMPARE(w.text(QStringLiteral("cloudCardDetails")), QStringLiteral("Cloud Storage"));
        QCOMPARE(w.text(QStringLiteral("syncButton")), QStringLiteral("Synchroniser maintenant"));
        w.locale().setLocale(QStringLiteral("en"));
    }

    void cloudDownShowsTheBannerAndDisablesSync()
    {
        // The cloud stops before the window exists, so the window's very first check already meets
        // a missing service.
        cloud.stop();
        Window w;
        openWithCloud(w, false);
        QCOMPARE(w.text(QStringLiteral("databaseCardState")), QStringLiteral("Connected"));
        QCOMPARE(w.item(QStringLiteral("cloudCardState"))->property("color").value<QColor>(),
                 QColor(0xE8, 0x11, 0x23));
        QVERIFY(!w.item(QStringLiteral("cloudCardDetails"))->isVisible());
        QTRY_VERIFY(w.item(QStringLiteral("cloudUnavailableBanner"))->height() > 0);
        QVERIFY(!w.item(QStringLiteral("syncButton"))->isEnabled());
        QCOMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: Not Connected"));

        // The next connection attempt (a theme switch rebuilds the window) clears it.
        QVERIFY(cloud.start());
        // Read before the theme switch, so that the wait below is for a new attempt and not one
        // already counted: with one attempt so far, it waits for the second.
        const int before = w.session().reconciliationCount();
        w.theme().setTheme(false);
        QVERIFY(w.waitForReconciliations(before + 1));
        QTRY_COMPARE_WITH_TIMEOUT(w.text(QStringLiteral("cloudCardState")), QStringLiteral("Connected"),
                                  15000);
        // Items are looked up by name again after the rebuild; a pointer taken before it would
        // belong to the old page.
        QTRY_COMPARE(w.item(QStringLiteral("cloudUnavailableBanner"))->height(), 0.0);
        QVERIFY(w.item(QStringLiteral("syncButton"))->isEnabled());
    }

    void successfulThenFailedRunThroughTheButton()
    {
        Window w;
        openWithCloud(w, true);
        // This pointer is used through both runs, which holds only because the test neither leaves
        // the page nor rebuilds the window.
        QQuickItem *button = w.item(QStringLiteral("syncButton"));
        w.click(button);
        // While the run lasts: disabled, ring and "Synchronizing...".
        QCOMPARE(button->isEnabled(), false);
        QCOMPARE(w.text(QStringLiteral("syncButton")), QStringLiteral("Synchronizing..."));
        // The comparison is with the whole list, so a second message beside the expected one fails
        // the test too.
        QTRY_COMPARE_WITH_TIMEOUT(w.messageTexts(),
                                  QStringList{QStringLiteral("Sync completed successfully!")}, 60000);
        // Kind 0 goes with the success message; the failed run below expects 1.
        QCOMPARE(w.messageBars().first()->property("kind").toInt(), 0);
        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(w.text(QStringLiteral("syncButton")), QStringLiteral("Synchronize Now"));

        // The card shows what the run stored.
        SettingsService &store = ui_test::settings();
        QVERIFY(store.lastSyncTime().has_value());
        // The expected texts are built from the stored values, since date, duration and size
        // differ from run to run.
        QCOMPARE(w.text(QStringLiteral("lastSyncDate")),
                 store.lastSyncTime()->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(w.text(QStringLiteral("lastSyncStatus")), QStringLiteral("Success"));
        QCOMPARE(w.item(QStringLiteral("lastSyncStatus"))->property("color").value<QColor>(),
                 QColor(0x10, 0x7C, 0x10));
        QCOMPARE(w.text(QStringLiteral("lastSyncDuration")),
                 QStringLiteral("%1s").arg(store.lastSyncDuration()));
        // Without this check a run that stored no size would pass below, with "0B" on both sides.
        QVERIFY(store.lastSyncSize() > 0);
        QCOMPARE(w.text(QStringLiteral("lastSyncSize")), sizeText(store.lastSyncSize()));
        QVERIFY(!w.item(QStringLiteral("lastSyncEmpty"))->isVisible());
        // Copies of the shown texts, to be compared after the second run has had its chance to
        // overwrite them.
        const QString date = w.text(QStringLiteral("lastSyncDate"));
        const QString size = w.text(QStringLiteral("lastSyncSize"));

        // The cloud goes away; the page still believes it connected, so the run fails.
        cloud.stop();
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Idle, 10000);
        // The success bar has to be gone before the next press, or the exact list comparison below
        // would find two messages instead of one.
        QTRY_VERIFY_WITH_TIMEOUT(w.messageBars().isEmpty(), 10000);
        w.click(button);
        QTRY_COMPARE_WITH_TIMEOUT(w.messageTexts(), QStringList{QStringLiteral("Sync failed!")}, 60000);
        QCOMPARE(w.messageBars().first()->property("kind").toInt(), 1);
        QTRY_VERIFY(button->isEnabled());
        // A failed run keeps the earlier statistics and marks them failed.
        QCOMPARE(w.text(QStringLiteral("lastSyncDate")), date);
        QCOMPARE(w.text(QStringLiteral("lastSyncSize")), size);
        QCOMPARE(w.text(QStringLiteral("lastSyncStatus")), QStringLiteral("Failed"));
        QCOMPARE(w.item(QStringLiteral("lastSyncStatus"))->property("color").value<QColor>(),
                 QColor(0xE8, 0x11, 0x23));
    }

    // A run from the window whose data would replace a much larger copy on the phone asks first,
    // wherever it was started, with the rows before and after (items, and all tables); only
    // Replace uploads. Keep, Escape or closing the question leave the phone's copy as it was, and
    // the page that started the run says so in an information bar.
    void smallerDataAsksBeforeReplacingTheCopy_data()
    {
        // Started from the Dashboard, the Sync page, or elsewhere (the service, the Logs page shown);
        // answered with keep, escape, close, replace, or stop (the tray's Quit meanwhile).
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("keep");
        QTest::addColumn<QString>("replace");
        QTest::addColumn<QString>("bar"); // after the run; none for a run no page started
        const auto english = [](const char *name, const QString &from, const QString &answer,
                                const QString &bar) {
            QTest::newRow(name) << from << answer << u"en"_s << u"Replace the phone's copy?"_s
                                << u"Keep the copy"_s << u"Replace the copy"_s << bar;
        };
        const QString kept = u"Sync cancelled. The phone's copy was kept as it was."_s;
        const QString done = u"Sync completed successfully!"_s;
        english("Dashboard, Keep", u"dashboard"_s, u"keep"_s, kept);
        english("Sync page, Escape", u"sync"_s, u"escape"_s, kept);
        english("elsewhere, closed", u"elsewhere"_s, u"close"_s, QString());
        english("Dashboard, Replace", u"dashboard"_s, u"replace"_s, done);
        english("Sync page, Replace", u"sync"_s, u"replace"_s, done);
        english("Dashboard, stopped meanwhile", u"dashboard"_s, u"stop"_s,
                u"Sync stopped. The cloud copy was left as it was."_s);
        QTest::newRow("Sync page, French, Keep")
            << u"sync"_s << u"keep"_s << u"fr"_s << u"Remplacer la copie du téléphone ?"_s
            << u"Garder la copie"_s << u"Remplacer la copie"_s
            << u"Synchronisation annulée. La copie du téléphone est restée telle quelle."_s;
    }
    void smallerDataAsksBeforeReplacingTheCopy()
    {
        QFETCH(QString, from);
        QFETCH(QString, answer);
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, keep);
        QFETCH(QString, replace);
        QFETCH(QString, bar);
        SettingsService &store = ui_test::settings();
        const QString object = u"korvane_data_"_s + *store.clientId();
        Window w;
        openWithCloud(w, true);
        store.setLanguage(language);
        w.locale().setLocale(language);
        // The phone's copy as a first sync leaves it, then said to be far larger than the inventory.
        store.remove(SettingsService::kLastSyncRows);
        QVERIFY(awaited(syncService().performSync()));
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Idle, 15000);
        const std::optional<QByteArray> before = cloud.objectBytes(object);
        QVERIFY(before.has_value());
        const RowCounts kept = ui_test::largerCopy(50'000, 10'000);
        store.setLastSyncRows(kept);
        const QString database = *store.databasePath();
        qint64 rows = 0;
        for (const QString &table : kTables)
            rows += countRows(database, table);
        const qint64 items = countRows(database, u"items"_s);
        QVERIFY(items > 0 && rows > items);

        std::optional<bool> elsewhere;
        if (from == u"dashboard") {
            w.press(u"syncButton"_s);
        } else if (from == u"sync") {
            w.navigate(u"sync"_s, u"syncPage"_s);
            QTRY_VERIFY(w.item(u"startSyncButton"_s)->isEnabled());
            w.press(u"startSyncButton"_s);
        } else {
            w.navigate(u"logs"_s, u"logsPage"_s);
            QCoro::connect(syncService().performSync(), w.window, [&](bool result) { elsewhere = result; });
        }
        QObject *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = w.find(u"replaceCopyDialog"_s)) && dialog->property("opened").toBool(), 30000);
        QVERIFY(syncService().replacementPending());
        QCOMPARE(dialog->property("modal").toBool(), true);
        QCOMPARE(dialog->property("title").toString(), title);
        const QLocale numbers(language);
        QCOMPARE(w.text(u"replaceCopyItemsBefore"_s), numbers.toString(qint64(50'000)));
        QCOMPARE(w.text(u"replaceCopyItemsAfter"_s), numbers.toString(items));
        QCOMPARE(w.text(u"replaceCopyTotalBefore"_s), numbers.toString(qint64(150'000)));
        QCOMPARE(w.text(u"replaceCopyTotalAfter"_s), numbers.toString(rows));
        auto *keepButton = dialog->property("secondaryButton").value<QQuickItem *>();
        auto *replaceButton = dialog->property("primaryButton").value<QQuickItem *>();
        QVERIFY(keepButton && replaceButton);
        QCOMPARE(keepButton->property("text").toString(), keep);
        QCOMPARE(replaceButton->property("text").toString(), replace);
        // Replacing is not put forward: the focus starts on Keep.
        QCOMPARE(replaceButton->property("highlighted").toBool(), false);
        QTRY_VERIFY(keepButton->hasActiveFocus());
        // Nothing has left while it asks.
        QCOMPARE(cloud.objectBytes(object), before);

        if (answer == u"keep")
            w.click(keepButton);
        else if (answer == u"replace")
            w.click(replaceButton);
        else if (answer == u"escape")
            QTest::keyClick(w.window, Qt::Key_Escape);
        else if (answer == u"close")
            QMetaObject::invokeMethod(dialog, "close");
        else
            syncService().requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(syncService().status() != SyncService::SyncStatus::Running, 30000);
        const bool replaced = answer == u"replace";
        QCOMPARE(syncService().lastRunDeclined(), !replaced && answer != u"stop");
        QCOMPARE(syncService().lastRunStopped(), answer == u"stop");
        if (bar.isEmpty()) {
            QTRY_VERIFY(elsewhere.has_value());
            QCOMPARE(*elsewhere, false);
            QVERIFY(w.messageBars().isEmpty());
        } else {
            QTRY_COMPARE(w.messageTexts(), QStringList{bar});
            QCOMPARE(w.messageBars().constFirst()->property("kind").toInt(), replaced ? 0 : 2);
        }
        QVERIFY(!syncService().replacementPending());
        QTRY_VERIFY(!w.find(u"replaceCopyDialog"_s));
        if (replaced) {
            QVERIFY(cloud.objectBytes(object) != before);
            QCOMPARE(store.lastSyncRows()->of(u"items"_s), items);
            QCOMPARE(store.lastSyncRows()->total(), rows);
        } else {
            QCOMPARE(cloud.objectBytes(object), before);
            QCOMPARE(store.lastSyncRows(), kept);
        }
        store.remove(SettingsService::kLastSyncRows);
        store.setLanguage(u"en"_s);
    }

    void messagesKeepTheLanguageOfThePress()
    {
        Window w;
        openWithCloud(w, true);
        w.click(QStringLiteral("syncButton"));
        // French arrives while the run is under way; the message was taken at the press.
        w.locale().setLocale(QStringLiteral("fr"));
        // Both the window's language and the stored one change, so an English message can only
        // come from a text fixed earlier. The status on the card, by contrast, is expected in
        // French.
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        QTRY_COMPARE_WITH_TIMEOUT(w.messageTexts(),
                                  QStringList{QStringLiteral("Sync completed successfully!")}, 60000);
        QCOMPARE(w.text(QStringLiteral("lastSyncStatus")), QStringLiteral("Succès"));
        // The stored language outlives this window, and the other tests compare English texts.
        ui_test::settings().setLanguage(QStringLiteral("en"));
    }

    void leavingDuringARunShowsNothingAndKeepsTheRun()
    {
        Window w;
        openWithCloud(w, true);
        // Slowed only after the window's own cloud check is answered; the delay keeps the run
        // going while the page is left.
        cloud.slowObjectRequests(1500);
        int barsShown = 0;
        // Bars are counted at each change of the layer's children, so one that appears and
        // vanishes between two polls is noticed too.
        QObject::connect(w.item(QStringLiteral("messageLayer")), &QQuickItem::childrenChanged, w.window,
                         [&] { barsShown += int(w.messageBars().size()); });
        w.click(QStringLiteral("syncButton"));
        QPointer<QQuickItem> dashboard = w.page();
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        // The QPointer turns null only when the page is destroyed, so this proves it is gone and
        // not merely hidden.
        QTRY_VERIFY(dashboard.isNull());
        // The Sync page shows the run that goes on.
        QCOMPARE(syncService().status(), SyncService::SyncStatus::Running);
        QVERIFY(w.item(QStringLiteral("syncProgressCard"))->isVisible());
        // The run's end reached every page before its return to idle.
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Idle, 60000);
        QVERIFY2(w.messageBars().isEmpty(), qPrintable(w.messageTexts().join(QLatin1Char('|'))));
        QCOMPARE(barsShown, 0);
        // The result was recorded although the page that started the run no longer existed.
        QCOMPARE(ui_test::settings().lastSyncSuccess(), true);

        // Back on the Dashboard: a fresh page, with the run's statistics.
        w.navigate(QStringLiteral("dashboard"), QStringLiteral("dashboardPage"));
        QCOMPARE(w.text(QStringLiteral("lastSyncStatus")), QStringLiteral("Success"));
        QVERIFY(w.item(QStringLiteral("syncButton"))->isEnabled());
    }

    // The whole window goes away during a run: the run ends normally and nothing is called
    // on the gone window.
    void closingTheWindowDuringARunIsHarmless()
    {
        cloud.slowObjectRequests(1500);
        {
            // The inner scope destroys the window while the service is still Running, which its
            // last line has just confirmed.
            Window w;
            openWithCloud(w, true);
            w.click(QStringLiteral("syncButton"));
            QCOMPARE(syncService().status(), SyncService::SyncStatus::Running);
        }
        // Waiting for the end of Running, and only then comparing, lets a failed run show its real
        // status at once instead of using up the whole timeout.
        QTRY_VERIFY_WITH_TIMEOUT(syncService().status() != SyncService::SyncStatus::Running, 60000);
        QCOMPARE(syncService().status(), SyncService::SyncStatus::Success);
        QVERIFY(ui_test::settings().lastSyncSuccess());
        // A new window works as before.
        Window again;
        openWithCloud(again, true);
        QCOMPARE(again.text(QStringLiteral("lastSyncStatus")), QStringLiteral("Success"));
    }

    void aRunStartedElsewhereMakesThePressFailAtOnce()
    {
        Window w;
        openWithCloud(w, true);
        cloud.slowObjectRequests(1500);
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        // The run starts from the other page's button, so the Dashboard page built afterwards has
        // no part in it.
        w.click(QStringLiteral("startSyncButton"));
        QCOMPARE(syncService().status(), SyncService::SyncStatus::Running);
        w.navigate(QStringLiteral("dashboard"), QStringLiteral("dashboardPage"));
        // The button does not follow the service: it is enabled, and the refused run fails.
        QQuickItem *button = w.item(QStringLiteral("syncButton"));
        QVERIFY(button->isEnabled());
        w.click(button);
        // Checked with contains() because the message of the first run may be on the screen as
        // well.
        QTRY_VERIFY(w.messageTexts().contains(QStringLiteral("Sync failed!")));
        QTRY_VERIFY(button->isEnabled());
        // The slowed first run is still going after the refusal. It gets a minute here, since
        // cleanup() allows only 15 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Idle, 60000);
    }
};

// The moc file has to be included below because the Q_OBJECT class is defined in this source file
// and not in a header.
KORVANE_TEST_MAIN_WITH(QGuiApplication, TestDashboardPage)
#include "tst_dashboard_page.moc"
