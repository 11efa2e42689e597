/*
 * Keeps the program reachable from the system tray while its window is hidden, and turns sync runs
 * and alerts into tray states and desktop notifications. Signals from the sync service and the
 * alerts lead to updateTray(), which derives one state and repaints the icon and tooltip from it.
 * The icon and its menu are built on first need by ensureTrayIcon(), so code that touches them
 * checks _icon first. Hiding and reopening the window are a pair: _toTray() changes the
 * quit-on-last-window rule, the icon and the inTray flag, and openWindow() sets them back.
 */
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
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include <exception>
#include <stdexcept>

namespace {

// A free coroutine: the run's unexpected error becomes a failure instead of escaping.
QCoro::Task<bool> settledRun(SyncService &sync)
{
    // The co_await has to stand inside the try: an exception from the run surfaces where the task
    // is awaited, so handing the task on unawaited would bypass this catch. The service is held by
    // reference across the suspension and must outlive the run.
    try {
        // Started with the window hidden: no page is there to ask whether the phone's copy may
        // shrink, so it is kept (the activity log says how to go on).
        co_return co_await sync.performSync({SyncService::Trigger::Window, SyncService::WhenSmaller::Refuse});
    } catch (const std::exception &error) {
        qCCritical(lcUi).noquote().nospace() << "Sync from the tray ended with an error: " << error.what();
        co_return false;
    }
}

// The format is fixed and does not follow the interface language. An invalid time gives an empty
// string, so callers check for a time first.
QString timeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

AppService &BackgroundController::registry()
{
    return AppService::instance();
}

// The tray test and the quit action are stored as callables, so setTrayAvailability() and
// setQuitHandler() can replace them without a real tray or a real exit.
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

    // What the tray shows follows the runs and the alerts; the alerts reach the desktop.
    QObject::connect(&registry().sync(), &SyncService::changed, this, &BackgroundController::updateTray);
    QObject::connect(&registry().alerts(), &SyncAlerts::changed, this, &BackgroundController::updateTray);
    QObject::connect(&registry().alerts(), &SyncAlerts::alertRaised, this, &BackgroundController::present);
    // Where the desktop has no notification service of its own (Windows): the tray's balloon.
    registry().notifier().setFallback(
        [self = QPointer(this)](const DesktopNotifier::Notification &notification) {
            // The notifier keeps this callback, and no signal connection ends it with the
            // controller; the QPointer turns null on destruction and makes a late call harmless.
            if (!self)
                return;
            self->ensureTrayIcon();
            if (!self->_icon)
                return;
            // Qt shows a balloon only for a visible tray icon, so the icon is shown first, even if
            // the window is open.
            self->_icon->show();
            self->_icon->showMessage(notification.summary, notification.body,
                                     notification.urgency == DesktopNotifier::Urgency::Critical
                                         ? QSystemTrayIcon::Warning
                                         : QSystemTrayIcon::Information);
        });
    // Takes in a run or an alert that precedes the connections above. No icon exists yet, so this
    // only settles _trayState.
    updateTray();
}

BackgroundController::~BackgroundController() = default;

// One controller per engine: the constructor makes it a direct child of the engine, which is where
// the next call finds it, and the engine deletes it with its other children.
BackgroundController *BackgroundController::of(QQmlEngine *engine)
{
    if (auto *controller = engine->findChild<BackgroundController *>(QString(), Qt::FindDirectChildrenOnly))
        return controller;
    return new BackgroundController(engine);
}

BackgroundController *BackgroundController::create(QQmlEngine *engine, QJSEngine *)
{
    BackgroundController *controller = of(engine);
    // The controller already belongs to its QObject parent; without this the QML engine would take
    // ownership of the singleton as well.
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

bool BackgroundController::platformHasTray()
{
    // The tray classes are widgets code, so the application type is tested first and the tray is
    // not queried under a plain QGuiApplication.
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

// False means nothing was changed and the window is still as it was, so the caller can go on
// closing it. Auto-sync must be on here, whereas startInTray() asks only for a window and a tray.
bool BackgroundController::hideToTray(QQuickWindow *window)
{
    if (!window || !registry().settings().autoSync() || !_trayAvailable())
        return false;
    _toTray(window);
    qCInfo(lcUi) << "Window hidden to the system tray; auto-sync goes on";
    return true;
}

void BackgroundController::_toTray(QQuickWindow *window)
{
    _window = window;
    // The hidden window must not count as the last one closing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ensureTrayIcon();
    if (_icon)
        _icon->show();
    window->hide();
    setInTray(true);
}

void BackgroundController::adoptWindow(QQuickWindow *window)
{
    _window = window;
}

bool BackgroundController::startInTray(QQuickWindow *window)
{
    if (!window || !_trayAvailable())
        return false;
    _toTray(window);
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
    // Emitted even when the change failed, so that whoever shows the setting reads isEnabled()
    // again and falls back to the real state.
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
        // A window hidden by _toTray() reports Hidden and takes the show() branch; Minimized means
        // it is still shown but iconified, which showNormal() ends.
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
    // The controller is the context object: if it is destroyed during the run, the callback is
    // dropped. The scheduler's runs come out through the same runFinished signal.
    QCoro::connect(settledRun(sync), this, [this](bool succeeded) { Q_EMIT runFinished(succeeded); });
}

void BackgroundController::quit()
{
    // The icon goes at once, though stopping a run can take a while; _quit() is called only when
    // stopAndWait() completes.
    if (_icon)
        _icon->hide();
    // A run in progress is stopped first, so its temporary files are wiped before the end.
    QCoro::connect(registry().sync().stopAndWait(), this, [this] { _quit(); });
}

QString BackgroundController::trayToolTip() const
{
    QString tip = QStringLiteral("Korvane Cloud Sync");
    const auto lastSync = registry().settings().lastSyncTime();
    tip += QLatin1Char('\n') + (lastSync ? tr("Last successful sync: %1").arg(timeText(*lastSync))
                                         : tr("No successful sync yet"));
    if (_trayState == TrayState::Syncing) {
        tip += QLatin1Char('\n') + tr("Synchronizing…");
    } else if (_trayState == TrayState::NeedsAttention) {
        const SyncAlerts &alerts = registry().alerts();
        // A stale copy takes precedence: its own reason is shown rather than that of the latest
        // failure. Either may be empty, which selects the text without a reason.
        const QString reason = alerts.copyStale() ? alerts.staleReason() : alerts.lastFailureReason();
        tip += QLatin1Char('\n') +
               (reason.isEmpty() ? tr("Needs attention") : tr("Needs attention: %1").arg(reason));
    }
    return tip;
}

void BackgroundController::updateTray()
{
    // A run under way outranks an alert, so during a retry the icon shows syncing and returns to
    // attention afterwards if the alert still stands.
    TrayState state = TrayState::Idle;
    if (registry().sync().status() == SyncService::SyncStatus::Running)
        state = TrayState::Syncing;
    else if (registry().alerts().needsAttention())
        state = TrayState::NeedsAttention;
    const bool changed = state != _trayState;
    _trayState = state;
    // Refreshed even when the state is the same, because the tooltip also carries the last sync
    // time and the failure reason, which can change on their own.
    if (_icon) {
        _icon->setIcon(iconFor(_trayState));
        _icon->setToolTip(trayToolTip());
    }
    if (changed)
        Q_EMIT trayStateChanged();
}

QIcon BackgroundController::iconFor(TrayState state)
{
    // A reference into the cache, so the assignments in the return statements below also store the
    // icon. A null base leaves the entry null, and the next call tries again.
    QIcon &icon = _stateIcons[int(state)];
    if (!icon.isNull())
        return icon;
    const QIcon base = QGuiApplication::windowIcon();
    if (state == TrayState::Idle || base.isNull())
        return icon = base;
    // The program's icon with a badge in its lower corner: the sync arrows on the accent colour,
    // or the warning sign on red.
    constexpr int kSize = 64;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    base.paint(&painter, QRect(0, 0, kSize, kSize));
    // With 64 pixels the badge starts at 28.16 and is 35.84 wide, so it ends exactly at the right
    // and bottom edges.
    const QRectF badge(kSize * 0.44, kSize * 0.44, kSize * 0.56, kSize * 0.56);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(state == TrayState::Syncing ? QColor(0x00, 0x78, 0xD4) : QColor(0xC4, 0x2B, 0x1C));
    painter.drawEllipse(badge);
    QSvgRenderer glyph(state == TrayState::Syncing ? QStringLiteral(":/qt/qml/Korvane/icons/e895.svg")
                                                   : QStringLiteral(":/qt/qml/Korvane/icons/e7ba.svg"));
    if (glyph.isValid()) {
        // A 20% inset on each side leaves 35.84 - 2 × 7.168 = 21.504, rounded to a 22-pixel square
        // for the sign.
        const QRectF area = badge.adjusted(badge.width() * 0.2, badge.height() * 0.2, -badge.width() * 0.2,
                                           -badge.height() * 0.2);
        QImage mark(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        mark.fill(Qt::transparent);
        QPainter tint(&mark);
        glyph.render(&tint);
        // SourceIn keeps the alpha of the drawn sign and replaces its colour, so the glyph turns
        // white whatever colour the SVG has.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(mark.rect(), Qt::white);
        tint.end();
        painter.drawImage(area.topLeft(), mark);
    }
    painter.end();
    return icon = QIcon(QPixmap::fromImage(image));
}

DesktopNotifier::Notification BackgroundController::notificationFor(const SyncAlerts::Alert &alert,
                                                                    const SyncAlerts &alerts,
                                                                    const std::optional<QDateTime> &lastSync)
{
    using Kind = SyncAlerts::Alert::Kind;
    switch (alert.kind) {
    case Kind::RunFailed:
        return {tr("Automatic sync failed"), alert.reason, DesktopNotifier::Urgency::Normal};
    case Kind::CopyKept:
        return {tr("Automatic sync skipped to keep the phone's copy"), alert.reason,
                DesktopNotifier::Urgency::Normal};
    case Kind::Recovered:
        return {tr("Sync works again"),
                lastSync ? tr("The phone's copy was renewed at %1.").arg(timeText(*lastSync)) : QString(),
                DesktopNotifier::Urgency::Normal};
    case Kind::CopyStale: {
        // An invalid copyMadeAt() means there is no time to name, so the text counts from the
        // switching on of auto-sync instead.
        QString body = alerts.copyMadeAt().isValid()
                           ? tr("No sync has succeeded since %1.").arg(timeText(alerts.copyMadeAt()))
                           : tr("No sync has succeeded since auto-sync was switched on.");
        if (!alert.reason.isEmpty())
            body += QLatin1Char(' ') + tr("Last problem: %1").arg(alert.reason);
        return {tr("The phone's copy is out of date"), body, DesktopNotifier::Urgency::Critical};
    }
    }
    // The switch has no default, so a compiler can warn about a newly added kind; a value outside
    // the enum ends here with an empty notification.
    return {};
}

void BackgroundController::present(const SyncAlerts::Alert &alert)
{
    registry().notifier().notify(
        notificationFor(alert, registry().alerts(), registry().settings().lastSyncTime()));
}

void BackgroundController::ensureTrayIcon()
{
    // QMenu is a widget: without a QApplication (the tests' QGuiApplication) there is no icon.
    if (_icon || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // setContextMenu() does not take ownership, so the menu is held in a member beside the icon.
    _menu = std::make_unique<QMenu>();
    _openAction = _menu->addAction(QString(), this, &BackgroundController::openWindow);
    _syncAction = _menu->addAction(QString(), this, &BackgroundController::synchronizeNow);
    _menu->addSeparator();
    _quitAction = _menu->addAction(QString(), this, &BackgroundController::quit);
    _icon = std::make_unique<QSystemTrayIcon>(iconFor(_trayState));
    _icon->setContextMenu(_menu.get());
    QObject::connect(_icon.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                             openWindow();
                     });
    // The actions were added with empty texts; retranslate() fills them here and again after each
    // language change, which keeps the wording in one place.
    retranslate();
}

void BackgroundController::retranslate()
{
    // The actions are created together with the icon, so this one check covers them too.
    if (!_icon)
        return;
    _icon->setToolTip(trayToolTip());
    _openAction->setText(tr("Open Korvane Cloud Sync"));
    _syncAction->setText(tr("Synchronize now"));
    _quitAction->setText(tr("Quit"));
}
