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
        onClicked: expander.expanded = !expander.expanded

        background: Rectangle {
            radius: 4
            color: headerButton.down ? DesktopTheme.subtlePressed
                 : headerButton.hovered ? DesktopTheme.subtleHover : "transparent"
            // Inside the edge: the card clips what lies outside it.
            FocusRing {
                shown: headerButton.visualFocus
                outset: -1
            }
        }
        contentItem: Item {
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 12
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
                // The chevron in its own subtle square, as Fluent draws it.
                Rectangle {
                    implicitWidth: 32
                    implicitHeight: 32
                    radius: DesktopTheme.controlRadius
                    color: headerButton.down ? DesktopTheme.subtlePressed
                         : headerButton.hovered ? DesktopTheme.subtleHover : "transparent"
                    FluentIcon {
                        id: chevron
                        anchors.centerIn: parent
                        glyph: Glyphs.chevronDown
                        size: 12
                        rotation: expander.expanded ? 180 : 0
                        Behavior on rotation {
                            NumberAnimation { duration: DesktopTheme.mediumDuration / 2 }
                        }
                    }
                }
            }
        }

        // A button that says whether it is open (Qt 6.4 has no expanded state for QML items).
        Accessible.role: Accessible.Button
        Accessible.name: expander.title
        Accessible.description: expander.expanded ? qsTr("Expanded") : qsTr("Collapsed")
        Accessible.onPressAction: expander.expanded = !expander.expanded
    }

    Rectangle {
        visible: expander.expanded
        y: headerButton.height
        width: parent.width
        height: 1
        color: DesktopTheme.cardStroke
    }

    // The content area, a shade apart from the header.
    Rectangle {
        visible: expander.expanded
        x: 1
        y: headerButton.height + 1
        width: parent.width - 2
        height: parent.height - y - 1
        radius: 3
        color: DesktopTheme.cardBackgroundSecondary
        Rectangle {
            width: parent.width
            height: 4
            color: parent.color
        }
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
