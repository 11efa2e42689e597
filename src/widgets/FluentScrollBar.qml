import QtQuick
import QtQuick.Controls
import Korvane

// A scroll bar after Fluent 2: a 2 px rounded thumb that widens to 6 px under the pointer,
// shown while scrolling or hovered. Hidden from assistive technology: Qt 6.4 gives it no value
// to read or set, and a screen reader moves through a page by its controls, which keep
// themselves in view.
ScrollBar {
    id: bar

    readonly property bool wide: hovered || pressed

    hoverEnabled: true
    padding: 2
    minimumSize: 0.1
    Accessible.ignored: true
    // A scroll view made while assistive technology is on makes its bars accessible again as
    // it completes (Qt 6.4): hide it once more when this one is complete.
    Component.onCompleted: Accessible.ignored = true

    contentItem: Rectangle {
        implicitWidth: bar.wide ? 6 : 2
        implicitHeight: bar.wide ? 6 : 2
        radius: Math.min(width, height) / 2
        color: DesktopTheme.controlStrongFill
        opacity: bar.policy === ScrollBar.AlwaysOn || (bar.active && bar.size < 1.0) ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: DesktopTheme.mediumDuration }
        }
        Behavior on implicitWidth {
            NumberAnimation { duration: 100 }
        }
    }
    background: Rectangle {
        implicitWidth: 10
        implicitHeight: 10
        radius: 5
        color: DesktopTheme.flyoutBackground
        opacity: bar.wide && bar.size < 1.0 ? 0.9 : 0
        Behavior on opacity {
            NumberAnimation { duration: DesktopTheme.mediumDuration }
        }
    }
}
