import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// A card whose header (icon and title in the subtitle style) opens and closes its content;
// closed when created.
Rectangle {
    id: expander

    property bool expanded: false
    property string glyph
    property color glyphColor: DesktopTheme.iconColor
    property string title
    default property alias contentData: body.data
    property alias spacing: body.spacing

    radius: 4
    color: DesktopTheme.cardBackground
    border.width: 1
    border.color: DesktopTheme.cardStroke
    implicitHeight: headerButton.height + (expanded ? body.implicitHeight + 32 + 1 : 0)
    clip: true

    AbstractButton {
        id: headerButton
        objectName: "expanderHeader"
        width: parent.width
        implicitHeight: Math.max(56, headerTitle.implicitHeight + 24)
        hoverEnabled: true
        checkable: true
        checked: expander.expanded
        onClicked: expander.expanded = !expander.expanded

        background: Rectangle {
            radius: 4
            color: headerButton.down ? DesktopTheme.subtlePressed
                 : headerButton.hovered ? DesktopTheme.subtleHover : "transparent"
        }
        contentItem: Item {
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 8
                FluentIcon {
                    glyph: expander.glyph
                    color: expander.glyphColor
                }
                TextBlock {
                    id: headerTitle
                    objectName: "expanderTitle"
                    text: expander.title
                    font: DesktopTheme.subtitle
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
                FluentIcon {
                    id: chevron
                    glyph: Glyphs.chevronDown
                    size: 12
                    rotation: expander.expanded ? 180 : 0
                    Behavior on rotation {
                        NumberAnimation { duration: DesktopTheme.mediumDuration / 2 }
                    }
                }
            }
        }

        Accessible.role: Accessible.Button
        Accessible.name: expander.title
        Accessible.checkable: true
        Accessible.checked: expander.expanded
        Accessible.onPressAction: expander.expanded = !expander.expanded
    }

    Rectangle {
        visible: expander.expanded
        y: headerButton.height
        width: parent.width
        height: 1
        color: DesktopTheme.cardStroke
    }

    ColumnLayout {
        id: body
        visible: expander.expanded
        x: 16
        y: headerButton.height + 1 + 16
        width: parent.width - 32
        spacing: 16
    }
}
