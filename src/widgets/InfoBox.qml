import QtQuick
import QtQuick.Layouts
import Korvane

// An icon and a caption on the accent colour at 10 % opacity.
Rectangle {
    id: box

    property string icon
    property string text

    radius: 4
    color: DesktopTheme.withAlpha(DesktopTheme.accent, 0.1)
    implicitHeight: row.implicitHeight + 24
    implicitWidth: row.implicitWidth + 24

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        FluentIcon {
            glyph: box.icon
            size: 16
            Layout.alignment: Qt.AlignTop
        }
        TextBlock {
            objectName: "infoBoxText"
            text: box.text
            font: DesktopTheme.caption
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
