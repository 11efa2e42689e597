import QtQuick
import QtQuick.Layouts
import Korvane

// Caution strip shown while SyncAlerts says the phone's copy is stale: since when it is old (the
// last successful sync, or when auto-sync was switched on if none ever succeeded) and why the last
// run failed. Out of the layout otherwise.
// Assistive technology meets it as one alert named by all it says (the texts inside are not read
// a second time); it is announced as it shows, like a message bar.
Rectangle {
    id: banner

    readonly property bool shown: SyncAlerts.copyStale
    readonly property string titleText: qsTr("The phone's copy is out of date")
    readonly property string sinceText: {
        const format = "yyyy-MM-dd HH:mm:ss"
        if (!shown)
            return ""
        if (SyncAlerts.copyMadeAt && !isNaN(SyncAlerts.copyMadeAt.getTime()))
            return qsTr("No sync has succeeded since %1.").arg(Qt.formatDateTime(SyncAlerts.copyMadeAt, format))
        return qsTr("No sync has succeeded since auto-sync was switched on (%1).")
                   .arg(Qt.formatDateTime(SyncAlerts.staleSince, format))
    }
    readonly property string reasonText: shown && SyncAlerts.staleReason.length > 0
                                         ? qsTr("Last problem: %1").arg(SyncAlerts.staleReason) : ""

    objectName: "staleCopyBanner"
    visible: shown
    implicitHeight: row.implicitHeight + 24
    implicitWidth: row.implicitWidth + 24
    radius: 4
    // Fluent's caution bar: the warning colour's faint tint and its border.
    color: "#0AF7630C"
    border.width: 1
    border.color: DesktopTheme.warningOrange

    Accessible.role: Accessible.AlertMessage
    Accessible.name: [titleText, sinceText, reasonText].filter(part => part.length > 0).join(" ")

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        FluentIcon {
            glyph: Glyphs.warning
            size: 16
            color: DesktopTheme.warningForeground
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            TextBlock {
                objectName: "staleCopyTitle"
                text: banner.titleText
                font: DesktopTheme.bodyStrong
                color: DesktopTheme.warningForeground
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.ignored: true
            }
            TextBlock {
                objectName: "staleCopySince"
                text: banner.sinceText
                color: DesktopTheme.warningForeground
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.ignored: true
            }
            TextBlock {
                objectName: "staleCopyReason"
                visible: banner.reasonText.length > 0
                text: banner.reasonText
                color: DesktopTheme.warningForeground
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.ignored: true
            }
        }
    }
}
