import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// A command of a page's command bar: icon and label, flat.
ToolButton {
    id: command

    property string glyph

    implicitHeight: 36
    leftPadding: 10
    rightPadding: 10

    contentItem: RowLayout {
        spacing: 8
        FluentIcon {
            glyph: command.glyph
            size: 16
            color: command.enabled ? DesktopTheme.iconColor : DesktopTheme.textDisabled
        }
        Label {
            text: command.text
            font: DesktopTheme.body
            color: command.enabled ? DesktopTheme.textPrimary : DesktopTheme.textDisabled
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        radius: 4
        color: command.down ? DesktopTheme.subtlePressed : command.hovered ? DesktopTheme.subtleHover : "transparent"
        FocusRing {
            shown: command.visualFocus
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: enabled ? "" : DesktopTheme.disabledDescription
    // Qt 6.4 does not press a control for assistive technology by itself.
    Accessible.onPressAction: if (enabled) clicked()
}
