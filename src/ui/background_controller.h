#pragma once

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
// auto-sync off, or on a desktop without a tray, closing quits as it always did.
// QML: the singleton `Background`, one per engine.
class BackgroundController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Background)
    QML_SINGLETON
    Q_PROPERTY(bool inTray READ inTray NOTIFY inTrayChanged)
public:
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

    // The tray menu's commands.
    Q_INVOKABLE void openWindow();
    Q_INVOKABLE void synchronizeNow();
    // Ends the program: the one way out while the window is hidden.
    Q_INVOKABLE void quit();

    // For tests: whether a tray is offered, and what ending the program does.
    void setTrayAvailability(std::function<bool()> available);
    void setQuitHandler(std::function<void()> quit);
    // Made when the window first goes to the tray, and only under a QApplication.
    QSystemTrayIcon *trayIcon() const { return _icon.get(); }
    QMenu *trayMenu() const { return _menu.get(); }

Q_SIGNALS:
    void inTrayChanged();
    // A run not started from a page has ended: an automatic one, or one from the tray menu.
    void runFinished(bool succeeded);

private:
    static AppService &registry();
    void ensureTrayIcon();
    void retranslate();
    void setInTray(bool inTray);

    std::function<bool()> _trayAvailable;
    std::function<void()> _quit;
    QPointer<QQuickWindow> _window;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    QAction *_openAction = nullptr;
    QAction *_syncAction = nullptr;
    QAction *_quitAction = nullptr;
    bool _inTray = false;
};
