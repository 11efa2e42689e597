// The window frame: start state, navigation, languages, themes, message bars, indicators,
// the French text set and a load of every QML file of the module.

#include "support/test_environment.h"
#include "sync/sync_service.h"
#include "ui_colours.h"
#include "ui_harness.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <cmath>
#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;

using ui_test::Window;

namespace {

// Calls SnackbarHelper.<function>(message) the way a page does.
QObject *showMessage(Window &w, const char *function, const QString &message)
{
    // The small QML object is compiled in the window's own engine, so it reaches the same
    // SnackbarHelper singleton as the pages do. Its function name is put in at %1. If the text
    // does not compile, a warning says why and the result is null.
    QQmlComponent caller(w.engine.get());
    caller.setData(QStringLiteral("import QtQuick\nimport Korvane\nQtObject {\n"
                                  "    property var bar\n"
                                  "    function call(m) { bar = SnackbarHelper.%1(m) }\n}")
                       .arg(QLatin1String(function))
                       .toUtf8(),
                   QUrl(QStringLiteral("qrc:/tests/Caller.qml")));
    std::unique_ptr<QObject> object(caller.create());
    if (!object) {
        qWarning() << caller.errorString();
        return nullptr;
    }
    // The bar is kept in a property because that is an easy way to hand it back to C++. The caller
    // object is deleted on return, while the bar stays and follows its own schedule.
    QMetaObject::invokeMethod(object.get(), "call", Q_ARG(QVariant, message));
    return object->property("bar").value<QObject *>();
}

// Reads the labels by name in a fixed order, so a comparison checks their texts and not their
// places in the pane.
QStringList navigationLabels(const Window &w)
{
    QStringList labels;
    for (const char *name : {"nav_dashboard", "nav_sync", "nav_settings", "nav_logs", "nav_about"})
        labels << w.text(QLatin1String(name));
    return labels;
}

// sync() writes the emptied store out at once, so that the next reader does not find settings of
// the test before.
void resetStore()
{
    QSettings store;
    store.clear();
    store.sync();
}

// The window's DesktopTheme singleton, as the pages see it.
std::unique_ptr<QObject> themeHolder(const Window &w)
{
    // A QML singleton has no C++ accessor here, so a small object carries it in a property. The
    // object returned is just the carrier: callers read its "theme" property, and must check for
    // null, which is what a compile error gives after the warning.
    QQmlComponent component(w.engine.get());
    component.setData("import QtQml\nimport Korvane\nQtObject { property QtObject theme: DesktopTheme }",
                      QUrl(QStringLiteral("qrc:/tests/Theme.qml")));
    std::unique_ptr<QObject> holder(component.create());
    if (!holder)
        qWarning() << component.errorString();
    return holder;
}

} // namespace

// Each test starts from an emptied settings store and builds its own Window. The window takes the
// stored theme and language over when it reconciles, so a test that switches either one live sets
// both the window's object and the store, and the two agree at any later reconciliation.
class TestUiFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // These tests run without a cloud: the registry points where nothing answers.
    void initTestCase() { ui_test::startRegistry(); }

    void init() { resetStore(); }

    void freshStartIsLightEnglishOnTheDashboard()
    {
        Window w;
        QVERIFY(w.ready());
        // With an empty store nothing differs from the defaults, and one reconciliation settles
        // the window. Tests that store another language or the dark theme wait for two.
        QVERIFY(w.waitForReconciliations(1));

        QCOMPARE(w.window->title(), QStringLiteral("Korvane Cloud Sync"));
        QCOMPARE(w.window->minimumSize(), QSize(800, 600));
        QCOMPARE(w.pageName(), QStringLiteral("dashboardPage"));
        QCOMPARE(w.text(QStringLiteral("pageTitle")), QStringLiteral("Dashboard"));
        QCOMPARE(navigationLabels(w),
                 (QStringList{QStringLiteral("Dashboard"), QStringLiteral("Synchronization"),
                              QStringLiteral("Settings"), QStringLiteral("Logs"), QStringLiteral("About")}));
        QCOMPARE(w.text(QStringLiteral("headerTitle")), QStringLiteral("Korvane Cloud Sync"));
        QCOMPARE(w.item(QStringLiteral("headerBar"))->height(), 50.0);
        // The cloud indicator is red until a connection attempt succeeds.
        QCOMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: Not Connected"));
        QCOMPARE(w.item(QStringLiteral("cloudIndicatorDot"))->property("color").value<QColor>(),
                 QColor(0xE8, 0x11, 0x23));
        QCOMPARE(w.text(QStringLiteral("themeIndicatorText")), QStringLiteral("Light"));
        QCOMPARE(w.text(QStringLiteral("languageIndicatorText")), QStringLiteral("EN"));
        QCOMPARE(w.theme().isDarkMode(), false);
        QCOMPARE(w.window->color(), QColor(Qt::white));

        // The selected item is drawn in the light accent and reports itself selected.
        QQuickItem *dashboard = w.item(QStringLiteral("nav_dashboard"));
        QCOMPARE(dashboard->property("selected").toBool(), true);
        QCOMPARE(w.item(QStringLiteral("nav_sync"))->property("selected").toBool(), false);
        // The accessible state is checked beside the item's property, since a screen reader sees
        // the former and not the latter.
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(dashboard);
        QVERIFY(item);
        QVERIFY(item->state().selected);
        QCOMPARE(item->text(QAccessible::Name), QStringLiteral("Dashboard"));
        // The labels come in the order of the pane, so index 0 is the Dashboard, selected at the
        // start, and index 1 an unselected item to compare it with.
        const QList<QObject *> labels = w.findAll(QStringLiteral("navigationLabel"));
        QCOMPARE(labels.size(), 5);
        QCOMPARE(labels[0]->property("color").value<QColor>(), QColor(0x00, 0x22, 0xC0));
        QCOMPARE(labels[0]->property("font").value<QFont>().weight(), QFont::Medium);
        QCOMPARE(labels[1]->property("font").value<QFont>().weight(), QFont::Normal);
    }

    // No inventory database and no cloud: the window still opens and says so.
    void withoutDatabaseOrCloudEverythingSaysNotConnected()
    {
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        // Leaves time for the connection attempt to end, so that the texts below are those that
        // stay and not just those of the first moment.
        QTest::qWait(200);
        QCOMPARE(w.text(QStringLiteral("databaseCardState")), QStringLiteral("Not Connected"));
        QCOMPARE(w.item(QStringLiteral("databaseCardState"))->property("color").value<QColor>(),
                 QColor(0xE8, 0x11, 0x23));
        QVERIFY(!w.item(QStringLiteral("databaseCardDetails"))->isVisible());
        QCOMPARE(w.text(QStringLiteral("cloudCardState")), QStringLiteral("Not Connected"));
        QVERIFY(!w.item(QStringLiteral("cloudCardDetails"))->isVisible());
        // The banner is judged by its height: it has to take up room on the page, not merely
        // exist.
        QVERIFY(w.item(QStringLiteral("cloudUnavailableBanner"))->height() > 0);
        QCOMPARE(w.text(QStringLiteral("cloudUnavailableText")),
                 QStringLiteral("Cloud unavailable. Please check your connection."));
        QVERIFY(!w.item(QStringLiteral("syncButton"))->isEnabled());
        QCOMPARE(w.text(QStringLiteral("syncButton")), QStringLiteral("Synchronize Now"));
        QVERIFY(w.item(QStringLiteral("lastSyncEmpty"))->isVisible());
        QCOMPARE(w.text(QStringLiteral("lastSyncEmpty")), QStringLiteral("No synchronization performed yet"));
        QVERIFY(!w.item(QStringLiteral("lastSyncDate"))->isVisible());

        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        QVERIFY(!w.item(QStringLiteral("startSyncButton"))->isEnabled());
        QVERIFY(!w.item(QStringLiteral("stopSyncButton"))->isEnabled());
        QVERIFY(!w.item(QStringLiteral("syncProgressCard"))->isVisible());
        QCOMPARE(w.text(QStringLiteral("syncStatusWord")), QStringLiteral("Ready"));
        QCOMPARE(w.text(QStringLiteral("autoSyncLine")), QStringLiteral("Auto-sync: Disabled"));
        QCOMPARE(w.text(QStringLiteral("encryptionLine")), QStringLiteral("Encryption: Enabled"));
        // There is one mark for each of the eleven tables named below. Without a database they
        // must all show the same red glyph, so none may claim a table that was not found.
        const QList<QObject *> marks = w.findAll(QStringLiteral("tableMark"));
        QCOMPARE(marks.size(), 11);
        for (QObject *mark : marks) {
            QCOMPARE(mark->property("glyph").toString(), QString(QChar(0xE711)));
            QCOMPARE(mark->property("color").value<QColor>(), QColor(0xE8, 0x11, 0x23));
        }
        QStringList tables;
        for (QObject *name : w.findAll(QStringLiteral("tableName")))
            tables << name->property("text").toString();
        // The comparison covers the order of the tables too, not just their names.
        QCOMPARE(tables,
                 (QStringList{QStringLiteral("shops"), QStringLiteral("users"), QStringLiteral("operations"),
                              QStringLiteral("transports"), QStringLiteral("items"),
                              QStringLiteral("operation_items"), QStringLiteral("partners"),
                              QStringLiteral("action_logs"), QStringLiteral("inventory_reports"),
                              QStringLiteral("inventory_items"), QStringLiteral("items_categories")}));
    }

    void syncStatusLinesFollowTheStore()
    {
        // Stored before the window is built, so the page must read these values itself when it
        // opens; no change signal will tell it.
        ui_test::settings().setAutoSync(true);
        ui_test::settings().setEncryptionEnabled(false);
        Window w;
        QVERIFY(w.ready());
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        // No interval stored: the default of 6 hours.
        QCOMPARE(w.text(QStringLiteral("autoSyncLine")), QStringLiteral("Auto-sync: Enabled (6h)"));
        QCOMPARE(w.text(QStringLiteral("encryptionLine")), QStringLiteral("Encryption: Disabled"));
        // The first call changes the texts of the window, the second the stored choice. The page
        // must then translate its lines in place, without being opened again.
        w.locale().setLocale(QStringLiteral("fr"));
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        QCOMPARE(w.text(QStringLiteral("autoSyncLine")),
                 QStringLiteral("Synchronisation automatique: Activé (6h)"));
        QCOMPARE(w.text(QStringLiteral("encryptionLine")), QStringLiteral("Chiffrement: Désactivé"));
        QCOMPARE(w.text(QStringLiteral("syncStatusWord")), QStringLiteral("Prêt"));

        // Written while the page is shown (by another page, the scheduler, korvane-sync once
        // reloaded): the lines follow at once.
        ui_test::settings().setSyncInterval(12);
        ui_test::settings().setEncryptionEnabled(true);
        QCOMPARE(w.text(QStringLiteral("autoSyncLine")),
                 QStringLiteral("Synchronisation automatique: Activé (12h)"));
        QCOMPARE(w.text(QStringLiteral("encryptionLine")), QStringLiteral("Chiffrement: Activé"));
    }

    void stopWhileIdleSaysNothing()
    {
        Window w;
        QVERIFY(w.ready());
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        // The button is disabled while idle; its action, reached anyway, has no run to stop.
        QVERIFY(QMetaObject::invokeMethod(w.page(), "_stopSync"));
        // A message would come a little later, if at all, so its absence means something after a
        // wait and not before.
        QTest::qWait(300);
        QCOMPARE(w.messageTexts(), QStringList());
        QCOMPARE(AppService::instance().sync().status(), SyncService::SyncStatus::Idle);
    }

    // A failure that ends start-up reaches the user in a window of its own, and the process
    // then ends with a non-zero status.
    void startupFailureIsShownAndEndsNonZero()
    {
        ui_test::startRegistry(); // the style
        QString shownText;
        bool sawWindow = false;
        // reportStartupFailure() does not return while its window is open, so the inspection is
        // queued beforehand and runs inside the event loop that the call starts. Its findings come
        // back through the two captured variables, which are compared once the call has returned.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::topLevelWindows().isEmpty(), 5000);
            // Not each top-level window is a Qt Quick one, and one that is may still be hidden, so
            // both kinds are passed over.
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                auto *quick = qobject_cast<QQuickWindow *>(window);
                if (!quick || !quick->isVisible())
                    continue;
                sawWindow = true;
                QSet<QObject *> seen;
                // Gathers the text of each item derived from QQuickText, the C++ class behind
                // QML's Text, so the test does not depend on object names inside the failure
                // window. The set keeps the walk from visiting an object twice.
                ui_test::collect(
                    quick->contentItem(),
                    [&](QObject *object) {
                        if (object->inherits("QQuickText"))
                            shownText += object->property("text").toString() + QLatin1Char('\n');
                    },
                    seen);
                window->close();
            }
            // Queued and not called directly, so that the closing of the window is dealt with
            // first. It also ends the loop if closing alone does not.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        });
        const int status = WindowSetup::reportStartupFailure(
            *qGuiApp, QStringLiteral("The settings store cannot be opened"));
        // This becomes the exit status of the process, so it must differ from 0 even though the
        // window itself was closed in the normal way.
        QCOMPARE(status, 1);
        QVERIFY(sawWindow);
        QVERIFY2(shownText.contains(QStringLiteral("The settings store cannot be opened")),
                 qPrintable(shownText));
        QVERIFY(shownText.contains(QStringLiteral("Korvane Cloud Sync could not start.")));
    }

    // Ctrl+C, a kill or a closed terminal ends the window's program after its clean-up, with
    // 128 + the signal, rather than cutting it off where it stands.
    void terminationSignalEndsTheProgramCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void terminationSignalEndsTheProgramCleanly()
    {
        QFETCH(int, signal);
        QProcess program;
        // Standard error is merged into standard output, so the awaited line is found whichever of
        // the two it is written to.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(KORVANE_WINDOW_BINARY), {QStringLiteral("--test")});
        QVERIFY(program.waitForStarted());
        // readAll() empties the buffer, and the line can arrive in pieces over several tries, so
        // the pieces are added up and the whole is searched each time.
        QString output;
        // Logged once the program listens for the signals.
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += QString::fromUtf8(program.readAll())).contains(QStringLiteral("Started with --test")),
            60'000);
        // A signal sent before the program listens would end it by the default action, which
        // QProcess reports as a crash. That is why the line above is awaited first.
        QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(30'000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // On Linux SIGINT is 2, SIGTERM 15 and SIGHUP 1, so the codes are 130, 143 and 129, the
        // same that a shell reports for a program killed by them. The normal exit checked above
        // tells a clean end from such a kill.
        QCOMPARE(program.exitCode(), 128 + signal);
    }

    // korvane-cloud-sync --check-pages, an installation's self-test: every page drawn and the
    // file dialog opened, in order; a QML module that does not load makes it fail with status 1
    // (and return, rather than wait on a failure window no one will close).
    void checkPagesGoesThroughTheWindow_data()
    {
        // An empty module stands for the complete installation. Otherwise module is the folder
        // below the import path, type the QML type taken out of it, and failure the words that the
        // output must contain.
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("failure");
        QTest::newRow("complete") << QString() << QString() << QString();
        // The window's own import: the window cannot be built.
        QTest::newRow("QtQuick.Dialogs") << u"QtQuick/Dialogs"_s << u"FileDialog"_s << u"could not start"_s;
        // Imported by Qt's file dialog: the dialog cannot open.
        QTest::newRow("Qt.labs.folderlistmodel")
            << u"Qt/labs/folderlistmodel"_s << u"FolderListModel"_s << u"did not load"_s;
    }

    void checkPagesGoesThroughTheWindow()
    {
        QFETCH(QString, module);
        QFETCH(QString, type);
        QFETCH(QString, failure);
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        // Holds the broken module. The program reads from it while it runs, so it has to live
        // until waitForFinished() has returned.
        QTemporaryDir imports;
        QVERIFY(imports.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt 6.4's own file dialog leaves the textures of its icons behind at exit (only when it
        // has been opened); the leak is Qt's, and leak checks of the program's code are elsewhere.
        environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        if (!module.isEmpty()) {
            // Found before Qt's own copy: the module with the file of one of its types missing.
            QVERIFY(QDir(imports.path()).mkpath(module));
            QFile qmldir(imports.filePath(module + u"/qmldir"_s));
            QVERIFY(qmldir.open(QIODevice::WriteOnly));
            // For QtQuick/Dialogs this writes "module QtQuick.Dialogs" and "FileDialog 6.0
            // Missing.qml". The module is found and declares the type, but the type's file does
            // not exist, so the import works and the use of the type fails.
            qmldir.write(QStringLiteral("module %1\n%2 6.0 Missing.qml\n")
                             .arg(QString(module).replace(u'/', u'.'), type)
                             .toUtf8());
            qmldir.close();
            environment.insert(u"QML_IMPORT_PATH"_s, imports.path());
        }
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KORVANE_WINDOW_BINARY), {u"--check-pages"_s});
        // The long limit is for a slow machine that draws every page. In the failing rows it also
        // catches a program that stays open on its failure window.
        QVERIFY(program.waitForFinished(240'000));
        const QString output = QString::fromUtf8(program.readAll());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(output));
        if (!module.isEmpty()) {
            QVERIFY2(program.exitCode() == 1, qPrintable(output));
            // The name of the type ties the failure to the module broken here, so that another
            // error ending in status 1 does not pass for it.
            QVERIFY2(output.contains(type + u" unavailable"_s), qPrintable(output));
            QVERIFY2(output.contains(failure), qPrintable(output));
            QVERIFY2(!output.contains(u"check-pages: passed"_s), qPrintable(output));
            return;
        }
        QVERIFY2(program.exitCode() == 0, qPrintable(output));
        const QStringList expected = {u"dashboardPage loaded"_s, u"syncPage loaded"_s,
                                      u"settingsPage loaded"_s,  u"databaseFileDialog opened"_s,
                                      u"logsPage loaded"_s,      u"aboutPage loaded"_s,
                                      u"check-pages: passed"_s};
        // Each search begins where the last line was found. The expected lines must therefore come
        // in this order, but other output may stand between them.
        qsizetype at = 0;
        for (const QString &line : expected) {
            at = output.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(line + u" missing or out of order in:\n"_s + output));
        }
    }

    void windowOptionsReturnToNormalAndCentre_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("maximised") << int(Qt::WindowMaximized);
        QTest::newRow("minimised") << int(Qt::WindowMinimized);
        QTest::newRow("full screen") << int(Qt::WindowFullScreen);
    }
    void windowOptionsReturnToNormalAndCentre()
    {
        QFETCH(int, state);
        Window w;
        QVERIFY(w.ready());
        w.window->setWindowStates(Qt::WindowStates(state));
        // Called on a window that is already in the odd state, as one restored by the desktop
        // would be. State and size are compared right after the call.
        WindowSetup::applyWindowOptions(*w.window);
        QCOMPARE(w.window->windowStates(), Qt::WindowStates(Qt::WindowNoState));
        QCOMPARE(w.window->size(), QSize(1100, 680));
        // Centred on the screen's free area (the platform may shift it by its frame).
        const QPoint offset =
            w.window->geometry().center() - w.window->screen()->availableGeometry().center();
        QVERIFY2(qAbs(offset.x()) <= 4 && qAbs(offset.y()) <= 4,
                 qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
    }

    void onlyTheSelectedPageExists_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::newRow("sync") << "sync"
                              << "syncPage"
                              << "Synchronization";
        QTest::newRow("settings") << "settings"
                                  << "settingsPage"
                                  << "Settings";
        QTest::newRow("logs") << "logs"
                              << "logsPage"
                              << "Logs";
        QTest::newRow("about") << "about"
                               << "aboutPage"
                               << "About";
    }
    void onlyTheSelectedPageExists()
    {
        QFETCH(QString, item);
        QFETCH(QString, page);
        QFETCH(QString, title);
        Window w;
        QVERIFY(w.ready());
        // A QPointer becomes null when its object is deleted. It therefore proves that the old
        // page is gone, where a plain search could not tell a deleted page from a hidden one.
        QPointer<QQuickItem> dashboard = w.page();
        w.navigate(item, page);
        // The old page may be deleted a moment after the new one has appeared, so its end is
        // waited for before the pages are counted.
        QTRY_VERIFY(dashboard.isNull());
        QCOMPARE(w.text(QStringLiteral("pageTitle")), title);
        const QStringList pages = {QStringLiteral("dashboardPage"), QStringLiteral("syncPage"),
                                   QStringLiteral("settingsPage"), QStringLiteral("logsPage"),
                                   QStringLiteral("aboutPage")};
        // Counting all five names at once catches a page left behind as well as one built twice.
        int existing = 0;
        for (const QString &name : pages)
            existing += w.findAll(name).size();
        QCOMPARE(existing, 1);
        QVERIFY(w.item(QStringLiteral("nav_") + item)->property("selected").toBool());
        QVERIFY(!w.item(QStringLiteral("nav_dashboard"))->property("selected").toBool());

        // Coming back builds the Dashboard afresh.
        w.navigate(QStringLiteral("dashboard"), QStringLiteral("dashboardPage"));
        // The first Dashboard was deleted above, so this is a new object, and it must not carry
        // over a sync in progress.
        QVERIFY(w.page() != nullptr);
        QCOMPARE(w.page()->property("_isSyncing").toBool(), false);
    }

    void selectingTheSelectedItemKeepsThePage()
    {
        Window w;
        QVERIFY(w.ready());
        QPointer<QQuickItem> dashboard = w.page();
        w.click(QStringLiteral("nav_dashboard"));
        QTest::qWait(100);
        // Comparing the objects shows that the page was not rebuilt. If it had been deleted, the
        // QPointer would be null and differ from the new page.
        QCOMPARE(w.page(), dashboard.data());
    }

    void languageSwitchesTheWholeWindowBothWays()
    {
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));

        // Both are set, the shown language and the stored one, as a user's choice in the window
        // has to change both. The texts are compared without a wait, since bindings follow the
        // change at once.
        w.locale().setLocale(QStringLiteral("fr"));
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        QCOMPARE(navigationLabels(w),
                 (QStringList{QStringLiteral("Tableau de bord"), QStringLiteral("Synchronisation"),
                              QStringLiteral("Paramètres"), QStringLiteral("Journaux"),
                              QStringLiteral("À propos")}));
        QCOMPARE(w.text(QStringLiteral("pageTitle")), QStringLiteral("Synchronisation"));
        QCOMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: Non connecté"));
        QCOMPARE(w.text(QStringLiteral("themeIndicatorText")), QStringLiteral("Clair"));
        QCOMPARE(w.text(QStringLiteral("languageIndicatorText")), QStringLiteral("FR"));
        QCOMPARE(w.text(QStringLiteral("headerTitle")), QStringLiteral("Korvane Cloud Sync"));
        QCOMPARE(w.text(QStringLiteral("startSyncButton")), QStringLiteral("Démarrer la synchronisation"));
        // The page stays where it was: a language change is not a navigation.
        QCOMPARE(w.pageName(), QStringLiteral("syncPage"));

        // Going back is checked too: a text that was set once and not bound would stay French
        // here.
        w.locale().setLocale(QStringLiteral("en"));
        ui_test::settings().setLanguage(QStringLiteral("en"));
        QCOMPARE(navigationLabels(w).first(), QStringLiteral("Dashboard"));
        QCOMPARE(w.text(QStringLiteral("pageTitle")), QStringLiteral("Synchronization"));
        QCOMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: Not Connected"));
        QCOMPARE(w.text(QStringLiteral("languageIndicatorText")), QStringLiteral("EN"));
        QCOMPARE(w.text(QStringLiteral("startSyncButton")), QStringLiteral("Start Sync"));
    }

    void themeSwitchUsesTheDarkAccentAndBackground()
    {
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        w.theme().setTheme(true);
        ui_test::settings().setDarkTheme(true);
        QCOMPARE(w.text(QStringLiteral("themeIndicatorText")), QStringLiteral("Dark"));
        // The selected label in the dark accent's hue (lightened until readable, see the contrast test).
        const QList<QObject *> labels = w.findAll(QStringLiteral("navigationLabel"));
        const QColor selected = labels[0]->property("color").value<QColor>();
        // The hue runs from 0 to 1 around the colour circle, and lightening a colour leaves it
        // nearly as it was, so a difference below 0.01 means the same accent. The next check
        // allows the shade to be lighter than the accent but not darker.
        QVERIFY(qAbs(selected.hsvHueF() - QColor(0xCE, 0x5D, 0x00).hsvHueF()) < 0.01);
        QVERIFY(selected.lightnessF() >= QColor(0xCE, 0x5D, 0x00).lightnessF());
        QCOMPARE(w.window->color(), QColor(Qt::black));
        // The switch re-checks the cloud after the next frame.
        QVERIFY(w.waitForReconciliations(2));
        QCOMPARE(w.theme().isDarkMode(), true);
    }

    void storedChoicesApplyFromTheSecondFrame()
    {
        ui_test::settings().setDarkTheme(true);
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        // The window is built but not shown, so both handlers below are connected before the first
        // frame and cannot miss it.
        Window w(false);
        QVERIFY(w.window);

        // The first frame is drawn light and English; only then is the store applied.
        int framesAtFirstReconciliation = -1;
        // Counts the frames put on screen. At the first of them the handler notes whether theme
        // and language still have their defaults; at the first reconciliation the other handler
        // notes how many frames there have been.
        int frames = 0;
        bool firstFrameLight = false;
        QObject::connect(w.window, &QQuickWindow::frameSwapped, w.window, [&] {
            if (++frames == 1)
                firstFrameLight = !w.theme().isDarkMode() && w.locale().languageCode() == QLatin1String("en");
        });
        // Starts at -1 and is set once, so later reconciliations do not overwrite the number of
        // the first.
        QObject::connect(&w.session(), &UiSession::reconciled, w.window, [&] {
            if (framesAtFirstReconciliation < 0)
                framesAtFirstReconciliation = frames;
        });
        w.show();
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(2));
        // Two reconciliations have been seen; the wait gives a third the chance to show itself
        // before the count is compared.
        QTest::qWait(500);
        // Two builds, so two reconciliations and two cloud connection attempts.
        QCOMPARE(w.session().reconciliationCount(), 2);
        QCOMPARE(w.theme().isDarkMode(), true);
        QCOMPARE(w.text(QStringLiteral("languageIndicatorText")), QStringLiteral("FR"));
        QCOMPARE(w.text(QStringLiteral("themeIndicatorText")), QStringLiteral("Sombre"));
        QCOMPARE(w.text(QStringLiteral("pageTitle")), QStringLiteral("Tableau de bord"));
        // At least one frame came before the first reconciliation, and that frame was light and
        // English. Together the two checks show that the stored choices did not hold back the
        // first drawing.
        QVERIFY(framesAtFirstReconciliation >= 1);
        QVERIFY(firstFrameLight);
    }

    void unsupportedStoredLanguageShowsEnglishAndItsCode()
    {
        // The code is stored as any other, but there is no such translation. The indicator then
        // shows the stored code, while the texts fall back to English.
        ui_test::settings().setLanguage(QStringLiteral("de"));
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(2));
        QCOMPARE(w.text(QStringLiteral("languageIndicatorText")), QStringLiteral("DE"));
        QCOMPARE(navigationLabels(w).first(), QStringLiteral("Dashboard"));
        QCOMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: Not Connected"));
        QTest::qWait(300);
        // Exactly two: a language that can never match the shown one must not make the window
        // reconcile again and again.
        QCOMPARE(w.session().reconciliationCount(), 2);
    }

    // The schedule runs five times as fast here: every bound below is the program's own time / 5.
    void messageBarFollowsItsSchedule()
    {
        Window w;
        QVERIFY(w.ready());
        // At 0.2 the delay of 250 ms takes 50 ms, delay and fade-in together take 100 ms instead
        // of 500, and the whole life of 3.5 s takes 700 ms. The bounds below follow from these
        // times.
        w.setMessageBarTimeScale(0.2);
        // The bar deletes itself when its time is up, so it is held in a QPointer, which turns
        // null at that moment and can be asked safely.
        QPointer<QObject> bar = showMessage(w, "showSuccess", QStringLiteral("Done"));
        QVERIFY(bar);
        QElapsedTimer clock;
        clock.start();
        auto *box = bar->findChild<QQuickItem *>(QStringLiteral("messageBarBox"));
        QVERIFY(box);
        QCOMPARE(box->opacity(), 0.0);
        QTest::qWait(30);
        // A busy machine can make the wait of 30 ms last longer than the delay of 50 ms. The
        // opacity may then rightly have left 0, so the check is made while less than 48 ms have
        // passed.
        if (clock.elapsed() < 48)
            QCOMPARE(box->opacity(), 0.0); // the fade-in waits 250 ms
        QTRY_COMPARE_WITH_TIMEOUT(box->opacity(), 1.0, 1500);
        QVERIFY(clock.elapsed() >= 100); // 250 ms of waiting, then 250 ms of fading
        // Bottom centre, 24 px above the bottom edge, at least 48 px high.
        const QRectF rect = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
        QCOMPARE(rect.bottom(), w.window->height() - 24.0);
        QCOMPARE(qRound(rect.center().x()), qRound(w.window->width() / 2.0));
        QVERIFY(rect.height() >= 48);
        auto *text = bar->findChild<QQuickItem *>(QStringLiteral("messageBarText"));
        QCOMPARE(text->property("text").toString(), QStringLiteral("Done"));
        QCOMPARE(text->property("font").value<QFont>().pixelSize(), 14);
        QCOMPARE(text->property("font").value<QFont>().weight(), 600);

        // Survives a page change.
        w.navigate(QStringLiteral("logs"), QStringLiteral("logsPage"));
        QVERIFY(bar);
        QTRY_VERIFY_WITH_TIMEOUT(bar.isNull(), 3000);
        QVERIFY(clock.elapsed() >= 700); // removed 3.5 s after the call
    }

    void messageBarsStackAndLeaveOnTheirOwn()
    {
        Window w;
        QVERIFY(w.ready());
        w.setMessageBarTimeScale(0.5);
        QPointer<QObject> first = showMessage(w, "showError", QStringLiteral("first"));
        // At half the time a bar lives for 1.75 s. The second starts 0.5 s after the first, which
        // leaves about that long in which the first is gone and the second still shows.
        QTest::qWait(500);
        QPointer<QObject> second = showMessage(w, "showInfo", QStringLiteral("second"));
        QVERIFY(first && second);
        QCOMPARE(w.messageTexts(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        // The later bar lies on top of the earlier one, at the same place.
        auto *firstBox = first->findChild<QQuickItem *>(QStringLiteral("messageBarBox"));
        auto *secondBox = second->findChild<QQuickItem *>(QStringLiteral("messageBarBox"));
        QTRY_COMPARE_WITH_TIMEOUT(secondBox->opacity(), 1.0, 1500);
        // The lower edges are compared and not the tops, since that is where a bar is anchored,
        // whatever its height.
        QCOMPARE(firstBox->mapToScene(QPointF()).y() + firstBox->height(),
                 secondBox->mapToScene(QPointF()).y() + secondBox->height());
        // Among siblings of equal z, Qt Quick draws the later child over the earlier one, so the
        // place in the parent's list tells which bar lies on top.
        const auto siblings = qobject_cast<QQuickItem *>(first.data())->parentItem()->childItems();
        QVERIFY(siblings.indexOf(qobject_cast<QQuickItem *>(second.data())) >
                siblings.indexOf(qobject_cast<QQuickItem *>(first.data())));
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 4000);
        QVERIFY(second); // the later one keeps its own schedule
        QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 3000);
    }

    void dismissRemovesTheBarAtOnce()
    {
        Window w;
        QVERIFY(w.ready());
        // The time scale is left alone here, so the bar has its full 3.5 s.
        QPointer<QObject> bar = showMessage(w, "showInfo", QStringLiteral("Info"));
        auto *box = bar->findChild<QQuickItem *>(QStringLiteral("messageBarBox"));
        QTRY_COMPARE_WITH_TIMEOUT(box->opacity(), 1.0, 1500);
        QElapsedTimer clock;
        clock.start();
        w.click(bar->findChild<QQuickItem *>(QStringLiteral("messageBarDismiss")));
        // The limit of 1 s is well short of the bar's own life, so its end within that time is the
        // work of the click.
        QTRY_VERIFY_WITH_TIMEOUT(bar.isNull(), 1000);
        // The box does not vanish within the click itself: at least 200 ms pass before the object
        // is gone.
        QVERIFY(clock.elapsed() >= 200);
    }

    void everyVisibleTextReachesAssistiveTechnology_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("page");
        QTest::newRow("dashboard") << "dashboard"
                                   << "dashboardPage";
        QTest::newRow("sync") << "sync"
                              << "syncPage";
        QTest::newRow("settings") << "settings"
                                  << "settingsPage";
    }
    void everyVisibleTextReachesAssistiveTechnology()
    {
        QFETCH(QString, item);
        QFETCH(QString, page);
        Window w;
        QVERIFY(w.ready());
        // The window opens on the Dashboard, so that row has nowhere to go.
        if (item != QLatin1String("dashboard"))
            w.navigate(item, page);
        w.settle();
        // The result lists the texts that are visible but do not reach the accessible tree. They
        // are joined into the failure message, so a failing run says which ones to look for.
        const QStringList unreadable = ui_test::unreadableTexts(w);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral(" | "))));
    }

    void disabledControlsSaySo()
    {
        Window w;
        QVERIFY(w.ready());
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        QQuickItem *stop = w.item(QStringLiteral("stopSyncButton"));
        QVERIFY(!stop->isEnabled());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(stop);
        QVERIFY(iface);
        // The name stays the plain label, and the state goes into the description, so a screen
        // reader says both that this is Stop Sync and that it cannot be used now.
        QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Unavailable"));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Stop Sync"));
    }

    // Assistive technology presses tabs and the expander the way a mouse does.
    void pressActionsWork()
    {
        Window w;
        QVERIFY(w.ready());
        // A control can carry a name and a role and still offer no action. The interface for
        // actions is therefore checked before it is used, also to keep a missing one from ending
        // the test in a null access.
        QAccessibleInterface *tab = QAccessible::queryAccessibleInterface(w.item(QStringLiteral("nav_sync")));
        QVERIFY(tab && tab->actionInterface());
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QVERIFY(tab->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(w.pageName(), QStringLiteral("syncPage"));
        // The tab was not replaced by the page change: the same interface now reports the new
        // state.
        QVERIFY(tab->state().selected);
        // The controls looked up next belong to the new page, which gets time to finish its layout
        // first.
        w.settle();

        QObject *expander = w.find(QStringLiteral("syncExplanationCard"));
        QCOMPARE(expander->property("expanded").toBool(), false);
        QAccessibleInterface *header =
            QAccessible::queryAccessibleInterface(w.item(QStringLiteral("expanderHeader")));
        QVERIFY(header && header->actionInterface());
        // The header's name is its title alone. Whether the card is open is told by the
        // description, which must change with the press.
        QCOMPARE(header->text(QAccessible::Name), QStringLiteral("What is Cloud Sync?"));
        // A button that says whether it is open, not a check box.
        QCOMPARE(header->role(), QAccessible::Button);
        QVERIFY(!header->state().checkable);
        QCOMPARE(header->text(QAccessible::Description), QStringLiteral("Collapsed"));
        header->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(expander->property("expanded").toBool(), true);
        QCOMPARE(header->text(QAccessible::Description), QStringLiteral("Expanded"));

        // A disabled button stays inert when pressed this way.
        QAccessibleInterface *stop =
            QAccessible::queryAccessibleInterface(w.item(QStringLiteral("stopSyncButton")));
        // The action interface is there even while the button is disabled, so the press does reach
        // the control. It must then do nothing, and a message bar would betray a stop that was
        // carried out.
        QVERIFY(stop && stop->actionInterface());
        stop->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTest::qWait(50);
        QVERIFY(w.messageBars().isEmpty());

        QAccessibleInterface *help =
            QAccessible::queryAccessibleInterface(w.item(QStringLiteral("helpCommand")));
        QVERIFY(help && help->actionInterface());
        help->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(w.find(QStringLiteral("helpDialog"))->property("opened").toBool());
        // The title is made from the name of the page shown, which by now is the Sync page.
        QCOMPARE(w.find(QStringLiteral("helpDialog"))->property("title").toString(),
                 QStringLiteral("Synchronization - Help"));
    }

    void helpOpensAModalDialogWithOneOk()
    {
        Window w;
        QVERIFY(w.ready());
        // Switched while the window is open, so the dialog must build its title from the current
        // language and page: "Tableau de bord" and "Aide".
        w.locale().setLocale(QStringLiteral("fr"));
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        w.click(QStringLiteral("helpCommand"));
        QObject *dialog = w.find(QStringLiteral("helpDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("modal").toBool(), true);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Tableau de bord - Aide"));
        QVERIFY(dialog->property("width").toReal() <= 368);
        QCOMPARE(w.text(QStringLiteral("dialogPrimaryButton")), QStringLiteral("OK"));
        // The dialog has a second button for questions; help asks nothing, so that button must be
        // hidden.
        QVERIFY(!w.item(QStringLiteral("dialogSecondaryButton"))->isVisible());
        w.click(QStringLiteral("dialogPrimaryButton"));
        // Waits for "visible" and not for "opened", since a popup stays visible while its closing
        // transition runs.
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    // Commands given to the page frame come before Help, in order, and trigger their action.
    void pageFrameCommandsPrecedeHelp()
    {
        Window w;
        QVERIFY(w.ready());
        // The frame is written as a page would write it, with two commands of its own, and
        // compiled in the window's engine, where the Korvane module is known.
        QQmlComponent component(w.engine.get());
        component.setData(R"(import QtQuick
import QtQuick.Controls
import Korvane
PageFrame {
    property int refreshed: 0
    width: 700; height: 400
    title: "Logs"
    commands: [
        Action { objectName: "refresh"; text: "Refresh"; icon.name: ""; onTriggered: refreshed++ },
        Action { objectName: "clear"; text: "Clear"; icon.name: "" }
    ]
})",
                          QUrl(QStringLiteral("qrc:/tests/Frame.qml")));
        // Declared after the window, so it is destroyed first, while the engine that created it
        // still exists.
        std::unique_ptr<QObject> frame(component.create());
        QVERIFY2(frame, qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(frame.get());
        item->setParentItem(w.window->contentItem());
        // The frame lies over the page already shown, which has a Help command too. The high z
        // makes sure that the click below lands on the frame's command.
        item->setZ(5000);
        QList<QQuickItem *> commands;
        QSet<QObject *> seen;
        // The search starts at the frame and not at the window, so the page's own Help command is
        // not counted.
        ui_test::collect(
            item,
            [&](QObject *object) {
                if (object->objectName().startsWith(QLatin1String("command_")) ||
                    object->objectName() == QLatin1String("helpCommand"))
                    commands << qobject_cast<QQuickItem *>(object);
            },
            seen);
        // The walk follows the item tree, which need not match the layout. Sorting by x gives the
        // order from left to right that a user sees.
        std::sort(commands.begin(), commands.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
        QStringList texts;
        for (QQuickItem *command : commands)
            texts << command->property("text").toString();
        QCOMPARE(texts,
                 (QStringList{QStringLiteral("Refresh"), QStringLiteral("Clear"), QStringLiteral("Help")}));
        QCOMPARE(commands.first()->property("glyph").toString(), QString(QChar(0xE72C)));
        // The property grows by one for each trigger, so 1 means that the click reached the action
        // once and not twice.
        w.click(commands.first());
        QCOMPARE(frame->property("refreshed").toInt(), 1);
    }

    // Every text and every colour that carries meaning stands out from what lies under it in
    // the dark theme: 4.5:1 for text, 3:1 for icons, strokes and the focus ring. Backgrounds
    // are the theme's layers painted over one another, bottom first.
    void darkThemeColoursReachTheirContrast_data()
    {
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QStringList>("layers");
        QTest::addColumn<double>("minimum");
        // Each list extends the one before: a card lies on both layers of the window, so its text
        // is judged against windowBase, windowBackground and cardBackground together. The pane
        // stands for itself.
        const QStringList window{u"windowBase"_s, u"windowBackground"_s};
        const QStringList card = window + QStringList{u"cardBackground"_s};
        const QStringList pane{u"paneBackground"_s};
        // One line of the table: the name shown in the test report, the colour in front, what lies
        // under it from the bottom up, and the least ratio. Colours are given as property names of
        // DesktopTheme and looked up in the test, apart from "white".
        struct Row {
            const char *name;
            const char *foreground;
            QStringList layers;
            double minimum;
        };
        const QList<Row> rows = {
            {"text on the page", "textPrimary", window, 4.5},
            {"text on a card", "textPrimary", card, 4.5},
            {"text in the pane", "textPrimary", pane, 4.5},
            {"secondary text on a card", "textSecondary", card, 4.5},
            {"text in a dialog", "textPrimary", QStringList{u"dialogBackground"_s}, 4.5},
            {"text in a dialog footer", "textPrimary", QStringList{u"dialogFooter"_s}, 4.5},
            {"text in a drop-down list", "textPrimary", QStringList{u"flyoutBackground"_s}, 4.5},
            {"text in a field", "textPrimary", card + QStringList{u"controlFill"_s}, 4.5},
            {"text in a focused field", "textPrimary", card + QStringList{u"controlFillInputActive"_s}, 4.5},
            {"placeholder in a field", "textSecondary", card + QStringList{u"controlFill"_s}, 4.5},
            {"green status text", "successGreen", card, 4.5},
            {"red status text", "errorRed", card, 4.5},
            {"idle status text", "neutralGrey", card, 4.5},
            {"running status text", "accent", card, 4.5},
            {"warning text on the page", "warningForeground", window, 4.5},
            {"selected navigation label", "navigationSelected", pane + QStringList{u"subtleSelected"_s}, 4.5},
            {"label on an accent button", "textOnAccent", card + QStringList{u"accent"_s}, 4.5},
            {"label on a hovered accent button", "textOnAccent", card + QStringList{u"accentHover"_s}, 4.5},
            {"error badge text", "white", QStringList{u"errorFill"_s}, 4.5},
            {"information badge text", "textOnAccent", QStringList{u"accent"_s}, 4.5},
            {"information icon on a card", "informationBlue", card, 3.0},
            {"green dot in the header", "successGreen", pane, 3.0},
            {"red dot in the header", "errorRed", pane, 3.0},
            {"switch and field outline", "controlStrongStroke", card, 3.0},
            {"knob of a switch that is off", "controlStrongFill", card + QStringList{u"controlAltFill"_s},
             3.0},
            {"knob of a switch that is on", "textOnAccent", card + QStringList{u"accent"_s}, 3.0},
            {"focus ring on the page", "focusStrokeOuter", window, 3.0},
            {"focus ring on a card", "focusStrokeOuter", card, 3.0},
            {"information bar border", "infoBarStroke", window, 3.0},
            {"progress bar on a card", "accent", card, 3.0},
        };
        // The table is kept as structs and turned into test rows here, which keeps one line for
        // each pair of colours.
        for (const Row &row : rows)
            QTest::newRow(row.name) << QString::fromLatin1(row.foreground) << row.layers << row.minimum;
    }
    void darkThemeColoursReachTheirContrast()
    {
        QFETCH(QString, foreground);
        QFETCH(QStringList, layers);
        QFETCH(double, minimum);
        // The window is not shown, since just the theme's values are read and nothing is drawn.
        Window w(false);
        w.theme().setTheme(true);
        const auto holder = themeHolder(w);
        QVERIFY(holder);
        QObject *theme = holder->property("theme").value<QObject *>();
        QVERIFY(theme && theme->property("dark").toBool());
        // Looks a colour up by its property name. A name the theme does not have gives an invalid
        // colour, and the ratio alone would not reveal that, so the warning names it. White is not
        // part of the theme and is supplied here.
        const auto colour = [&](const QString &name) {
            if (name == QLatin1String("white"))
                return QColor(Qt::white);
            const QVariant value = theme->property(qPrintable(name));
            if (!value.isValid())
                qWarning() << "DesktopTheme has no" << name;
            return value.value<QColor>();
        };
        // Each layer is painted over the result of those before it, so a translucent one lets part
        // of the lower ones through, as on screen. Black lies under the lowest.
        QColor background = Qt::black;
        for (const QString &layer : layers)
            background = ui_test::over(colour(layer), background);
        // The front colour may be translucent too. It is painted over the background first, and
        // the ratio is taken from the colour that results. A ratio of 4.4 would fail a row for
        // text and pass one for an icon.
        const QColor front = ui_test::over(colour(foreground), background);
        const double ratio = ui_test::contrast(front, background);
        QVERIFY2(ratio >= minimum,
                 qPrintable(QStringLiteral("%1 on %2: %3:1")
                                .arg(colour(foreground).name(QColor::HexArgb), background.name())
                                .arg(ratio, 0, 'f', 2)));
    }

    // The pages draw with those colours: the idle sync status, the selected navigation item.
    void darkPagesUseTheReadableShades()
    {
        Window w;
        QVERIFY(w.ready());
        // The theme is switched in an open window, so the page opened next has to take its colours
        // from the theme as it is now.
        w.theme().setTheme(true);
        ui_test::settings().setDarkTheme(true);
        const auto holder = themeHolder(w);
        QObject *theme = holder->property("theme").value<QObject *>();
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        QCOMPARE(w.item(QStringLiteral("syncStatusWord"))->property("color").value<QColor>(),
                 theme->property("neutralGrey").value<QColor>());
        QCOMPARE(w.item(QStringLiteral("syncStatusIcon"))->property("color").value<QColor>(),
                 theme->property("neutralGrey").value<QColor>());
        // Index 1 is the label of Synchronization, the item selected since the navigation.
        QCOMPARE(w.findAll(QStringLiteral("navigationLabel"))[1]->property("color").value<QColor>(),
                 theme->property("navigationSelected").value<QColor>());
        // The light theme keeps the given colours.
        w.theme().setTheme(false);
        ui_test::settings().setDarkTheme(false);
        // This comparison waits, as the colour may reach its light value through an animation and
        // not at once.
        QTRY_COMPARE(w.item(QStringLiteral("syncStatusWord"))->property("color").value<QColor>(),
                     QColor(0x32, 0x31, 0x30));
    }

    // A modal dialog dims the page behind it in both themes, and assistive technology meets
    // its title and message before its buttons.
    void dialogsDimThePageAndReadMessageFirst_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void dialogsDimThePageAndReadMessageFirst()
    {
        QFETCH(bool, dark);
        Window w;
        QVERIFY(w.ready());
        w.theme().setTheme(dark);
        ui_test::settings().setDarkTheme(dark);
        // The picture is taken from the drawn window, so the change of theme needs a frame or two
        // to get there first.
        QTest::qWait(100);
        QQuickItem *card = w.item(QStringLiteral("lastSyncCard"));
        // A point 8 px inside the card's top right corner, in window coordinates. It has to be one
        // that the dialog does not cover, or the second picture would show the dialog instead of
        // the dimmed page.
        const QPoint spot = card->mapToScene(QPointF(card->width() - 8, 8)).toPoint();
        const double before = w.window->grabWindow().pixelColor(spot).lightnessF();
        w.click(QStringLiteral("helpCommand"));
        QObject *dialog = w.find(QStringLiteral("helpDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        const double after = w.window->grabWindow().pixelColor(spot).lightnessF();
        // In the dark theme the card is dark to begin with, so no fixed amount is asked for, just
        // a darker pixel than before.
        QVERIFY2(after < before, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));

        // Depth first through the accessible tree of the window.
        QStringList order;
        // Notes a node's name before it goes on to the children, which is the order in which a
        // screen reader meets them. It is a std::function because a lambda cannot call itself by
        // its own name. child() can return null, so that is caught at the top.
        std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
            if (!node)
                return;
            if (QObject *object = node->object(); object && !object->objectName().isEmpty())
                order << object->objectName();
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(w.window));
        // indexOf() gives -1 for a name that is not there. The title is checked for that directly;
        // the message and the button must each come after the one before, so a missing one fails
        // as well.
        const qsizetype title = order.indexOf(QStringLiteral("dialogTitle"));
        const qsizetype message = order.indexOf(QStringLiteral("dialogText"));
        const qsizetype button = order.indexOf(QStringLiteral("dialogPrimaryButton"));
        QVERIFY2(title >= 0 && message > title && button > message, qPrintable(order.join(u' ')));
    }

    // Assistive technology reads the progress bar's value, not only its text.
    void progressBarExposesItsValue()
    {
        Window w;
        QVERIFY(w.ready());
        QQmlComponent component(w.engine.get());
        component.setData(R"(import QtQuick
import Korvane
FluentProgressBar { width: 300; from: 0; to: 1; value: 0.42; text: "42%" })",
                          QUrl(QStringLiteral("qrc:/tests/Progress.qml")));
        std::unique_ptr<QObject> bar(component.create());
        QVERIFY2(bar, qPrintable(component.errorString()));
        // Without a parent item the bar would be in no window, and the search through the window's
        // accessible tree below could not meet it.
        qobject_cast<QQuickItem *>(bar.get())->setParentItem(w.window->contentItem());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(bar.get());
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::ProgressBar);
        // The name is the text drawn on the bar; the number itself goes through the value
        // interface checked next.
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("42%"));
        QAccessibleValueInterface *value = iface->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toDouble(), 0.42);
        QCOMPARE(value->minimumValue().toDouble(), 0.0);
        QCOMPARE(value->maximumValue().toDouble(), 1.0);
        // Found where it lies in the window's tree, and back from it.
        bool found = false;
        // Walks down from the window and looks for the bar among the children. When it is met, its
        // parent() must lead back to the node it was found under, since assistive technology moves
        // both up and down. The loop's condition also ends the walk at a null node.
        std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
            for (int i = 0; node && i < node->childCount(); ++i) {
                QAccessibleInterface *child = node->child(i);
                if (child && child->object() == bar.get())
                    found = child->parent() && child->parent()->object() == node->object();
                walk(child);
            }
        };
        walk(QAccessible::queryAccessibleInterface(w.window));
        QVERIFY(found);
    }

    // At the smallest window the French titles are whole, and the commands stay inside.
    void narrowFrenchWindowKeepsWholeTitles()
    {
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        Window w;
        QVERIFY(w.ready());
        // French comes from the store and is applied at the second reconciliation; the sizes are
        // worthless before that.
        QVERIFY(w.waitForReconciliations(2));
        w.window->resize(800, 600);
        for (const char *item : {"dashboard", "sync", "settings", "logs", "about"}) {
            QTest::qWait(50);
            // A page that was replaced in the previous round may still wait for its deletion. It
            // is deleted now, so that the lookups by name below do not meet its title instead of
            // the new one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (QLatin1String(item) != QLatin1String("dashboard"))
                w.click(QStringLiteral("nav_") + QLatin1String(item));
            // Gives the new page time to come in and lay itself out at the small size.
            QTest::qWait(400);
            QQuickItem *title = w.item(QStringLiteral("pageTitle"));
            QVERIFY(title);
            // A title that does not fit could be cut with dots or broken into a second line; both
            // count as not whole.
            QVERIFY2(!title->property("truncated").toBool() && title->property("lineCount").toInt() == 1,
                     qPrintable(title->property("text").toString()));
            // implicitWidth is the room the text needs. A narrower item would let the text run
            // over its edge without being marked as truncated.
            QVERIFY(title->width() >= title->property("implicitWidth").toReal());
            QQuickItem *help = w.item(QStringLiteral("helpCommand"));
            const QRectF helpArea = help->mapRectToScene(QRectF(0, 0, help->width(), help->height()));
            QVERIFY2(helpArea.right() <= 800, item);
            const QRectF titleArea = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
            // Each may fit into the window and still run into the other, so the overlap is checked
            // on its own.
            QVERIFY2(!titleArea.intersects(helpArea), item);
        }
    }

    // Qt's own file dialog (drawn where the platform has none) speaks French in the French
    // window, and opens where the database lies, else in the documents folder.
    void fileDialogSpeaksTheLanguageAndStartsAtTheDatabase()
    {
        QTemporaryDir folder;
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        Window w;
        QVERIFY(w.ready());
        // The store is empty, so there is no database path and the documents folder is used.
        QCOMPARE(UiSession::databaseDialogFolder(), QUrl::fromLocalFile(documents));
        // No shop.db is created here. The folder has to exist, not the file, so the dialog opens
        // at the place even when the database has been moved away.
        ui_test::settings().setDatabasePath(folder.filePath(QStringLiteral("shop.db")));
        QCOMPARE(UiSession::databaseDialogFolder(), QUrl::fromLocalFile(folder.path()));
        ui_test::settings().setDatabasePath(QStringLiteral("/nonexistent/folder/shop.db"));
        QCOMPARE(UiSession::databaseDialogFolder(), QUrl::fromLocalFile(documents));

        w.locale().setLocale(QStringLiteral("fr"));
        // These contexts belong to Qt itself and not to the program: QPlatformTheme for the
        // standard buttons and FileDialog for the dialog's own labels. The switch of language must
        // therefore cover Qt's texts too.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Open"), QStringLiteral("Ouvrir"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuler"));
        QCOMPARE(QCoreApplication::translate("FileDialog", "Filter"), QStringLiteral("Filtre"));
        w.locale().setLocale(QStringLiteral("en"));
        // translate() returns the source text when no translator knows it, so "Open" shows that
        // the French one is out of use again.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Open"), QStringLiteral("Open"));
    }

    // "Date et heure:" and the other labels of the last sync stay on one line, values aligned.
    void lastSyncLabelsStayOnOneLine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fr") << "fr";
    }
    void lastSyncLabelsStayOnOneLine()
    {
        QFETCH(QString, language);
        ui_test::settings().setLanguage(language);
        // All four values are stored before the window is built, since without a last sync the
        // card shows its empty text and hides these lines.
        ui_test::settings().setLastSyncTime(QDateTime::currentDateTime());
        ui_test::settings().setLastSyncSize(2048);
        ui_test::settings().setLastSyncDuration(3);
        ui_test::settings().setLastSyncSuccess(true);
        Window w;
        QVERIFY(w.ready());
        // English is the default and settles with one reconciliation, while the stored French
        // needs the second.
        QVERIFY(w.waitForReconciliations(language == QLatin1String("en") ? 1 : 2));
        QTest::qWait(100);
        QList<qreal> valueEdges;
        for (const char *name : {"lastSyncDate", "lastSyncStatus", "lastSyncDuration", "lastSyncSize"}) {
            QQuickItem *label = w.item(QLatin1String(name) + QStringLiteral("Label"));
            QQuickItem *value = w.item(QLatin1String(name));
            QVERIFY(label && value);
            QCOMPARE(label->property("lineCount").toInt(), 1);
            QVERIFY(label->width() >= 100);
            // A single line alone does not prove that the label fits: one that is too narrow could
            // still draw over the value beside it. So the width is compared with what the text
            // needs.
            QVERIFY2(label->width() >= label->property("implicitWidth").toReal(), name);
            valueEdges << value->mapToScene(QPointF(0, 0)).x();
        }
        // Counts how many edges equal the first one. If it is all of them, the values start at the
        // same x.
        QCOMPARE(valueEdges.count(valueEdges.first()), valueEdges.size());
    }

    // Icons are named in one place: every name has its picture, and no QML file spells a code
    // point of the icon font itself.
    void glyphsAreNamedOnceAndAllDrawn()
    {
        // Not shown: the window serves for its engine, in which the Korvane module can be
        // imported.
        Window w(false);
        QQmlComponent component(w.engine.get());
        component.setData("import QtQml\nimport Korvane\nQtObject { property QtObject glyphs: Glyphs }",
                          QUrl(QStringLiteral("qrc:/tests/Glyphs.qml")));
        std::unique_ptr<QObject> holder(component.create());
        QVERIFY2(holder, qPrintable(component.errorString()));
        auto *glyphs = holder->property("glyphs").value<QObject *>();
        QVERIFY(glyphs);
        const QMetaObject *meta = glyphs->metaObject();
        int named = 0;
        // propertyOffset() is where the type's own properties start, so inherited ones such as
        // objectName are not taken for icons.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QString name = QString::fromLatin1(meta->property(i).name());
            const QString glyph = meta->property(i).read(glyphs).toString();
            // One QChar, so the icon lies within 16 bits and at(0) below is its whole code point.
            QCOMPARE(glyph.size(), 1);
            // The picture's file is named after the code point in lower-case hexadecimal with at
            // least four digits: a glyph U+E72C needs e72c.svg.
            const QString file = QStringLiteral(":/qt/qml/Korvane/icons/%1.svg")
                                     .arg(glyph.at(0).unicode(), 4, 16, QLatin1Char('0'));
            QVERIFY2(QFile::exists(file), qPrintable(name + QStringLiteral(": no ") + file));
            ++named;
        }
        // Guards the loop itself: if the singleton lost its properties, there would be nothing to
        // check and the test would pass.
        QVERIFY(named >= 30);

        const QRegularExpression codePoint(QStringLiteral("\\\\u[eEfF][0-9a-fA-F]{3}"));
        // Searches the source folder, since the rule is about how the files are written.
        // Glyphs.qml is passed over below, as it is the one place for the codes.
        QDirIterator it(QStringLiteral(KORVANE_SOURCE_DIR "/src"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList spelled;
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String("/Glyphs.qml")))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            if (codePoint.match(QString::fromUtf8(file.readAll())).hasMatch())
                spelled << path;
        }
        QVERIFY2(spelled.isEmpty(), qPrintable(spelled.join(QLatin1Char(' '))));
    }

    // Every translatable text has its French value: none unfinished, none empty.
    void frenchTextSetIsComplete()
    {
        QFile ts(QStringLiteral(KORVANE_SOURCE_DIR "/src/l10n/korvane_fr.ts"));
        QVERIFY(ts.open(QIODevice::ReadOnly));
        // In a .ts file each message holds its source before its translation, so the last source
        // read is the one that belongs to the translation at hand.
        QXmlStreamReader xml(&ts);
        int messages = 0;
        QString source;
        QStringList incomplete;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                ++messages;
                // The attribute is read before readElementText(), which moves the reader on to the
                // end of the element.
                const QString type = xml.attributes().value(QLatin1String("type")).toString();
                const QString translation = xml.readElementText();
                // Qt Linguist marks a message that is not done with type="unfinished" and one no
                // longer in the code as vanished or obsolete. A finished one has no type, so any
                // type at all counts as incomplete.
                if (!type.isEmpty() || translation.trimmed().isEmpty())
                    incomplete << source;
            }
        }
        // The loop also ends at a parse error, with the rest of the file unread, so an empty list
        // of problems proves nothing until this is ruled out.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(messages > 50);
        QVERIFY2(incomplete.isEmpty(), qPrintable(incomplete.join(QStringLiteral(" | "))));
    }

    // Loads every QML file of the module: a binding, import or type error fails here.
    void selfTestLoadsEveryQmlFile()
    {
        Window w;
        QVERIFY(w.ready());
        QStringList problems;
        // Installing null puts Qt's default handler in place and returns the one that was active,
        // which is kept so that it can be restored after the loop.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        // A message handler is a plain function pointer, so the lambda below cannot capture
        // anything. It reaches the list through this static pointer, which is set before the
        // handler is installed.
        static QStringList *warnings = nullptr;
        QStringList collected;
        warnings = &collected;
        // A failed binding does not stop a component from being created; QML just prints a
        // warning. That is why the messages are collected. Debug and information messages are left
        // out, as they are no sign of a fault.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type != QtDebugMsg && type != QtInfoMsg && warnings)
                warnings->append(message);
        });
        int files = 0;
        QDirIterator it(QStringLiteral(":/qt/qml/Korvane"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++files;
            // The iterator gives paths that begin with ":/", so putting "qrc" in front makes the
            // URL "qrc:/qt/qml/Korvane/..." that the engine loads from.
            QQmlComponent component(w.engine.get(), QUrl(QStringLiteral("qrc") + path));
            if (component.isError()) {
                problems << component.errorString();
                continue;
            }
            if (path.contains(QLatin1String("/utils/")))
                continue; // singletons: compiled above, not creatable
            // Creation is split in two so that the item can be given a parent before its bindings
            // are evaluated and its completion handlers run. Created in one go, a binding to the
            // parent would meet null and warn about something that does not happen in the window.
            QObject *object = component.beginCreate(w.engine->rootContext());
            if (!object) {
                problems << path + QStringLiteral(": ") + component.errorString();
                continue;
            }
            if (auto *item = qobject_cast<QQuickItem *>(object))
                item->setParentItem(w.window->contentItem());
            component.completeCreate();
            // Lets queued calls and short timers run, so that warnings that come just after
            // creation are collected as well.
            QTest::qWait(20);
            // Deleted before the next file is loaded, so the objects do not pile up in the window
            // and a late warning belongs to few candidates.
            delete object;
        }
        // The old handler comes back before the pointer is cleared, and both are done before the
        // checks, since a failing check returns at once and would leave a handler behind that
        // writes to a list that is gone.
        qInstallMessageHandler(previous);
        warnings = nullptr;
        // A wrong resource path would give an empty loop and no problems, so a least number of
        // files is asked for.
        QVERIFY(files >= 20);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY2(collected.isEmpty(), qPrintable(collected.join(QLatin1Char('\n'))));
    }
};

KORVANE_TEST_MAIN_WITH(QGuiApplication, TestUiFrame)
#include "tst_ui_frame.moc"
