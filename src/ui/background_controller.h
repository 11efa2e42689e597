#pragma once

#include "platform/autostart.h"
#include "platform/desktop_notifier.h"
#include "sync/sync_alerts.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <functional>
#include <memory>

class AppService;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The window's side of the work that goes on without it. Runs the user did not start from a page
// (automatic ones, and the tray's) are announced here, so the window shows their message bar
// while it is visible. And the system tray: closing the window with auto-sync on leaves the
// program running in the tray, whose menu opens the window again, starts a sync or quits. With
// auto-sync off, or on a desktop without a tray, closing quits as it always did. And starting with
// the computer: the sign-in starts the program with --hidden, straight into the tray. And the
// alerts (SyncAlerts): each becomes a desktop notification in the interface language, and the
// tray icon shows the state (idle, syncing, needs attention), its tooltip the last successful sync.
// QML: the singleton `Background`, one per engine.
class BackgroundController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Background)
    QML_SINGLETON
    Q_PROPERTY(bool inTray READ inTray NOTIFY inTrayChanged)
    // Whether the sign-in starts the program (the autostart entry is there and switched on).
    Q_PROPERTY(bool startsWithComputer READ startsWithComputer NOTIFY startsWithComputerChanged)
    Q_PROPERTY(TrayState trayState READ trayState NOTIFY trayStateChanged)
public:
    enum class TrayState { Idle, Syncing, NeedsAttention };
    Q_ENUM(TrayState)

    explicit BackgroundController(QQmlEngine *engine);
    ~BackgroundController() override;

    // The engine's controller, created on first use.
    static BackgroundController *of(QQmlEngine *engine);
    static BackgroundController *create(QQmlEngine *engine, QJSEngine *);

    // Whether this desktop shows tray icons: Qt Widgets' own check, which needs a QApplication.
    static bool platformHasTray();

    // Asked by the window's closing handler. True when the window has been hidden to the tray
    // (the close must then be refused); false when closing is to end the program.
    Q_INVOKABLE bool hideToTray(QQuickWindow *window);
    bool inTray() const { return _inTray; }
    // The window the tray menu and a second launch bring back; the program's main() hands it over.
    void adoptWindow(QQuickWindow *window);
    // Started with --hidden: into the tray, whatever the auto-sync switch says, when the desktop
    // has one (true); false when the window must be shown instead.
    bool startInTray(QQuickWindow *window);

    TrayState trayState() const { return _trayState; }
    // The tray icon's tooltip, as it is now (also while there is no icon).
    QString trayToolTip() const;
    // The notification an alert becomes, in the language in force.
    static DesktopNotifier::Notification notificationFor(const SyncAlerts::Alert &alert,
                                                         const SyncAlerts &alerts,
                                                         const std::optional<QDateTime> &lastSync);

    bool startsWithComputer() const;
    // Writes or removes the autostart entry; false when that failed (the reason is in the
    // traces), and the property then still says what is there.
    Q_INVOKABLE bool setStartsWithComputer(bool enabled);

    // The tray menu's commands.
    Q_INVOKABLE void openWindow();
    Q_INVOKABLE void synchronizeNow();
    // Ends the program: the one way out while the window is hidden.
    Q_INVOKABLE void quit();

    // For tests: whether a tray is offered, and what ending the program does.
    void setTrayAvailability(std::function<bool()> available);
    void setQuitHandler(std::function<void()> quit);
    // For tests: another program than the running one to start at sign-in.
    void setAutostart(Autostart autostart) { _autostart = std::move(autostart); }
    // Made when the window first goes to the tray, and only under a QApplication.
    QSystemTrayIcon *trayIcon() const { return _icon.get(); }
    QMenu *trayMenu() const { return _menu.get(); }

Q_SIGNALS:
    void inTrayChanged();
    void startsWithComputerChanged();
    void trayStateChanged();
    // A run not started from a page has ended: an automatic one, or one from the tray menu.
    void runFinished(bool succeeded);

private:
    static AppService &registry();
    void ensureTrayIcon();
    void retranslate();
    void updateTray();
    void present(const SyncAlerts::Alert &alert);
    QIcon iconFor(TrayState state);
    void setInTray(bool inTray);
    // Hides the window and shows the tray icon in its place.
    void _toTray(QQuickWindow *window);

    std::function<bool()> _trayAvailable;
    std::function<void()> _quit;
    Autostart _autostart;
    QPointer<QQuickWindow> _window;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    QAction *_openAction = nullptr;
    QAction *_syncAction = nullptr;
    QAction *_quitAction = nullptr;
    bool _inTray = false;
    TrayState _trayState = TrayState::Idle;
    QIcon _stateIcons[3];
};
