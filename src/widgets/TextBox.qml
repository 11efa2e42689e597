import QtQuick
import QtQuick.Controls
import Korvane

// A text field after Fluent 2: 32 px high, 4 px corners, a 1 px border whose bottom edge is
// the strong stroke, and the accent as a 2 px bottom stroke while the field has the focus.
TextField {
    id: field

    // A value that may be longer than the field (a file path): it scrolls within the field, and
    // its tool tip shows it whole. Otherwise the layout must give the field room for its text.
    property bool scrollsOnPurpose: false

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    leftPadding: 11
    rightPadding: 11
    topPadding: 5
    bottomPadding: 6
    verticalAlignment: TextInput.AlignVCenter
    hoverEnabled: true
    font: DesktopTheme.body
    color: enabled ? DesktopTheme.textPrimary : DesktopTheme.textDisabled
    placeholderTextColor: enabled ? DesktopTheme.textSecondary : DesktopTheme.textDisabled
    selectionColor: DesktopTheme.accent
    ToolTip.text: text
    ToolTip.visible: scrollsOnPurpose && hovered && contentWidth > width - leftPadding - rightPadding
    ToolTip.delay: 500
    selectedTextColor: DesktopTheme.textOnAccent

    background: Rectangle {
        id: surface
        readonly property real underline: field.activeFocus ? 2 : 1

        implicitWidth: 120
        implicitHeight: DesktopTheme.controlHeight
        radius: DesktopTheme.controlRadius
        color: !field.enabled ? DesktopTheme.controlFillDisabled
             : field.activeFocus ? DesktopTheme.controlFillInputActive
             : field.hovered ? DesktopTheme.controlFillHover : DesktopTheme.controlFill
        border.width: 1
        border.color: DesktopTheme.controlStroke

        // The bottom edge of the rounded outline in the underline's colour and thickness.
        Item {
            objectName: "textBoxUnderline"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: surface.underline
            clip: true
            Rectangle {
                width: parent.width
                height: surface.height
                y: parent.height - height
                radius: surface.radius
                color: "transparent"
                border.width: surface.underline
                border.color: field.activeFocus ? DesktopTheme.accent : DesktopTheme.controlStrongStroke
            }
        }
    }
}
