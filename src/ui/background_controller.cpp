#include "ui/background_controller.h"

#include "app/app_service.h"
#include "app/diagnostics.h"
#include "providers/locale_provider.h"
#include "store/settings_service.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"
#include "ui/settings_bridge.h"
#include "ui/ui_session.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <exception>
#include <stdexcept>

namespace {

// A free coroutine: the run's unexpected error becomes a failure instead of escaping.
QCoro::Task<bool> settledRun(SyncService &sync)
{
    try {
        // Started with the window hidden: no page is there to ask whether the phone's copy may
        // shrink, so it is kept (the activity log says how to go on).
        co_return co_await sync.performSync({SyncService::Trigger::Window, SyncService::WhenSmaller::Refuse});
    } catch (const std::exception &error) {
        qCCritical(lcUi).noquote().nospace() << "Sync from the tray ended with an error: " << error.what();
        co_return false;
    }
}

} // namespace

void BackgroundController::setRegistry(AppService *registry)
{
    s_registry = registry;
}

AppService &BackgroundController::registry()
{
    if (!s_registry)
        throw std::logic_error("The services were not registered for QML before the engine loaded");
    return *s_registry;
}

BackgroundController::BackgroundController(QQmlEngine *engine)
    : QObject(engine), _trayAvailable(&BackgroundController::platformHasTray),
      _quit([] { QCoreApplication::quit(); }), _autostart(Autostart::forThisProgram())
{
    SyncScheduler &scheduler = registry().scheduler();
    QObject::connect(&scheduler, &SyncScheduler::runFinished, this, &BackgroundController::runFinished);
    // The switch and the interval take effect at once.
    UiSession *session = UiSession::of(engine);
    QObject::connect(session->settings(), &SettingsBridge::syncScheduleChanged, &scheduler,
                     &SyncScheduler::reconsider);
    // After the session has installed the new language's translator (it connected first).
    QObject::connect(session->localeProvider(), &LocaleProvider::localeChanged, this,
                     &BackgroundController::retranslate);
}

BackgroundController::~BackgroundController() = default;

BackgroundController *BackgroundController::of(QQmlEngine *engine)
{
    if (auto *controller = engine->findChild<BackgroundController *>(QString(), Qt::FindDirectChildrenOnly))
        return controller;
    return new BackgroundController(engine);
}

BackgroundController *BackgroundController::create(QQmlEngine *engine, QJSEngine *)
{
    BackgroundController *controller = of(engine);
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

bool BackgroundController::platformHasTray()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

void BackgroundController::setTrayAvailability(std::function<bool()> available)
{
    _trayAvailable = std::move(available);
}

void BackgroundController::setQuitHandler(std::function<void()> quit)
{
    _quit = std::move(quit);
}

void BackgroundController::setInTray(bool inTray)
{
    if (_inTray == inTray)
        return;
    _inTray = inTray;
    Q_EMIT inTrayChanged();
}

bool BackgroundController::hideToTray(QQuickWindow *window)
{
    if (!window || !registry().settings().autoSync() || !_trayAvailable())
        return false;
    _window = window;
    // The hidden window must not count as the last one closing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ensureTrayIcon();
    if (_icon)
        _icon->show();
    window->hide();
    setInTray(true);
    qCInfo(lcUi) << "Window hidden to the system tray; auto-sync goes on";
    return true;
}

void BackgroundController::adoptWindow(QQuickWindow *window)
{
    _window = window;
}

bool BackgroundController::startInTray(QQuickWindow *window)
{
    if (!window || !_trayAvailable())
        return false;
    _window = window;
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ensureTrayIcon();
    if (_icon)
        _icon->show();
    window->hide();
    setInTray(true);
    qCInfo(lcUi) << "Started hidden in the system tray";
    return true;
}

bool BackgroundController::startsWithComputer() const
{
    return _autostart.isEnabled();
}

bool BackgroundController::setStartsWithComputer(bool enabled)
{
    const bool done = _autostart.setEnabled(enabled);
    Q_EMIT startsWithComputerChanged();
    return done;
}

void BackgroundController::openWindow()
{
    if (_icon)
        _icon->hide();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    setInTray(false);
    if (_window) {
        if (_window->visibility() == QWindow::Minimized)
            _window->showNormal();
        else
            _window->show();
        _window->raise();
        _window->requestActivate();
        qCInfo(lcUi) << "Window brought to the front";
    }
}

void BackgroundController::synchronizeNow()
{
    SyncService &sync = registry().sync();
    // A run is going already (automatic, or started before the window was closed): it reports itself.
    if (sync.status() == SyncService::SyncStatus::Running)
        return;
    QCoro::connect(settledRun(sync), this, [this](bool succeeded) { Q_EMIT runFinished(succeeded); });
}

void BackgroundController::quit()
{
    if (_icon)
        _icon->hide();
    // A run in progress is stopped first, so its temporary files are wiped before the end.
    QCoro::connect(registry().sync().stopAndWait(), this, [this] { _quit(); });
}

void BackgroundController::ensureTrayIcon()
{
    // QMenu is a widget: without a QApplication (the tests' QGuiApplication) there is no icon.
    if (_icon || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    _menu = std::make_unique<QMenu>();
    _openAction = _menu->addAction(QString(), this, &BackgroundController::openWindow);
    _syncAction = _menu->addAction(QString(), this, &BackgroundController::synchronizeNow);
    _menu->addSeparator();
    _quitAction = _menu->addAction(QString(), this, &BackgroundController::quit);
    _icon = std::make_unique<QSystemTrayIcon>(QGuiApplication::windowIcon());
    _icon->setContextMenu(_menu.get());
    QObject::connect(_icon.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                             openWindow();
                     });
    retranslate();
}

void BackgroundController::retranslate()
{
    if (!_icon)
        return;
    _icon->setToolTip(QStringLiteral("Korvane Cloud Sync"));
    _openAction->setText(tr("Open Korvane Cloud Sync"));
    _syncAction->setText(tr("Synchronize now"));
    _quitAction->setText(tr("Quit"));
}
