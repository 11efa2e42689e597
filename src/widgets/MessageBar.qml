import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// One transient message bar in its own layer of the window-wide overlay (SnackbarHelper).
// Fade-in starts 250 ms after creation and lasts 250 ms; fade-out starts 3 s after the
// fade-in began; the layer is removed 3.5 s after creation. Dismiss fades out at once. An error
// that says why (`detail`, on a second line) stays until it is dismissed.
// Assistive technology meets the bar as an alert named by its message when it starts to show,
// and Dismiss as a button in the Tab order; a bar that goes while Dismiss holds the focus hands
// it back to where it came from.
Item {
    id: layer

    property string message
    property string detail
    // 0 success, 1 error, 2 info (SnackbarHelper.success / error / info)
    property int kind: 0
    readonly property bool persistent: kind === 1 && detail.length > 0
    readonly property bool dismissed: _dismissed
    property bool _dismissed: false

    objectName: "messageBar"
    anchors.fill: parent

    function dismiss() {
        if (_dismissed)
            return
        _returnFocus()
        _dismissed = true
        fadeInDelay.stop()
        fadeOutDelay.stop()
        removal.stop()
        fadeIn.stop()
        fadeOut.start()
        dismissRemoval.start()
    }

    // The last control that held the keyboard focus outside the bar.
    property Item _focusBefore: null
    Component.onCompleted: _focusBefore = Window.activeFocusItem
    Connections {
        target: layer.Window.window
        function onActiveFocusItemChanged() {
            const item = layer.Window.activeFocusItem
            if (item && item !== dismissButton)
                layer._focusBefore = item
        }
    }
    function _returnFocus() {
        if (dismissButton.activeFocus && _focusBefore)
            _focusBefore.forceActiveFocus(dismissButton.focusReason)
    }

    readonly property color _severityColor: kind === 0
        ? (DesktopTheme.dark ? "#FF6CCB5F" : "#FF0F7B0F")
        : kind === 1 ? (DesktopTheme.dark ? "#FFFF99A4" : "#FFC42B1C")
                     : (DesktopTheme.dark ? DesktopTheme.accentShades.lighter : DesktopTheme.accentShades.dark)

    Item {
        id: bar
        objectName: "messageBarBox"
        opacity: 0
        // Shown from the first step of the fade-in on: that is when it is announced.
        visible: opacity > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(row.implicitWidth + 24, layer.width - 32)
        height: Math.max(48, row.implicitHeight + 16)

        // Elevation 8: a soft shadow of stacked translucent outlines.
        Repeater {
            model: 4
            Rectangle {
                required property int index
                anchors.fill: parent
                anchors.margins: -(index + 1) * 2
                anchors.topMargin: -(index + 1) * 2 + 4
                anchors.bottomMargin: -(index + 1) * 2 - 4
                radius: 4 + (index + 1) * 2
                color: Qt.rgba(0, 0, 0, 0.05)
            }
        }

        Rectangle {
            anchors.fill: parent
            // The window background behind the tint, so the bar never shows through.
            color: DesktopTheme.windowBase
            radius: layer.kind === 2 ? 0 : 4
        }
        Rectangle {
            anchors.fill: parent
            radius: layer.kind === 2 ? 0 : 4
            color: layer.kind === 0 ? (DesktopTheme.dark ? "#FF393D1B" : "#FFDFF6DD")
                 : layer.kind === 1 ? (DesktopTheme.dark ? "#FF442726" : "#FFFDE7E9")
                 : DesktopTheme.windowBackground
            // The plain information box has a border only in the dark theme, where it would
            // otherwise be a black box on a black page.
            border.width: layer.kind === 2 ? (DesktopTheme.dark ? 1 : 0) : 1
            border.color: layer.kind === 2 ? DesktopTheme.infoBarStroke
                                           : DesktopTheme.dark ? "#19000000" : "#0F000000"
        }

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 12

            FluentIcon {
                objectName: "messageBarIcon"
                glyph: layer.kind === 0 ? Glyphs.checkMarkCircleFilled : layer.kind === 1 ? Glyphs.dismissCircleFilled : Glyphs.infoFilled
                size: 20
                color: layer._severityColor
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.maximumWidth: Math.max(0, layer.width - 32 - 100)
                TextBlock {
                    objectName: "messageBarText"
                    text: layer.message
                    font: DesktopTheme.bodyStrong
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    // The bar carries the message (Qt 6.4 reports a text item as plain text only).
                    Accessible.ignored: true
                }
                TextBlock {
                    objectName: "messageBarDetail"
                    visible: layer.detail.length > 0
                    text: layer.detail
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
            }
            ToolButton {
                id: dismissButton
                objectName: "messageBarDismiss"
                implicitWidth: 32
                implicitHeight: 32
                contentItem: Item {
                    FluentIcon {
                        anchors.centerIn: parent
                        glyph: Glyphs.close
                        size: 16
                    }
                }
                background: Rectangle {
                    radius: 4
                    color: dismissButton.down ? DesktopTheme.subtlePressed
                         : dismissButton.hovered ? DesktopTheme.subtleHover : "transparent"
                    FocusRing {
                        shown: dismissButton.visualFocus
                    }
                }
                Accessible.name: qsTr("Dismiss")
                Accessible.onPressAction: layer.dismiss()
                onClicked: layer.dismiss()
            }
        }

        Accessible.role: Accessible.AlertMessage
        Accessible.name: layer.detail.length > 0 ? layer.message + " " + layer.detail : layer.message
    }

    // The schedule, in milliseconds at SnackbarHelper.timeScale 1.
    function _scaled(ms) {
        return Math.round(ms * SnackbarHelper.timeScale)
    }

    NumberAnimation {
        id: fadeIn
        target: bar
        property: "opacity"
        to: 1
        duration: layer._scaled(DesktopTheme.mediumDuration)
    }
    NumberAnimation {
        id: fadeOut
        target: bar
        property: "opacity"
        to: 0
        duration: layer._scaled(DesktopTheme.mediumDuration)
    }
    Timer {
        id: fadeInDelay
        interval: layer._scaled(250)
        running: true
        onTriggered: fadeIn.start()
    }
    Timer {
        id: fadeOutDelay
        interval: layer._scaled(250 + 3000)
        running: !layer.persistent
        onTriggered: {
            layer._returnFocus()
            fadeOut.start()
        }
    }
    Timer {
        id: removal
        interval: layer._scaled(3500)
        running: !layer.persistent
        onTriggered: layer.destroy()
    }
    Timer {
        id: dismissRemoval
        interval: layer._scaled(DesktopTheme.mediumDuration)
        onTriggered: layer.destroy()
    }
}
