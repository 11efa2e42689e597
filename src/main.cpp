#include "app/app_service.h"
#include "app/application_identity.h"
#include "app/diagnostics.h"
#include "config/app_config.h"
#include "platform/blocking_wait.h"
#include "platform/termination_signals.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"
#include "ui/page_check.h"
#include "ui/window_setup.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <exception>
#include <iostream>
#include <memory>

Q_IMPORT_QML_PLUGIN(KorvanePlugin)

int main(int argc, char *argv[])
{
    // QApplication rather than QGuiApplication for the system tray (Qt Widgets); the window is QML.
    QApplication app(argc, argv);
    setApplicationIdentity();
    WindowSetup::prepareApplication(app);

    // An installation's self-test: no one is there to close a failure window.
    const bool checkPages = app.arguments().contains(QLatin1String(PageCheck::kOption));
    const auto startupFailure = [&app, checkPages](const QString &reason) {
        if (!checkPages)
            return WindowSetup::reportStartupFailure(app, reason);
        std::cerr << "Korvane Cloud Sync could not start: " << reason.toStdString() << std::endl;
        return 1;
    };

    Diagnostics::install();
    AppService &registry = AppService::instance();
    try {
        blockingWait(registry.initialize(AppConfig::fromBuild()));
    } catch (const std::exception &error) {
        return startupFailure(QString::fromUtf8(error.what()));
    }
    // Ctrl+C, a terminal closing, log-off or shut-down: a run in progress is stopped and its
    // temporary files wiped before the program ends.
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &app,
                     [&app, &registry](int signal) {
                         QCoro::connect(registry.sync().stopAndWait(), &app, [&app, signal] {
                             TerminationSignals::cleanupDone();
                             app.exit(128 + signal);
                         });
                     });
    if (app.arguments().contains(QStringLiteral("--test")))
        qCInfo(lcApp) << "Started with --test";

    QQmlApplicationEngine engine;
    std::unique_ptr<PageCheck> pageCheck;
    if (checkPages)
        pageCheck = std::make_unique<PageCheck>(engine);
    QQuickWindow *window = WindowSetup::loadRoot(engine);
    if (!window)
        return startupFailure(QStringLiteral("The window could not be built."));
    // Shown once the event loop runs, while the first frame is being prepared.
    QTimer::singleShot(0, window, [window, &registry, &pageCheck] {
        WindowSetup::applyWindowOptions(*window);
        WindowSetup::showAndFocus(*window);
        if (pageCheck)
            pageCheck->run(*window);
        // Automatic runs: the first check a minute after the window appears.
        registry.scheduler().start();
    });
    return app.exec();
}
