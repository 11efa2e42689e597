import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// One item of the navigation pane: icon and label; the selected one in the accent colour
// at weight 500, with the selection marker. Compact, only the icon shows, and the label is its
// tool tip and still its accessible name. A plain item rather than a control, so that
// assistive technology sees a page tab that can be pressed and reports itself selected
// (the controls impose their own role).
Item {
    id: item

    property string text
    property string glyph
    property bool selected: false
    property bool compact: false
    // What the tool tip says: the label, when the label is not shown.
    readonly property string toolTipText: compact ? text : ""
    readonly property bool hovered: mouse.containsMouse
    readonly property bool down: mouse.pressed

    signal clicked

    implicitHeight: 40
    activeFocusOnTab: true

    Keys.onSpacePressed: item.clicked()
    Keys.onReturnPressed: item.clicked()

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 4
        color: item.down ? DesktopTheme.subtlePressed
             : item.selected ? DesktopTheme.subtleSelected
             : item.hovered ? DesktopTheme.subtleHover : "transparent"
        FocusRing {
            shown: item.activeFocus
            outset: 0
        }
    }
    Rectangle {
        objectName: "selectionMarker"
        visible: item.selected
        x: 4
        width: 3
        height: 16
        radius: 1.5
        anchors.verticalCenter: parent.verticalCenter
        color: DesktopTheme.accent
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 16
        FluentIcon {
            glyph: item.glyph
            size: 18
            color: item.selected ? DesktopTheme.navigationSelected : DesktopTheme.iconColor
        }
        TextBlock {
            objectName: "navigationLabel"
            visible: !item.compact
            text: item.text
            font.family: DesktopTheme.fontFamily
            font.pixelSize: 14
            font.weight: item.selected ? Font.Medium : Font.Normal
            color: item.selected ? DesktopTheme.navigationSelected : DesktopTheme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.ignored: true
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: item.clicked()
    }

    ToolTip.text: toolTipText
    ToolTip.visible: toolTipText.length > 0 && (hovered || activeFocus)
    ToolTip.delay: hovered ? 500 : 0

    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.focusable: true
    Accessible.onPressAction: item.clicked()
}
