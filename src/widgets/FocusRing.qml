import QtQuick
import Korvane

// Keyboard focus around a control: a 2 px ring in the text colour with a 1 px ring of the
// opposite colour inside it, 3 px outside the control's edge. Put it in the control's
// background and show it while the focus came from the keyboard (`visualFocus`).
Rectangle {
    id: ring

    property bool shown: false
    property real cornerRadius: DesktopTheme.controlRadius
    // How far outside the control the ring lies (negative: inside, for clipped containers).
    property real outset: 3

    objectName: "focusRing"
    visible: shown
    anchors.fill: parent
    anchors.margins: -outset
    radius: Math.max(0, cornerRadius + outset)
    color: "transparent"
    border.width: 2
    border.color: DesktopTheme.focusStrokeOuter

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Math.max(0, ring.cornerRadius + ring.outset - 2)
        color: "transparent"
        border.width: 1
        border.color: DesktopTheme.focusStrokeInner
    }
}
