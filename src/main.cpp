#include "app/app_service.h"
#include "app/application_identity.h"
#include "app/diagnostics.h"
#include "config/app_config.h"
#include "platform/autostart.h"
#include "platform/blocking_wait.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"
#include "ui/background_controller.h"
#include "ui/page_check.h"
#include "ui/window_setup.h"

#include <QApplication>
#include <QPointer>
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
    Diagnostics::install();

    // An installation's self-test: no one is there to close a failure window.
    const bool checkPages = app.arguments().contains(QLatin1String(PageCheck::kOption));
    // Started by the sign-in (the autostart entry): into the tray, where there is one.
    const bool startHidden = !checkPages && app.arguments().contains(Autostart::kHiddenOption);

    WindowSetup::prepareApplication(app);
    const auto startupFailure = [&app, checkPages](const QString &reason) {
        if (!checkPages)
            return WindowSetup::reportStartupFailure(app, reason);
        std::cerr << "Korvane Cloud Sync could not start: " << reason.toStdString() << std::endl;
        return 1;
    };

    // One program per user, so one scheduler: a later start shows the running program's window
    // and ends at once. (The self-test runs beside it: it ends by itself and starts no sync.)
    std::unique_ptr<SingleInstance> instance;
    bool showRequested = false;
    QPointer<BackgroundController> background;
    if (!checkPages) {
        instance = std::make_unique<SingleInstance>(SingleInstance::keyForThisUser());
        const auto request =
            startHidden ? SingleInstance::Request::StayHidden : SingleInstance::Request::Show;
        switch (instance->claim(request)) {
        case SingleInstance::Role::HandedOver:
            return 0;
        case SingleInstance::Role::NoAnswer:
            return startupFailure(
                QStringLiteral("Korvane Cloud Sync is already running but does not answer."));
        case SingleInstance::Role::First:
            break;
        }
        // A request may come while the services start, before there is a window to show.
        QObject::connect(instance.get(), &SingleInstance::requested, &app,
                         [&showRequested, &background](SingleInstance::Request request) {
                             if (request != SingleInstance::Request::Show)
                                 return;
                             if (background)
                                 background->openWindow();
                             else
                                 showRequested = true;
                         });
    }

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
    QTimer::singleShot(0, window, [&, window] {
        WindowSetup::applyWindowOptions(*window);
        background = BackgroundController::of(&engine);
        background->adoptWindow(window);
        if (showRequested || !startHidden || !background->startInTray(window)) {
            WindowSetup::showAndFocus(*window);
            qCInfo(lcUi) << "Window shown";
        }
        if (pageCheck)
            pageCheck->run(*window);
        // Automatic runs: the first check a minute after the window appears.
        registry.scheduler().start();
    });
    return app.exec();
}
