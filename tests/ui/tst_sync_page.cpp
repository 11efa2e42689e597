// The Sync page over the real services: what it shows at every step of a run.

#include "cloud/supabase_cloud_service.h"
#include "database/database_service.h"
#include "store/run_history.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"
#include "ui_cloud.h"
#include "ui_harness.h"

using namespace Qt::StringLiterals;
using ui_test::Window;

namespace {

// The service is the application's own instance, so the tests watch the very run that a click on
// the page starts.
SyncService &syncService()
{
    return AppService::instance().sync();
}

// What a row of "Recent syncs" says, top to bottom.
QStringList recentRows(const Window &w)
{
    // The rows are gathered by object name, and the order in which the search meets them says
    // nothing about their place on screen. Sorting by y gives the order a reader sees, which the
    // tests rely on for "newest first".
    QList<QQuickItem *> rows;
    // A hidden row still exists in the item tree, so it has to be left out here or it would count
    // as a shown run.
    for (QObject *row : w.findAll(QStringLiteral("recentSync")))
        if (auto *item = qobject_cast<QQuickItem *>(row); item && item->isVisible())
            rows << item;
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    QStringList said;
    for (QQuickItem *row : rows) {
        QStringList parts;
        // A hidden part is left out together with its separator. A stopped run, which has no
        // reason, reads "Stopped | 2026-12-28 08:00:00 · From the window · 0.8 s", with one bar
        // and not two.
        for (const char *name : {"recentSyncResult", "recentSyncDetails", "recentSyncReason"})
            if (auto *text = row->findChild<QQuickItem *>(QString::fromLatin1(name));
                text && text->isVisible())
                parts << text->property("text").toString();
        said << parts.join(QLatin1String(" | "));
    }
    return said;
}

// What the page showed at one notification of the service. The values are copied out at that
// moment, because the run goes on and the items have changed by the time a test looks at the list.
struct Seen {
    bool progressCard = false;
    QString percent;
    QString step;
    QString status;
    QColor statusColor;
    bool startEnabled = false;
    bool stopEnabled = false;
};

} // namespace

// Each test opens a Window of its own, but the emulated cloud, the folder and the application's
// services are shared by them all. A test that switches the language therefore puts English back
// at its end, and cleanup() restores the cloud, the encryption setting and the idle state for the
// next one.
class TestSyncPage : public QObject {
    Q_OBJECT

    EmulatorProcess cloud;
    QTemporaryDir folder;

    // Everything the page shows at each notification of the sync service, until it is idle again.
    QList<Seen> runAndWatch(Window &w, const std::function<void()> &start)
    {
        QList<Seen> seen;
        // The tests open the page before they call this, so what the page itself connected
        // directly to the signal runs ahead of this handler, and the values read here are the
        // updated ones. With the window as context, the connection also ends if the window goes
        // first.
        QObject::connect(&syncService(), &SyncService::changed, w.window, [&] {
            Seen now;
            now.progressCard = w.item(QStringLiteral("syncProgressCard"))->isVisible();
            now.percent = w.text(QStringLiteral("syncProgressPercent"));
            now.step = w.text(QStringLiteral("syncProgressStep"));
            now.status = w.text(QStringLiteral("syncStatusWord"));
            now.statusColor = w.item(QStringLiteral("syncStatusWord"))->property("color").value<QColor>();
            now.startEnabled = w.item(QStringLiteral("startSyncButton"))->isEnabled();
            now.stopEnabled = w.item(QStringLiteral("stopSyncButton"))->isEnabled();
            seen << now;
        });
        start();
        // The service is idle before the run as well, so the status alone could end the wait at
        // once. A first entry in the list proves that the run has begun. A run that hangs is given
        // up after 60 seconds, and the caller then compares an incomplete list.
        const bool idle = QTest::qWaitFor(
            [&] { return !seen.isEmpty() && syncService().status() == SyncService::SyncStatus::Idle; },
            60000);
        if (!idle)
            qWarning() << "the run did not end";
        // The handler writes through a reference into this function's list and must not be called
        // again once the function has returned.
        QObject::disconnect(&syncService(), &SyncService::changed, w.window, nullptr);
        return seen;
    }

    // The Start button is disabled without a connection, so the page is opened after the cloud has
    // answered. The tests can then click Start straight away.
    void openSyncPage(Window &w)
    {
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        QTRY_VERIFY_WITH_TIMEOUT(w.cloudStatus().isConnected(), 15000);
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(ui_test::startOverInventory(folder.path(), cloud, 400)); }

    void cleanup()
    {
        // The cloud comes first, because aRunFailedAtTheCloudKeepsStartDisabled() leaves it
        // stopped. The wait at the end keeps a run that a test left behind, such as the one
        // uploadShowsTheBytesSent() leaves at Success, from reaching into the next test.
        QVERIFY(cloud.start());
        cloud.reset();
        ui_test::settings().setEncryptionEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Idle, 15000);
    }

    void percentagesAndWordsOfASuccessfulRun_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<QStringList>("percentages");
        QTest::newRow("encrypted") << true << QStringList{QStringLiteral("5%"),  QStringLiteral("10%"),
                                                          QStringLiteral("15%"), QStringLiteral("35%"),
                                                          QStringLiteral("55%"), QStringLiteral("75%"),
                                                          QStringLiteral("90%")};
        QTest::newRow("plain") << false << QStringList{QStringLiteral("5%"),  QStringLiteral("10%"),
                                                       QStringLiteral("15%"), QStringLiteral("35%"),
                                                       QStringLiteral("75%"), QStringLiteral("90%")};
    }
    void percentagesAndWordsOfASuccessfulRun()
    {
        QFETCH(bool, encryption);
        QFETCH(QStringList, percentages);
        ui_test::settings().setEncryptionEnabled(encryption);
        Window w;
        openSyncPage(w);
        QVERIFY(w.item(QStringLiteral("startSyncButton"))->isEnabled());
        QVERIFY(!w.item(QStringLiteral("stopSyncButton"))->isEnabled());
        QCOMPARE(w.text(QStringLiteral("syncStatusWord")), QStringLiteral("Ready"));

        const QList<Seen> seen = runAndWatch(w, [&] { w.click(QStringLiteral("startSyncButton")); });
        QStringList shown;
        QStringList statuses;
        for (const Seen &now : seen) {
            // Many notifications come with the same word. Keeping just the changes turns the run
            // into a short list that can be compared as a whole: Running, Success, Ready.
            if (statuses.isEmpty() || statuses.last() != now.status)
                statuses << now.status;
            if (now.status == QLatin1String("Running"))
                QCOMPARE(now.statusColor, QColor(0x00, 0x22, 0xC0));
            if (now.status == QLatin1String("Success"))
                QCOMPARE(now.statusColor, QColor(0x10, 0x7C, 0x10));
            if (!now.progressCard)
                continue;
            // The card belongs to the running state alone: while it shows, the word must be
            // Running, Start must be off and Stop must be on.
            QCOMPARE(now.status, QStringLiteral("Running"));
            QVERIFY(!now.startEnabled);
            QVERIFY(now.stopEnabled);
            // The card can show 0% before the first step reports, depending on when a notification
            // comes, so that value is left out along with repeats.
            if (now.percent != QLatin1String("0%") && (shown.isEmpty() || shown.last() != now.percent))
                shown << now.percent;
        }
        // The card goes before 100 % would show; 55 % only with encryption. From 90 % the bar moves
        // with the bytes sent, short of 100 %.
        const qsizetype upload = shown.indexOf(QStringLiteral("90%"));
        QVERIFY2(upload >= 0, qPrintable(shown.join(u' ')));
        QCOMPARE(shown.mid(0, upload + 1), percentages);
        // What follows 90% depends on how the bytes go out, so the exact values are left open and
        // just their direction is checked: 90%, 92%, 97% passes, while 92% after 97%, or a 100%,
        // fails. chopped(1) takes off the percent sign.
        for (qsizetype i = upload + 1; i < shown.size(); ++i) {
            const int percent = shown[i].chopped(1).toInt();
            QVERIFY2(percent > shown[i - 1].chopped(1).toInt() && percent < 100,
                     qPrintable(shown.join(u' ')));
        }
        QCOMPARE(statuses, (QStringList{QStringLiteral("Running"), QStringLiteral("Success"),
                                        QStringLiteral("Ready")}));
        // The last notification is the return to idle, by which the buttons must have changed
        // back.
        QCOMPARE(seen.last().startEnabled, true);
        QCOMPARE(seen.last().stopEnabled, false);
        QCOMPARE(w.messageTexts(), QStringList{QStringLiteral("Sync completed successfully!")});
        // The bar shows a truncated percentage of the fraction.
        QCOMPARE(w.item(QStringLiteral("syncProgressBar"))->property("to").toDouble(), 1.0);
    }

    // While the archive goes, a line under the step says how much of it has gone, in the
    // window's language, and the bar moves with it; the step text stays as it is.
    void uploadShowsTheBytesSent_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::newRow("en") << "en"
                            << "1.0MB of 4.0MB";
        QTest::newRow("fr") << "fr"
                            << "1.0MB sur 4.0MB";
    }
    void uploadShowsTheBytesSent()
    {
        QFETCH(QString, language);
        QFETCH(QString, line);
        ui_test::settings().setLanguage(language);
        Window w;
        openSyncPage(w);
        QTRY_COMPARE(w.locale().languageCode(), language);
        // Without the delay the upload could be over before the checks below have seen the page in
        // that step.
        cloud.slowObjectRequests(1500);
        w.click(QStringLiteral("startSyncButton"));
        QTRY_VERIFY_WITH_TIMEOUT(syncService().step() == SyncService::Step::Uploading, 20000);
        QVERIFY(!ui_test::shown(w.item(QStringLiteral("syncProgressBytes"))));
        // The progress signal is raised by hand, so the numbers are known: 1 << 20 of 4 << 20
        // bytes reads as 1.0MB of 4.0MB, and with a quarter of the archive gone the bar has moved
        // from 90% to 92%.
        Q_EMIT AppService::instance().cloud().uploadProgress(1 << 20, 0, 4 << 20);
        QTRY_VERIFY(ui_test::shown(w.item(QStringLiteral("syncProgressBytes"))));
        QCOMPARE(w.text(QStringLiteral("syncProgressBytes")), line);
        QCOMPARE(w.text(QStringLiteral("syncProgressPercent")), QStringLiteral("92%"));
        // The French row expects the English step text too; just the line with the bytes follows
        // the language.
        QCOMPARE(w.text(QStringLiteral("syncProgressStep")), QStringLiteral("Uploading to cloud..."));
        // The real upload still has to finish. Waiting for it here shows that the signal raised by
        // hand did not disturb the run.
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Success, 30000);
        ui_test::settings().setLanguage(QStringLiteral("en"));
    }

    void stepTextsStayEnglishInFrench()
    {
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        Window w;
        openSyncPage(w);
        QTRY_COMPARE(w.locale().languageCode(), QStringLiteral("fr"));
        const QList<Seen> seen = runAndWatch(w, [&] { w.click(QStringLiteral("startSyncButton")); });
        QStringList steps;
        QStringList statuses;
        for (const Seen &now : seen) {
            // The step is read while the card shows and has a text; outside a run there is no step
            // to compare.
            if (now.progressCard && !now.step.isEmpty() && (steps.isEmpty() || steps.last() != now.step))
                steps << now.step;
            if (statuses.isEmpty() || statuses.last() != now.status)
                statuses << now.status;
        }
        QVERIFY(steps.contains(QStringLiteral("Testing cloud connection...")));
        QVERIFY(steps.contains(QStringLiteral("Uploading to cloud...")));
        // Unlike the steps, the status words and the closing message are translated.
        QCOMPARE(statuses,
                 (QStringList{QStringLiteral("En cours"), QStringLiteral("Succès"), QStringLiteral("Prêt")}));
        QCOMPARE(w.messageTexts(), QStringList{QStringLiteral("Synchronisation terminée avec succès !")});
        ui_test::settings().setLanguage(QStringLiteral("en"));
    }

    void stopEndsTheRunAndSaysSo()
    {
        Window w;
        openSyncPage(w);
        // Earlier tests may have left results in the store, so the values are noted here and
        // compared afterwards instead of being expected empty.
        const bool succeededBefore = ui_test::settings().lastSyncSuccess();
        const auto syncedBefore = ui_test::settings().lastSyncTime();
        cloud.slowObjectRequests(500);
        // Both clicks are made inside the start function, when the watcher is already connected,
        // so the list holds the whole way from Running back to Ready. Neither Success nor Failed
        // may come between them.
        const QList<Seen> seen = runAndWatch(w, [&] {
            w.click(QStringLiteral("startSyncButton"));
            QVERIFY(w.item(QStringLiteral("stopSyncButton"))->isEnabled());
            w.click(QStringLiteral("stopSyncButton"));
        });
        QStringList statuses;
        for (const Seen &now : seen)
            if (statuses.isEmpty() || statuses.last() != now.status)
                statuses << now.status;
        QCOMPARE(statuses, (QStringList{QStringLiteral("Running"), QStringLiteral("Ready")}));
        QTRY_COMPARE(w.messageTexts(),
                     QStringList{QStringLiteral("Sync stopped. The cloud copy was left as it was.")});
        QCOMPARE(w.messageBars().first()->property("kind").toInt(), 2);
        QVERIFY(w.item(QStringLiteral("startSyncButton"))->isEnabled());
        QVERIFY(!w.item(QStringLiteral("stopSyncButton"))->isEnabled());
        QCOMPARE(ui_test::settings().lastSyncSuccess(), succeededBefore);
        QCOMPARE(ui_test::settings().lastSyncTime(), syncedBefore);
    }

    void aRunFailedAtTheCloudKeepsStartDisabled()
    {
        Window w;
        openSyncPage(w);
        // The cloud goes down after the page has seen it connected. Any earlier and Start would be
        // disabled, so the click could not begin the run that has to fail.
        cloud.stop();
        const QList<Seen> seen = runAndWatch(w, [&] { w.click(QStringLiteral("startSyncButton")); });
        QStringList statuses;
        for (const Seen &now : seen) {
            if (statuses.isEmpty() || statuses.last() != now.status)
                statuses << now.status;
            if (now.status == QLatin1String("Failed"))
                QCOMPARE(now.statusColor, QColor(0xE8, 0x11, 0x23));
        }
        QCOMPARE(statuses,
                 (QStringList{QStringLiteral("Running"), QStringLiteral("Failed"), QStringLiteral("Ready")}));
        QCOMPARE(w.messageTexts(), QStringList{QStringLiteral("Sync failed!")});
        // The cloud service's own flag is down now, whatever the header still says.
        QVERIFY(!w.item(QStringLiteral("startSyncButton"))->isEnabled());
        QCOMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: Connected"));
        // The red left with the word Failed: Ready is drawn in the light theme's neutral grey
        // again.
        QCOMPARE(w.item(QStringLiteral("syncStatusWord"))->property("color").value<QColor>(),
                 QColor(0x32, 0x31, 0x30));
    }

    // "Recent syncs" shows the last five runs of the history, newest first, whoever made them
    // (korvane-sync's runs are read when the page opens), in the window's language; a run from
    // the page goes on top as it ends.
    void recentSyncsShowTheLastFiveRuns_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("English")
            << QStringLiteral("en")
            << QStringList{
                   u"Failed | 2026-12-30 08:00:00 · Automatic · 4.2 s | Upload failed: "
                   u"StorageException(message: Bucket not found, statusCode: 404, error: "
                   u"not_found)"_s,
                   u"Phone's copy kept | 2026-12-29 08:00:00 · From the window · 1.5 s · "
                   u"12 rows"_s,
                   u"Stopped | 2026-12-28 08:00:00 · From the window · 0.8 s"_s,
                   u"Succeeded | 2026-12-27 08:00:00 · Command line · 2 min 5 s · 1.2MB · "
                   u"25,000 rows"_s,
                   u"Failed | 2026-12-26 08:00:00 · Command line · 0.0 s | Database not "
                   u"found"_s,
               };
        // The group separator in the French 25 000 is asked of QLocale, as it depends on Qt's
        // locale data. Durations take the decimal comma, while the archive size keeps its point,
        // and a failure's reason stays as it was recorded.
        QTest::newRow("French")
            << QStringLiteral("fr")
            << QStringList{
                   u"Échec | 2026-12-30 08:00:00 · Automatique · 4,2 s | Upload failed: "
                   u"StorageException(message: Bucket not found, statusCode: 404, error: "
                   u"not_found)"_s,
                   u"Copie du téléphone gardée | 2026-12-29 08:00:00 · Depuis la fenêtre · "
                   u"1,5 s · 12 lignes"_s,
                   u"Arrêtée | 2026-12-28 08:00:00 · Depuis la fenêtre · 0,8 s"_s,
                   QString(u"Réussie | 2026-12-27 08:00:00 · Ligne de commande · 2 min 5 s · 1.2MB · "_s +
                           QLocale(u"fr"_s).toString(qint64(25000)) + u" lignes"_s),
                   u"Échec | 2026-12-26 08:00:00 · Ligne de commande · 0,0 s | Database not "
                   u"found"_s,
               };
    }
    void recentSyncsShowTheLastFiveRuns()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, rows);
        RunHistory &history = AppService::instance().history();
        // Builds one record, dated 08:00 on the given day. A size of 0 or a missing total leaves
        // that part out of the row's text, but a duration of 0 is shown as 0.0 s. In the list
        // below, 125'000 ms becomes 2 min 5 s, and 1'258'291 bytes divided by 1'048'576 becomes
        // 1.2MB.
        const auto run = [](int day, RunRecord::Trigger trigger, RunRecord::Result result, qint64 ms,
                            qint64 size, std::optional<qint64> total, const QString &reason = {}) {
            RunRecord record;
            record.start = QDateTime(QDate(2026, 12, day), QTime(8, 0));
            record.trigger = trigger;
            record.result = result;
            record.durationMs = ms;
            record.archiveSize = size;
            record.reason = reason;
            if (total)
                record.rows = RowCounts{{{QStringLiteral("items"), *total}}};
            return record;
        };
        using T = RunRecord::Trigger;
        using R = RunRecord::Result;
        // As korvane-sync leaves the file: newest first, one more than the page shows.
        const QList<RunRecord> runs = {
            run(30, T::Automatic, R::Failed, 4200, 0, std::nullopt,
                u"Upload failed: StorageException(message: Bucket not found, statusCode: 404, error: not_found)"_s),
            run(29, T::Window, R::Declined, 1500, 0, 12),
            run(28, T::Window, R::Stopped, 800, 0, std::nullopt),
            run(27, T::CommandLine, R::Succeeded, 125'000, 1'258'291, 25'000),
            run(26, T::CommandLine, R::Failed, 0, 0, std::nullopt, u"Database not found"_s),
            run(25, T::CommandLine, R::Succeeded, 900, 1000, 10),
        };
        // The file is replaced behind the running service's back, as another program would do it,
        // and has to be complete and closed before the page opens and reads it.
        QFile file(history.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(RunHistory::toJson(runs));
        file.close();

        ui_test::settings().setLanguage(language);
        Window w;
        openSyncPage(w);
        QTRY_COMPARE(w.locale().languageCode(), language);
        QTRY_COMPARE(recentRows(w), rows);
        QVERIFY(!w.item(QStringLiteral("recentSyncsEmpty"))->isVisible());

        const QList<Seen> seen = runAndWatch(w, [&] { w.click(QStringLiteral("startSyncButton")); });
        QVERIFY(!seen.isEmpty());
        QTRY_COMPARE(recentRows(w).size(), 5);
        const QStringList after = recentRows(w);
        // Time, duration and size of a real run differ from one run to the next, so the new row is
        // checked by its result and its trigger alone.
        QVERIFY2(after.constFirst().startsWith(language == u"en" ? u"Succeeded | "_s : u"Réussie | "_s),
                 qPrintable(after.constFirst()));
        QVERIFY(
            after.constFirst().contains(language == u"en" ? u"From the window"_s : u"Depuis la fenêtre"_s));
        // The new run takes the top place, the runs of 30 to 27 December move down by one, and the
        // run of 26 December drops off the page.
        QCOMPARE(after.mid(1), rows.mid(0, 4));
        ui_test::settings().setLanguage(QStringLiteral("en"));
    }

    void noRunsYetSaysSo()
    {
        // The other tests leave runs in this file. It has to go before the page opens, which is
        // when the history is read.
        QFile::remove(AppService::instance().history().filePath());
        Window w;
        openSyncPage(w);
        QTRY_VERIFY(w.item(QStringLiteral("recentSyncsEmpty"))->isVisible());
        QCOMPARE(w.text(QStringLiteral("recentSyncsEmpty")), QStringLiteral("No syncs yet"));
        QVERIFY(recentRows(w).isEmpty());
    }

    void leavingDuringARunAndComingBackShowsItAtOnce()
    {
        Window w;
        openSyncPage(w);
        // The run must still be going after two page changes, which a quick cloud would not
        // ensure.
        cloud.slowObjectRequests(1500);
        w.click(QStringLiteral("startSyncButton"));
        w.navigate(QStringLiteral("logs"), QStringLiteral("logsPage"));
        QCOMPARE(syncService().status(), SyncService::SyncStatus::Running);
        {
            // The page that was left is destroyed, so this one is new and has missed the run's
            // earlier notifications. It must take its state from the service when it is built,
            // which is why the checks below do not wait.
            w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
            QCOMPARE(w.text(QStringLiteral("syncStatusWord")), QStringLiteral("Running"));
            QVERIFY(w.item(QStringLiteral("syncProgressCard"))->isVisible());
            // The percentage is cut, not rounded: a progress of 0.925 shows as 92%.
            QCOMPARE(w.text(QStringLiteral("syncProgressPercent")),
                     QStringLiteral("%1%").arg(int(syncService().progress() * 100)));
            QVERIFY(!w.item(QStringLiteral("startSyncButton"))->isEnabled());
        }
        // The run's end reached every page before its return to idle.
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Idle, 60000);
        // The page that started the run is gone: no message.
        QVERIFY2(w.messageBars().isEmpty(), qPrintable(w.messageTexts().join(QLatin1Char('|'))));
    }
};

KORVANE_TEST_MAIN_WITH(QGuiApplication, TestSyncPage)
#include "tst_sync_page.moc"
