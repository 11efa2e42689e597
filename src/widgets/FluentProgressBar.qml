import QtQuick
import Korvane

// A determinate progress bar after Fluent 2: a 1 px track with a 3 px rounded accent bar.
// Assistive technology reads its value (`from` to `to`) and `text` as its name.
ProgressTrack {
    id: bar

    implicitWidth: 200
    implicitHeight: 3

    Rectangle {
        objectName: "progressTrack"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        radius: 0.5
        color: DesktopTheme.controlStrongStroke
    }
    Rectangle {
        objectName: "progressIndicator"
        width: bar.position * parent.width
        height: parent.height
        radius: height / 2
        color: DesktopTheme.accent
    }

    // Makes the item known to assistive technology; what it reads comes from ProgressTrack.
    Accessible.role: Accessible.ProgressBar
    Accessible.name: text
}
