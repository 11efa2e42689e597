#pragma once

#include <QString>

class QGuiApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace WindowSetup {

// Before any QML is loaded: the Universal style and the window icon.
void prepareApplication(QGuiApplication &app);

// The window options of start-up: back to the normal state if maximised, minimised or
// full screen, 1100 x 680, centred on the screen holding the pointer (the primary screen
// when none does), minimum 800 x 600, the title. Then shown and focused.
void applyWindowOptions(QQuickWindow &window);
void showAndFocus(QQuickWindow &window);

// Loads the root element KorvaneApp; null (with the reason on stderr) when it cannot be built.
QQuickWindow *loadRoot(QQmlApplicationEngine &engine);

// A failure that ended start-up before the window: a small window that says so, until closed.
// Returns the exit code to end the process with (non-zero).
int reportStartupFailure(QGuiApplication &app, const QString &reason);

} // namespace WindowSetup
