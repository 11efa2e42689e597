import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// A drop-down list after Fluent 2: the button surface with a chevron at its end, and a
// rounded list below it in which the chosen entry carries the accent pill.
// `label` is what it chooses: assistive technology hears it as the name, the shown choice as
// the description, and in the open list each entry by its text, the chosen one selected.
ComboBox {
    id: box

    property string label

    implicitWidth: 200
    implicitHeight: DesktopTheme.controlHeight
    leftPadding: 11
    rightPadding: 38
    hoverEnabled: true
    font: DesktopTheme.body

    contentItem: Label {
        text: box.displayText
        font: box.font
        color: box.enabled ? DesktopTheme.textPrimary : DesktopTheme.textDisabled
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    // An icon rather than the style's arrow image, whose texture the offscreen renderer leaks.
    indicator: FluentIcon {
        x: box.mirrored ? 14 : box.width - width - 14
        y: (box.height - height) / 2
        glyph: Glyphs.chevronDown
        size: 12
        color: box.enabled ? DesktopTheme.textSecondary : DesktopTheme.textDisabled
    }

    background: ControlSurface {
        implicitWidth: 120
        color: !box.enabled ? DesktopTheme.controlFillDisabled
             : box.pressed || box.popup.visible ? DesktopTheme.controlFillPressed
             : box.hovered ? DesktopTheme.controlFillHover : DesktopTheme.controlFill
        focusShown: box.visualFocus
    }

    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        readonly property bool chosen: box.currentIndex === index

        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 32
        leftPadding: 12
        rightPadding: 12
        hoverEnabled: true
        highlighted: box.highlightedIndex === index
        // Hidden with its list, not only by it: an entry destroyed in a closed list would
        // otherwise turn visible as it is taken from the list, and Qt 6.4 crashes announcing
        // that to assistive technology (leaving the page after opening the list did).
        visible: box.popup.visible
        text: box.textRole ? entry.modelData[box.textRole] : entry.modelData

        contentItem: Label {
            text: entry.text
            font: box.font
            color: DesktopTheme.textPrimary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        background: Rectangle {
            radius: DesktopTheme.controlRadius
            color: entry.down ? DesktopTheme.subtlePressed
                 : entry.highlighted || entry.hovered || entry.chosen ? DesktopTheme.subtleHover : "transparent"
            Rectangle {
                visible: entry.chosen
                x: 0
                width: 3
                height: 16
                radius: 1.5
                anchors.verticalCenter: parent.verticalCenter
                color: DesktopTheme.accent
            }
        }

        Accessible.role: Accessible.ListItem
        Accessible.name: text
        Accessible.selectable: true
        Accessible.selected: chosen
        // Chooses the entry as a click does (the box takes it and closes the list).
        Accessible.onPressAction: entry.clicked()
    }

    popup: Popup {
        y: box.height + 4
        width: box.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 320)
        padding: 4

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.delegateModel
            currentIndex: box.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: FluentScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: box.label
        }
        background: Rectangle {
            radius: DesktopTheme.overlayRadius
            color: DesktopTheme.flyoutBackground
            border.width: 1
            border.color: DesktopTheme.overlayStroke
            // A soft shadow under the list.
            Rectangle {
                z: -1
                anchors.fill: parent
                anchors.margins: -1
                anchors.topMargin: 1
                anchors.bottomMargin: -3
                radius: parent.radius + 1
                color: Qt.rgba(0, 0, 0, 0.12)
            }
        }
    }

    Accessible.name: label
    Accessible.description: displayText
    Accessible.onPressAction: popup.open()
}
