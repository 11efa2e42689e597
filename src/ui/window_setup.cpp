/*
 * Prepares a Qt Quick application's style, icon, main window and start-up error display. The style
 * is set first, then loadRoot builds the window from QML, and applyWindowOptions and showAndFocus
 * work on the pointer it returned. The engine keeps ownership of that window, so it must outlive
 * its use. reportStartupFailure stands apart: it needs only the application object and builds an
 * engine of its own.
 */
#include "ui/window_setup.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>

#include <iostream>

namespace WindowSetup {

void prepareApplication(QGuiApplication &app)
{
    // Qt Quick Controls settles its style when the controls are first imported, so a later call
    // would have no effect.
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    app.setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Korvane/assets/icons/app-icon.svg")));
}

void applyWindowOptions(QQuickWindow &window)
{
    const Qt::WindowStates states = window.windowStates();
    // The size and position set below are meant for a normal window, so these states are cleared
    // first.
    if (states & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        window.setWindowStates(Qt::WindowNoState);

    const QSize size(1100, 680);
    window.resize(size);
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        window.setScreen(screen);
        const QRect area = screen->availableGeometry();
        // On an available area of 1920 x 1040 at (0, 0) this gives x = (1920 - 1100) / 2 = 410 and
        // y = (1040 - 680) / 2 = 180. Adding area.x() and area.y() keeps the window on its own
        // screen when that screen does not start at the origin.
        window.setPosition(area.x() + (area.width() - size.width()) / 2,
                           area.y() + (area.height() - size.height()) / 2);
    }
    window.setMinimumSize(QSize(800, 600));
    window.setTitle(QStringLiteral("Korvane Cloud Sync"));
}

void showAndFocus(QQuickWindow &window)
{
    window.show();
    window.raise();
    window.requestActivate();
}

QQuickWindow *loadRoot(QQmlApplicationEngine &engine)
{
    // loadFromModule("Korvane", "KorvaneApp") arrives with Qt 6.5; this is the module's own file.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Korvane/KorvaneApp.qml")));
    const auto roots = engine.rootObjects();
    // constFirst() must not be called on an empty list, hence the test before it. A root that is
    // not a window also ends as null, through the cast.
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constFirst());
    if (!window)
        std::cerr << "Korvane Cloud Sync: the window could not be built" << std::endl;
    return window;
}

int reportStartupFailure(QGuiApplication &app, const QString &reason)
{
    std::cerr << "Korvane Cloud Sync could not start: " << reason.toStdString() << std::endl;
    // No Qt Widgets here: a tiny QML window carries the message.
    QQmlApplicationEngine engine;
    // Must come before loadData: "failure" is a required property, and without a value the window
    // would not be created.
    engine.setInitialProperties({{QStringLiteral("failure"), reason}});
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    title: "Korvane Cloud Sync"
    required property string failure
    width: 460; height: 200; visible: true
    ColumnLayout {
        anchors.fill: parent; anchors.margins: 20; spacing: 12
        Label { text: "Korvane Cloud Sync could not start."; font.bold: true; font.pixelSize: 16 }
        Label { text: failure; wrapMode: Text.Wrap; Layout.fillWidth: true; Layout.fillHeight: true }
        Button { text: "OK"; Layout.alignment: Qt.AlignRight; onClicked: Qt.quit() }
    }
}
)");
    // Without a window nothing could call Qt.quit(), and exec() would wait for ever.
    if (!engine.rootObjects().isEmpty())
        app.exec();
    return 1;
}

} // namespace WindowSetup
