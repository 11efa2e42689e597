import QtQuick
import Korvane

// The surface of a button or drop-down: 4 px corners, a 1 px border that is darker along
// the bottom edge, and the keyboard focus ring.
Rectangle {
    id: surface

    property color stroke: DesktopTheme.controlStroke
    property color bottomStroke: DesktopTheme.controlStrokeBottom
    property bool focusShown: false

    implicitWidth: 32
    implicitHeight: DesktopTheme.controlHeight
    radius: DesktopTheme.controlRadius
    border.width: 1
    border.color: stroke

    Rectangle {
        x: surface.radius
        y: parent.height - 1
        width: parent.width - 2 * surface.radius
        height: 1
        color: surface.bottomStroke
    }

    FocusRing {
        shown: surface.focusShown
        cornerRadius: surface.radius
    }
}
