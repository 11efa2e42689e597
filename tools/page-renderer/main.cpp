// korvane-page-renderer: draws every page of the window to PNG, in the light and dark themes
// and in English and French, on the offscreen platform. It runs in a throw-away HOME, so it
// never touches the user's settings, documents or log.
//
//   korvane-page-renderer [--output DIR] [--database FILE] [--no-emulator]
//                         [--themes light,dark] [--languages en,fr] [--pages 0,1,2,3,4] [--extras]
//                         [--sync-run] [--size WIDTHxHEIGHT]
//
// The renderer starts the local storage emulator and points the window at it, so the cloud
// shows as connected; --no-emulator leaves the cloud unreachable. --extras adds the help dialog,
// the opened explanation, message bars, the Settings page's mobile app card with its "Change…"
// dialog and its sync settings;
// --sync-run runs syncs from both pages and draws them during and after the run, then the
// Synchronization page's recent syncs, the Dashboard's question before replacing a far larger
// copy and its bar for a stale copy (it needs a database; the client identifier is the one the
// start makes).

#include "app/app_service.h"
#include "app/application_identity.h"
#include "config/app_config.h"
#include "database/row_counts.h"
#include "database/table_data.h"
#include "emulator_process.h"
#include "platform/blocking_wait.h"
#include "providers/cloud_status_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "store/settings_service.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"
#include "ui/ui_session.h"
#include "ui/window_setup.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Links in the plugin of the static Korvane QML module, so that `import Korvane` resolves, also in
// the small message-bar component that main() builds from text.
Q_IMPORT_QML_PLUGIN(KorvanePlugin)

namespace {

// Points HOME and the XDG folders into `root`. It has to run before the application object and the
// first settings or path lookup, because those read the environment. With root
// /tmp/korvane-renderer-Ab12Cd, XDG_CONFIG_HOME becomes /tmp/korvane-renderer-Ab12Cd/.config.
void isolateHome(const QString &root)
{
    // An empty `sub` stands for the root itself. The folder is made before the variable names it,
    // so a reader of the variable finds it in place.
    const auto set = [&](const char *name, const QString &sub) {
        const QString path = sub.isEmpty() ? root : root + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    };
    set("HOME", {});
    set("XDG_CONFIG_HOME", QStringLiteral(".config"));
    set("XDG_DATA_HOME", QStringLiteral(".local/share"));
    set("XDG_CACHE_HOME", QStringLiteral(".cache"));
    set("XDG_STATE_HOME", QStringLiteral(".local/state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    // Qt expects the runtime folder to be open to its owner only (0700) and complains otherwise;
    // mkpath() leaves the mode to the umask, often 0755.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // An inherited value could still name a folder outside the root, since changing HOME does not
    // alter it.
    qunsetenv("XDG_DOCUMENTS_DIR");
}

// Lets `ms` milliseconds pass in a nested event loop, so animations, timers and network answers go
// on; a plain sleep would freeze the window that is about to be drawn. Slots and coroutines of the
// application can therefore run during any call to it.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the connection signals of the cloud status provider, raised by the lambda in main(). It
// only grows: callers take its value before a change and wait for a higher one.
int cloudAnswers = 0;

// Waits until the session has reconciled and the cloud check it started has answered.
void waitForReconciliation(UiSession &session, int reconciliationsBefore, int answersBefore)
{
    // Both counters have to pass their earlier values: with 3 reconciliations and 5 answers
    // before, it waits for at least 4 and 6. If one of them never moves, the wait ends after 8
    // seconds without telling the caller, and the picture shows whatever is there.
    QElapsedTimer clock;
    clock.start();
    while ((session.reconciliationCount() <= reconciliationsBefore || cloudAnswers <= answersBefore) &&
           clock.elapsed() < 8000)
        wait(20);
}

// Waits for a run that was asked for just before the call. The first 50 ms give it time to reach
// Running; without them the loop could see the idle status from before the run and return at once.
void waitForIdle(SyncService &sync)
{
    QElapsedTimer clock;
    clock.start();
    wait(50);
    // After two minutes it gives up silently, so one hanging run cannot hold up the remaining
    // pictures for good.
    while (sync.status() == SyncService::SyncStatus::Running && clock.elapsed() < 120000)
        wait(20);
}

// Splits a comma-separated option and drops empty items: "light,,dark," gives light and dark.
// Spaces are kept as part of an item.
QStringList listOption(const QCommandLineParser &parser, const QString &name)
{
    return parser.value(name).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

// The order matters throughout: environment, application object, options, emulator, stored
// settings, services, window, pictures. Returns 1 when the start-up throws, the window does not
// load or no picture was written.
int main(int argc, char *argv[])
{
    // Declared first, so it is destroyed last of the locals here, once the engine and the emulator
    // no longer need the folder.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/korvane-renderer-XXXXXX"));
    isolateHome(home.path());
    // The platform plugin is chosen in the QGuiApplication constructor, so the default has to be
    // set before it. A platform given by the caller is kept, for instance to watch the run on a
    // real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    setApplicationIdentity();
    WindowSetup::prepareApplication(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders every page of Korvane Cloud Sync to PNG."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("output"), QStringLiteral("Folder for the pictures."),
                      QStringLiteral("dir"), QStringLiteral("page-renders")});
    parser.addOption(
        {QStringLiteral("database"), QStringLiteral("Inventory database to open."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("no-emulator"), QStringLiteral("Do not start the storage emulator.")});
    parser.addOption({QStringLiteral("themes"), QStringLiteral("light,dark"), QStringLiteral("list"),
                      QStringLiteral("light,dark")});
    parser.addOption({QStringLiteral("languages"), QStringLiteral("en,fr"), QStringLiteral("list"),
                      QStringLiteral("en,fr")});
    parser.addOption({QStringLiteral("pages"), QStringLiteral("Page positions, 0 to 4."),
                      QStringLiteral("list"), QStringLiteral("0,1,2,3,4")});
    parser.addOption(
        {QStringLiteral("extras"), QStringLiteral("Also draw dialogs, the explanation and bars.")});
    parser.addOption(
        {QStringLiteral("sync-run"), QStringLiteral("Also run syncs and draw the pages during and after.")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size, WIDTHxHEIGHT (default 1100x680)."),
                      QStringLiteral("size")});
    // On --help or an unknown option this ends the process itself, before an emulator is started
    // or a folder for pictures is made.
    parser.process(app);

    // Made absolute, so the paths printed for the pictures hold from any working folder.
    const QString output = QDir(parser.value(QStringLiteral("output"))).absolutePath();
    QDir().mkpath(output);

    // A copy of the built-in values, changed here in full before initialize() receives it.
    AppConfig config = AppConfig::fromBuild();
    config.probeHost = QStringLiteral("127.0.0.1");
    // Nothing listens on port 1 of the loopback: the cloud stays down without the emulator.
    config.supabaseUrl = QStringLiteral("http://127.0.0.1:1");
    // Stays null with --no-emulator. It is held at this level so the child outlives all the
    // drawing; on an early return its destructor stops the child.
    std::unique_ptr<EmulatorProcess> emulator;
    if (!parser.isSet(QStringLiteral("no-emulator"))) {
        emulator = std::make_unique<EmulatorProcess>();
        // The constructor has already waited for the child to be ready or to fail, so one look is
        // enough. After a failure the run goes on with the address set above.
        if (emulator->isRunning()) {
            config.supabaseUrl = emulator->url();
            config.supabaseAnonKey = emulator->anonKey();
        } else {
            std::fprintf(stderr, "page-renderer: the storage emulator did not start; the cloud stays down\n");
        }
    }

    if (parser.isSet(QStringLiteral("database"))) {
        // A QSettings made without arguments finds its file through the application's names and
        // the configuration folder, which is why the identity and the environment are set first.
        // The value has to be on disk before the services start and read it, hence the sync().
        QSettings store;
        store.setValue(SettingsService::kDatabasePath,
                       QFileInfo(parser.value(QStringLiteral("database"))).absoluteFilePath());
        store.sync();
    }

    AppService &registry = AppService::instance();
    try {
        // Runs the asynchronous start to its end before any QML is loaded. A failure inside the
        // coroutine is thrown again here, where it becomes a message and exit code 1.
        blockingWait(registry.initialize(config));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "page-renderer: start-up failed: %s\n", error.what());
        return 1;
    }

    QQmlApplicationEngine engine;
    QQuickWindow *window = WindowSetup::loadRoot(engine);
    if (!window)
        return 1;
    // The session belongs to the engine, so it is asked for only after the root is loaded.
    UiSession &session = *UiSession::of(&engine);
    QObject::connect(session.cloudStatusProvider(), &CloudStatusProvider::isConnectedChanged,
                     [] { ++cloudAnswers; });
    WindowSetup::applyWindowOptions(*window);
    if (parser.isSet(QStringLiteral("size"))) {
        // Applied after the window options so that it wins over them. "1280x800" splits into two
        // positive numbers; "1280" or "1280xabc" fails the test and leaves the size alone.
        const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
        if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0)
            window->resize(size[0].toInt(), size[1].toInt());
    }
    window->show();
    // Zeros as earlier values mean at least one reconciliation and one cloud answer before the
    // first picture.
    waitForReconciliation(session, 0, 0);

    // The object whose selectedIndex switches pages and whose currentPage gives the page on show.
    // All navigation below goes through these two properties.
    QObject *mainWindow = window->findChild<QObject *>(QStringLiteral("mainWindow"));
    // The position in this list is both the selectedIndex of the page and the start of its file
    // name, so the order has to match the window's pages. Position 2 in dark French gives
    // settings-dark-fr.png.
    const QStringList pageNames = {QStringLiteral("dashboard"), QStringLiteral("sync"),
                                   QStringLiteral("settings"), QStringLiteral("logs"),
                                   QStringLiteral("about")};
    int written = 0;
    // Draws the window as it is at this moment; callers do the waiting beforehand. A failed
    // picture is reported and not counted, and the run goes on. An existing file of that name is
    // replaced.
    const auto save = [&](const QString &name) {
        const QImage image = window->grabWindow();
        const QString path = output + QLatin1Char('/') + name + QStringLiteral(".png");
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "page-renderer: could not draw %s\n", qPrintable(path));
            return;
        }
        ++written;
        std::printf("%s\n", qPrintable(path));
    };

    // With the default lists and no extras this makes 2 themes × 2 languages × 5 pages = 20
    // pictures. A theme name other than "dark" is drawn light, though the name as given goes into
    // the file name.
    for (const QString &theme : listOption(parser, QStringLiteral("themes"))) {
        for (const QString &language : listOption(parser, QStringLiteral("languages"))) {
            const bool dark = theme == QLatin1String("dark");
            // As the Settings page does: the notifier, then the store.
            const int before = session.reconciliationCount();
            // Both counters are read before the setters run. Read afterwards, they could already
            // include the reconciliation being waited for, and the wait would last its full 8
            // seconds.
            const int answers = cloudAnswers;
            session.themeProvider()->setTheme(dark);
            registry.settings().setDarkTheme(dark);
            session.localeProvider()->setLocale(language);
            registry.settings().setLanguage(language);
            waitForReconciliation(session, before, answers);

            for (const QString &position : listOption(parser, QStringLiteral("pages"))) {
                // Text that is not a number becomes 0, the first page; numbers outside the list
                // are skipped.
                const int index = position.toInt();
                if (index < 0 || index >= pageNames.size())
                    continue;
                // Through the Dashboard first, so every page is built afresh.
                mainWindow->setProperty("selectedIndex", index == 0 ? 1 : 0);
                // The detour for page 0 goes over page 1, because assigning the index already
                // selected changes nothing and would keep the old page. The pause lets that other
                // page come up before the real switch.
                wait(50);
                mainWindow->setProperty("selectedIndex", index);
                // Gives the page time to load and settle, so the picture does not catch it half
                // way.
                wait(450);
                const QString stem =
                    pageNames[index] + QLatin1Char('-') + theme + QLatin1Char('-') + language;
                save(stem);

                if (!parser.isSet(QStringLiteral("extras")))
                    continue;
                // Fetched anew after each switch, since an earlier pointer may belong to a page
                // that is gone. It is null when the property holds no item, and the extras are
                // then passed over.
                auto *page = mainWindow->property("currentPage").value<QQuickItem *>();
                if (index == 1 && page) {
                    if (QObject *expander =
                            page->findChild<QObject *>(QStringLiteral("syncExplanationCard"))) {
                        expander->setProperty("expanded", true);
                        wait(400);
                        save(stem + QStringLiteral("-explanation"));
                        // Closed again because the help picture of this same page follows.
                        expander->setProperty("expanded", false);
                    }
                }
                if (index == 2 && page) {
                    // The mobile app card, then its "Change…" dialog with a short identifier.
                    QObject *column = page->findChild<QObject *>(QStringLiteral("pageColumn"));
                    QObject *card = page->findChild<QObject *>(QStringLiteral("mobileAppCard"));
                    if (column && card) {
                        // An untyped parameter of a QML function is a QVariant to the meta-object
                        // system, so the card has to be wrapped in one; with a plain QObject
                        // pointer no matching method would be found.
                        QMetaObject::invokeMethod(column, "reveal",
                                                  Q_ARG(QVariant, QVariant::fromValue(card)));
                        wait(300);
                        save(stem + QStringLiteral("-mobile"));
                        if (QObject *sync = page->findChild<QObject *>(QStringLiteral("syncSettingsCard"))) {
                            QMetaObject::invokeMethod(column, "reveal",
                                                      Q_ARG(QVariant, QVariant::fromValue(sync)));
                            wait(300);
                            save(stem + QStringLiteral("-sync-settings"));
                        }
                        QMetaObject::invokeMethod(page, "_changeClientId");
                        wait(400);
                        // Searched for only after the call and the pause, by which time the dialog
                        // has had a chance to be made. If it is not there, the picture is left
                        // out.
                        if (QObject *dialog =
                                page->findChild<QObject *>(QStringLiteral("changeClientIdDialog"))) {
                            dialog->setProperty("entered", QStringLiteral("shop-9"));
                            wait(200);
                            save(stem + QStringLiteral("-change"));
                            // Closed before the loop moves on, so the dialog does not cover the
                            // next page.
                            QMetaObject::invokeMethod(dialog, "close");
                            wait(300);
                        }
                    }
                }
                if (page && (index == 0 || index == 1)) {
                    QMetaObject::invokeMethod(page, "showHelp");
                    wait(400);
                    save(stem + QStringLiteral("-help"));
                    if (QObject *dialog = page->findChild<QObject *>(QStringLiteral("helpDialog")))
                        QMetaObject::invokeMethod(dialog, "close");
                    // Leaves time for the dialog to disappear, as the message bars on page 0 are
                    // drawn next.
                    wait(300);
                }
                if (index == 0) {
                    // One picture per kind of message bar.
                    const QStringList calls = {
                        QStringLiteral(
                            "showSuccess(qsTranslate(\"DashboardPage\", \"Sync completed successfully!\"))"),
                        QStringLiteral(
                            "showError(qsTranslate(\"DashboardPage\", \"Sync failed!\"), \"Upload failed: "
                            "StorageException(message: new row violates row-level security policy, "
                            "statusCode: 403, error: Unauthorized)\")"),
                        QStringLiteral(
                            "showInfo(qsTranslate(\"SyncPage\", \"Sync stopped. The cloud copy was "
                            "left as it was.\"))")};
                    // Runs parallel to `calls`: the same position gives the call and the end of
                    // its file name.
                    const QStringList kinds = {QStringLiteral("success"), QStringLiteral("error"),
                                               QStringLiteral("info")};
                    for (int k = 0; k < calls.size(); ++k) {
                        // Uses the window's own engine, because QML singletons exist once per
                        // engine: a SnackbarHelper from another engine would not be the one this
                        // window listens to.
                        QQmlComponent bar(&engine);
                        // The call is pasted in as source text and runs when the object is
                        // complete. It names the translation context itself, so the message is
                        // looked up as on the real page and appears in the current language. The
                        // URL only labels error messages; no such resource has to exist.
                        bar.setData(QStringLiteral("import QtQuick\nimport Korvane\nQtObject { "
                                                   "Component.onCompleted: SnackbarHelper.%1 }")
                                        .arg(calls[k])
                                        .toUtf8(),
                                    QUrl(QStringLiteral("qrc:/renderer/Bar.qml")));
                        std::unique_ptr<QObject> trigger(bar.create());
                        // A component that does not compile gives a null object. The reason is
                        // printed and the picture is still taken, then without a new bar.
                        if (!trigger)
                            std::fprintf(stderr, "page-renderer: %s\n", qPrintable(bar.errorString()));
                        wait(700);
                        save(stem + QStringLiteral("-message-") + kinds[k]);
                        // A failure's bar stays until dismissed.
                        for (QObject *shown : window->findChildren<QObject *>(QStringLiteral("messageBar")))
                            QMetaObject::invokeMethod(shown, "dismiss");
                        // Lets the dismissed bar leave before the next kind is drawn.
                        wait(3000);
                    }
                }
            }

            // Runs once per theme and language, after the page loop and whatever --pages says.
            if (!parser.isSet(QStringLiteral("sync-run")))
                continue;
            const QString suffix = theme + QLatin1Char('-') + language;
            // The Dashboard while its button runs a sync, then after the run.
            mainWindow->setProperty("selectedIndex", 0);
            wait(450);
            if (auto *page = mainWindow->property("currentPage").value<QQuickItem *>()) {
                QMetaObject::invokeMethod(page, "_performSync");
                // Short on purpose: long enough for the page to show the run, early enough to
                // catch it before it ends.
                wait(100);
                save(QStringLiteral("dashboard-syncing-") + suffix);
                waitForIdle(registry.sync());
                wait(700);
                save(QStringLiteral("dashboard-after-sync-") + suffix);
                // Gives the result's message bar time to go before the next page is drawn.
                wait(3000);
            }
            // The Sync page at the encryption step of a run.
            mainWindow->setProperty("selectedIndex", 1);
            wait(450);
            bool saved = false;
            // Draws inside the signal handler, because polling could step over the moment. With
            // progress going 0.3, 0.55, 0.8 the picture is taken at 0.55. The flag is set before
            // drawing and keeps it to one picture; a run that ends earlier gives none.
            const auto connection = QObject::connect(&registry.sync(), &SyncService::changed, &app, [&] {
                if (!saved && registry.sync().status() == SyncService::SyncStatus::Running &&
                    registry.sync().progress() >= 0.55) {
                    saved = true;
                    save(QStringLiteral("sync-running-") + suffix);
                }
            });
            if (auto *page = mainWindow->property("currentPage").value<QQuickItem *>())
                QMetaObject::invokeMethod(page, "_startSync");
            waitForIdle(registry.sync());
            // The lambda refers to `saved`, which lives only for this pass, and the runs further
            // down emit the same signal, so the connection has to end here.
            QObject::disconnect(connection);
            wait(700);
            save(QStringLiteral("sync-after-run-") + suffix);
            wait(3000);
            // Further down the page, the runs just made.
            if (auto *page = mainWindow->property("currentPage").value<QQuickItem *>()) {
                QObject *column = page->findChild<QObject *>(QStringLiteral("pageColumn"));
                QObject *card = page->findChild<QObject *>(QStringLiteral("recentSyncsCard"));
                if (column && card) {
                    QMetaObject::invokeMethod(column, "reveal", Q_ARG(QVariant, QVariant::fromValue(card)));
                    wait(400);
                    save(QStringLiteral("sync-recent-") + suffix);
                }
            }
            // The question before a run replaces a far larger copy on the phone.
            mainWindow->setProperty("selectedIndex", 0);
            wait(450);
            // Invented counts, 50,000 rows for items and 10,000 for each other table, stored as
            // those of the last sync. Beside them the opened database looks far smaller, which
            // brings up the question.
            RowCounts larger;
            for (const QString &table : TableData::tableNames())
                larger.tables.append({table, table == QLatin1String("items") ? 50'000 : 10'000});
            registry.settings().setLastSyncRows(larger);
            // Started without waiting for its end: the run stops at the question, and the answer
            // is given further down in this same function. The result is not needed, hence the
            // empty callback.
            QCoro::connect(registry.sync().performSync(), window, [](bool) {});
            // Polls for at most 200 × 50 ms = 10 seconds; the picture is taken either way.
            for (int i = 0; i < 200 && !registry.sync().replacementPending(); ++i)
                wait(50);
            wait(500);
            save(QStringLiteral("dashboard-replace-") + suffix);
            // Declines, so the run ends without replacing the copy.
            registry.sync().answerReplacement(false);
            waitForIdle(registry.sync());
            // Without this the invented counts would raise the question again in the runs that
            // follow.
            registry.settings().remove(SettingsService::kLastSyncRows);
            for (QObject *shown : window->findChildren<QObject *>(QStringLiteral("messageBar")))
                QMetaObject::invokeMethod(shown, "dismiss");
            wait(700);
            // Ten days of failed automatic runs later (the identifier gone): the stale copy's bar.
            const QString id = registry.settings().clientId().value_or(QString());
            // Kept together with the identifier, as both are changed for the picture and written
            // back after it.
            const bool autoSync = registry.settings().autoSync();
            registry.settings().setAutoSync(true);
            registry.settings().remove(SettingsService::kClientId);
            // Moves only the scheduler's clock. A last sync on 1 March looks as if it were read on
            // 11 March.
            registry.scheduler().setClock([] { return QDateTime::currentDateTime().addDays(10); });
            // Waits for the check itself; a run that it starts may still be going, which the next
            // call covers.
            blockingWait(registry.scheduler().check());
            waitForIdle(registry.sync());
            wait(700);
            save(QStringLiteral("dashboard-stale-") + suffix);
            registry.settings().setClientId(id);
            registry.settings().setAutoSync(autoSync);
            registry.scheduler().setClock([] { return QDateTime::currentDateTime(); });
            // Checks once more with the real time and the restored settings, so the staleness does
            // not carry over into the next theme or language.
            blockingWait(registry.scheduler().check());
            waitForIdle(registry.sync());
            for (QObject *shown : window->findChildren<QObject *>(QStringLiteral("messageBar")))
                QMetaObject::invokeMethod(shown, "dismiss");
            wait(700);
        }
    }

    emulator.reset();
    std::printf("%d pictures in %s\n", written, qPrintable(output));
    // One written picture is enough for success; those that failed are named on the error output.
    return written > 0 ? 0 : 1;
}
