import QtQuick
import QtQuick.Layouts
import Korvane

// Warning strip shown while CloudStatusProvider reports the cloud down, with 16 px of
// space below it; an element of no size otherwise.
Item {
    id: banner

    readonly property bool shown: !CloudStatusProvider.isConnected

    objectName: "cloudUnavailableBanner"
    implicitHeight: shown ? strip.implicitHeight + 16 : 0
    implicitWidth: shown ? strip.implicitWidth : 0
    // A layout takes an implicit height of 0 as "none given" and keeps the old height.
    Layout.preferredHeight: implicitHeight

    Rectangle {
        id: strip
        visible: banner.shown
        width: parent.width
        height: implicitHeight
        implicitHeight: row.implicitHeight + 24
        implicitWidth: row.implicitWidth + 24
        radius: 4
        color: "#0AF7630C"
        border.width: 1
        border.color: DesktopTheme.warningOrange

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8

            FluentIcon {
                glyph: Glyphs.warning
                size: 16
                color: DesktopTheme.warningForeground
            }
            TextBlock {
                objectName: "cloudUnavailableText"
                text: qsTr("Cloud unavailable. Please check your connection.")
                color: DesktopTheme.warningForeground
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
