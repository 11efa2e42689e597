import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// One item of the navigation pane: icon and label; the selected one in the accent colour
// at weight 500, with the selection marker.
ItemDelegate {
    id: item

    property string glyph
    property bool selected: false

    implicitHeight: 40
    leftPadding: 16
    rightPadding: 12
    hoverEnabled: true

    contentItem: RowLayout {
        spacing: 16
        FluentIcon {
            glyph: item.glyph
            size: 18
            color: item.selected ? DesktopTheme.accent : DesktopTheme.iconColor
        }
        Label {
            objectName: "navigationLabel"
            text: item.text
            font.family: DesktopTheme.fontFamily
            font.pixelSize: 14
            font.weight: item.selected ? Font.Medium : Font.Normal
            color: item.selected ? DesktopTheme.accent : DesktopTheme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.ignored: true
        }
    }

    background: Item {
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
    }

    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selectable: true
    Accessible.selected: selected
}
