import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Korvane

// The activity log: three counts and every entry, newest first. The page writes nothing
// itself; its only change is clearing the log after the user confirms. Export diagnostics writes
// the support bundle where the user chooses.
PageFrame {
    id: page

    objectName: "logsPage"
    title: qsTr("Logs")
    // The same in both languages.
    helpTitle: "Logs - Help"
    helpText: qsTr("View detailed sync history and troubleshoot issues. Logs include timestamps, status, and error messages.")

    commands: [
        Action {
            objectName: "refresh"
            text: qsTr("Refresh")
            icon.name: Glyphs.refresh
            onTriggered: page.refresh()
        },
        Action {
            objectName: "clear"
            text: qsTr("Clear")
            icon.name: Glyphs.close
            onTriggered: page._clearLogs()
        },
        Action {
            objectName: "exportDiagnostics"
            text: qsTr("Export diagnostics…")
            icon.name: Glyphs.download
            onTriggered: page._chooseDiagnosticsFile()
        }
    ]

    // The activity log as it stands; rows come and go as entries are added or cleared.
    LogListModel {
        id: logModel
    }
    readonly property alias entries: logModel

    // The list follows the log as it changes; Refresh reads it again all the same.
    function refresh() {
        logModel.reload()
    }

    function _clearLogs() {
        // The message in the language in force when the user asked.
        clearDialog.successMessage = qsTr("Logs cleared successfully")
        clearDialog.open()
    }

    function _confirmedClear(successMessage) {
        App.clearLogs(page).then(function (result) {
            if (result === undefined)
                return // the page is gone: the log is cleared, nothing is shown
            if (result !== true)
                return // the clear failed: the page keeps what it shows
            SnackbarHelper.showSuccess(successMessage)
        })
    }

    function _chooseDiagnosticsFile() {
        proposeDiagnosticsFile()
        diagnosticsDialog.open()
    }

    // A new name each time, with the date and time, in the documents folder.
    function proposeDiagnosticsFile() {
        diagnosticsDialog.currentFolder = App.documentsFolder()
        diagnosticsDialog.selectedFile = App.documentsFolder() + "/" + App.diagnosticsFileName()
    }

    function exportDiagnostics(path) {
        App.exportDiagnostics(page, path).then(function (result) {
            if (result === undefined)
                return // the page is gone
            if (typeof result === "number")
                SnackbarHelper.showSuccess(qsTr("Diagnostics saved to %1").arg(path))
            else
                SnackbarHelper.showError(qsTr("The diagnostics could not be saved."), String(result))
        })
    }

    component LogStatItem: ColumnLayout {
        id: stat
        property string label
        property string value
        property color valueColor: DesktopTheme.textPrimary
        property string name

        spacing: 0
        TextBlock {
            text: stat.label
            font: DesktopTheme.caption
        }
        TextBlock {
            objectName: stat.name
            text: stat.value
            font.family: DesktopTheme.fontFamily
            font.pixelSize: 24
            font.weight: 600
            color: stat.valueColor
        }
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.leftMargin: 24
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, DesktopTheme.contentMaxWidth)
        spacing: 16

        Card {
            objectName: "logStatsCard"
            padding: 16
            Layout.fillWidth: true

            RowLayout {
                spacing: 32
                LogStatItem {
                    name: "totalLogsValue"
                    label: qsTr("Total Logs")
                    value: String(logModel.count)
                }
                LogStatItem {
                    name: "errorLogsValue"
                    label: qsTr("Errors")
                    value: String(logModel.errorCount)
                    valueColor: DesktopTheme.errorRed
                }
                LogStatItem {
                    name: "infoLogsValue"
                    label: qsTr("Info")
                    value: String(logModel.infoCount)
                    valueColor: DesktopTheme.accent
                }
            }
        }

        Card {
            objectName: "logsListCard"
            padding: 12
            Layout.fillWidth: true
            Layout.fillHeight: true

            TextBlock {
                objectName: "logsEmpty"
                visible: logModel.count === 0
                text: qsTr("No logs available")
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.fillHeight: true
            }

            // Rows are made only as they scroll into view.
            ListView {
                id: list
                objectName: "logsList"
                visible: logModel.count > 0
                model: logModel
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Layout.fillWidth: true
                Layout.fillHeight: true
                ScrollBar.vertical: FluentScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: page.title

                delegate: Item {
                    id: row
                    required property string formattedTimestamp
                    required property string message
                    required property bool isError
                    required property int index
                    readonly property string badge: isError ? "ERROR" : "INFO"

                    objectName: "logRow"
                    width: ListView.view.width
                    height: rowLayout.implicitHeight + 24

                    Accessible.role: Accessible.ListItem
                    Accessible.name: formattedTimestamp + " " + badge + " " + message

                    RowLayout {
                        id: rowLayout
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 16

                        TextBlock {
                            objectName: "logTimestamp"
                            text: row.formattedTimestamp
                            font: DesktopTheme.caption
                            Layout.preferredWidth: 140
                            Layout.maximumWidth: 140
                            Layout.alignment: Qt.AlignTop
                        }
                        Rectangle {
                            objectName: "logBadge"
                            radius: 4
                            color: row.isError ? DesktopTheme.errorFill : DesktopTheme.accent
                            implicitWidth: badgeText.implicitWidth + 16
                            implicitHeight: badgeText.implicitHeight + 4
                            Layout.alignment: Qt.AlignTop
                            TextBlock {
                                id: badgeText
                                objectName: "logBadgeText"
                                anchors.centerIn: parent
                                text: row.badge
                                // White on the red; on the accent, the theme's text-on-accent
                                // (white on the light blue, black on the dark orange: 5.2:1,
                                // where white reaches only 4.0:1).
                                color: row.isError ? "white" : DesktopTheme.textOnAccent
                                font.family: DesktopTheme.fontFamily
                                font.pixelSize: 10
                                font.weight: 700
                            }
                        }
                        TextBlock {
                            objectName: "logMessage"
                            text: row.message
                            color: row.isError ? DesktopTheme.errorRed : DesktopTheme.textPrimary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                        }
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 0.5
                        color: DesktopTheme.dividerStroke
                    }
                }
            }
        }
    }

    ContentDialog {
        id: clearDialog
        objectName: "clearLogsDialog"
        property string successMessage
        title: qsTr("Clear Logs")
        text: qsTr("Are you sure you want to clear all logs? This action cannot be undone.")
        secondaryText: qsTr("Cancel")
        primaryText: qsTr("Clear")
        // Only the Clear button confirms; Cancel, Escape or closing otherwise do nothing.
        onAccepted: page._confirmedClear(successMessage)
    }

    // The support bundle: the activity log, the run history, the versions and the settings, the
    // client identifier masked. The dialog asks before replacing a file.
    FileDialog {
        id: diagnosticsDialog
        objectName: "diagnosticsFileDialog"
        title: qsTr("Export diagnostics")
        fileMode: FileDialog.SaveFile
        defaultSuffix: "zip"
                nameFilters: [qsTr("ZIP archive") + " (*.zip)"]
        onAccepted: {
            const path = App.localFilePath(selectedFile)
            if (path.length > 0)
                page.exportDiagnostics(path)
        }
    }
}
