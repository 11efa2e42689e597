import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// The page the window opens on: database and cloud state, the last sync, and the sync button.
PageFrame {
    id: page

    objectName: "dashboardPage"
    title: qsTr("Dashboard")
    helpText: qsTr("Dashboard shows connection status and sync summary. Ensure both database and cloud connections are active before synchronizing.")

    // True from the press of the sync button until that run has ended.
    property bool _isSyncing: false

    readonly property bool databaseConnected: DatabaseService.isConnected
    readonly property var databasePath: databaseConnected ? Settings.databasePath : undefined
    readonly property bool cloudConnected: CloudStatusProvider.isConnected

    // What korvane-sync may have written since the window last looked (a sync from cron).
    Component.onCompleted: Settings.reload()

    function _performSync() {
        // The messages in the language in force when the run started.
        const succeeded = qsTr("Sync completed successfully!")
        const failed = qsTr("Sync failed!")
        const stopped = qsTr("Sync stopped. The cloud copy was left as it was.")
        const declined = qsTr("Sync cancelled. The phone's copy was kept as it was.")
        _isSyncing = true
        App.performSync(page).then(function (result) {
            if (result === undefined)
                return // the page is gone: the run stands, nothing is shown
            if (result === true)
                SnackbarHelper.showSuccess(succeeded)
            else if (result === false && SyncService.lastRunStopped)
                SnackbarHelper.showInfo(stopped) // stopped from the tray or by the system
            else if (result === false && SyncService.lastRunDeclined)
                SnackbarHelper.showInfo(declined) // the user kept the phone's copy
            else if (result === false)
                SnackbarHelper.showError(failed, SyncService.failureReason)
            page._isSyncing = false
        })
    }

    component ConnectionStatusCard: Card {
        id: statusCard
        property string icon
        property string cardTitle
        property bool isConnected
        property var details
        property string description
        property string namePrefix

        spacing: 8

        RowLayout {
            spacing: 8
            FluentIcon {
                glyph: statusCard.icon
                color: statusCard.isConnected ? DesktopTheme.successGreen : DesktopTheme.errorRed
                // Top-aligned: a row holding wrapping text does not re-centre its icon.
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 5
            }
            TextBlock {
                objectName: statusCard.namePrefix + "Title"
                text: statusCard.cardTitle
                heading: true
                font: DesktopTheme.subtitle
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        TextBlock {
            objectName: statusCard.namePrefix + "State"
            text: statusCard.isConnected ? qsTr("Connected") : qsTr("Not Connected")
            font: DesktopTheme.bodyStrong
            color: statusCard.isConnected ? DesktopTheme.successGreen : DesktopTheme.errorRed
        }
        TextBlock {
            objectName: statusCard.namePrefix + "Details"
            visible: statusCard.isConnected && statusCard.details !== undefined && statusCard.details !== null
            text: visible ? statusCard.details : ""
            font: DesktopTheme.caption
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        TextBlock {
            objectName: statusCard.namePrefix + "Description"
            text: statusCard.description
            font: DesktopTheme.caption
            wrapMode: Text.Wrap
            Layout.topMargin: 8
            Layout.fillWidth: true
        }
        Item {
            Layout.fillHeight: true
        }
    }

    // Placed by hand rather than by a row layout, which kept a box width from before a change
    // of language.
    component InfoRow: Item {
        id: infoRow
        property string label
        property string value
        property color valueColor: DesktopTheme.textPrimary
        property string name
        // The labels' box: 100 px, or the widest label of the card where one needs more
        // (a label never wraps inside it).
        property real labelWidth: 100
        readonly property real labelImplicitWidth: rowLabel.implicitWidth

        implicitWidth: labelWidth + rowValue.implicitWidth
        implicitHeight: Math.max(rowLabel.implicitHeight, rowValue.implicitHeight)
        Layout.fillWidth: true

        TextBlock {
            id: rowLabel
            objectName: infoRow.name + "Label"
            text: infoRow.label + ":"
            width: infoRow.labelWidth
        }
        TextBlock {
            id: rowValue
            objectName: infoRow.name
            x: infoRow.labelWidth
            width: Math.max(0, infoRow.width - x)
            text: infoRow.value
            font: DesktopTheme.bodyStrong
            color: infoRow.valueColor
            elide: Text.ElideRight
        }
    }

    PageColumn {
        spacing: 24

        CloudUnavailableBanner {
            Layout.fillWidth: true
        }

        // While no sync has succeeded for too long (auto-sync on).
        StaleCopyBanner {
            Layout.fillWidth: true
        }

        // Welcome.
        Card {
            objectName: "welcomeCard"
            Layout.fillWidth: true
            spacing: 12

            RowLayout {
                spacing: 8
                FluentIcon {
                    glyph: Glyphs.info
                    color: DesktopTheme.accent
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 5
                }
                TextBlock {
                    text: qsTr("Welcome to Korvane Cloud Sync")
                    heading: true
                    font: DesktopTheme.subtitle
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            TextBlock {
                text: qsTr("Korvane Cloud Sync is an optional companion tool that works alongside your Korvane Desktop application.")
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TextBlock {
                text: qsTr("Ensure both database and cloud connections are active before synchronizing.")
                font: DesktopTheme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: DesktopTheme.dividerStroke
            }
            TextBlock {
                text: qsTr("Note: This tool only reads and uploads data. Your local database remains untouched.")
                font.family: DesktopTheme.fontFamily
                font.pixelSize: 12
                font.weight: 600
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        // Database and cloud, side by side.
        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            ConnectionStatusCard {
                objectName: "databaseCard"
                namePrefix: "databaseCard"
                icon: Glyphs.database
                cardTitle: qsTr("Database Connection")
                isConnected: page.databaseConnected
                details: page.databasePath
                description: qsTr("Connect to your local Korvane database to read inventory data. Your local data is never modified.")
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
            }
            ConnectionStatusCard {
                objectName: "cloudCard"
                namePrefix: "cloudCard"
                icon: Glyphs.cloud
                cardTitle: qsTr("Cloud Connection")
                isConnected: page.cloudConnected
                details: page.cloudConnected ? "Cloud Storage" : undefined
                description: qsTr("Connect to cloud storage to upload selected data for remote viewing. All data is encrypted during transfer.")
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
            }
        }

        // Last synchronization.
        Card {
            id: lastSync
            objectName: "lastSyncCard"
            Layout.fillWidth: true
            spacing: 16

            readonly property string timeText: Settings.lastSyncTimeText
            readonly property bool succeeded: Settings.lastSyncSuccess
            readonly property int duration: Settings.lastSyncDuration
            readonly property string sizeText: Settings.formatBytes(Settings.lastSyncSize)
            // The widest label keeps a gap before its value.
            readonly property real labelWidth: Math.ceil(Math.max(100, 8 + Math.max(dateRow.labelImplicitWidth,
                                                                                    statusRow.labelImplicitWidth,
                                                                                    durationRow.labelImplicitWidth,
                                                                                    sizeRow.labelImplicitWidth)))

            TextBlock {
                text: qsTr("Last Synchronization")
                heading: true
                font: DesktopTheme.subtitle
            }
            TextBlock {
                objectName: "lastSyncEmpty"
                visible: lastSync.timeText.length === 0
                text: qsTr("No synchronization performed yet")
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            InfoRow {
                id: dateRow
                visible: lastSync.timeText.length > 0
                labelWidth: lastSync.labelWidth
                name: "lastSyncDate"
                label: qsTr("Date & Time")
                value: lastSync.timeText
            }
            InfoRow {
                id: statusRow
                visible: lastSync.timeText.length > 0
                labelWidth: lastSync.labelWidth
                name: "lastSyncStatus"
                label: qsTr("Status")
                value: lastSync.succeeded ? qsTr("Success") : qsTr("Failed")
                valueColor: lastSync.succeeded ? DesktopTheme.successGreen : DesktopTheme.errorRed
            }
            InfoRow {
                id: durationRow
                visible: lastSync.timeText.length > 0
                labelWidth: lastSync.labelWidth
                name: "lastSyncDuration"
                label: qsTr("Duration")
                value: lastSync.duration + "s"
            }
            InfoRow {
                id: sizeRow
                visible: lastSync.timeText.length > 0
                labelWidth: lastSync.labelWidth
                name: "lastSyncSize"
                label: qsTr("Data Size")
                value: lastSync.sizeText
            }
        }

        // The sync button.
        PushButton {
            id: syncButton
            objectName: "syncButton"
            highlighted: true
            enabled: page.databaseConnected && page.cloudConnected && !page._isSyncing
            text: page._isSyncing ? qsTr("Synchronizing...") : qsTr("Synchronize Now")
            busy: page._isSyncing
            Layout.alignment: Qt.AlignLeft

            onClicked: page._performSync()
        }
    }
}
