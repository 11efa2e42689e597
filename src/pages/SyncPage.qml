import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// The detailed view of synchronisation: what a sync uploads, the sync service's state and
// the progress of a run, start and stop, and the eleven tables a sync exports.
// It follows SyncService: every notification of the service re-reads what the cards show.
PageFrame {
    id: page

    objectName: "syncPage"
    title: qsTr("Synchronization")
    helpText: qsTr("Synchronization page allows manual sync control and shows detailed progress. Monitor data extraction and upload status here.")

    readonly property int status: SyncService.status
    readonly property bool running: status === SyncService.Running

    readonly property bool _canStartSync: DatabaseService.isConnected && CloudService.isConnected && !running

    // What korvane-sync may have written since the window last looked.
    Component.onCompleted: {
        Settings.reload()
        RunHistory.reload()
    }

    readonly property var _locale: Qt.locale(LocaleProvider.languageCode)
    // How many of the last runs "Recent syncs" shows; the history keeps more.
    readonly property int recentShown: 5

    function _durationText(ms) {
        const seconds = ms / 1000
        if (seconds < 60)
            return qsTr("%1 s").arg(Number(seconds).toLocaleString(_locale, "f", 1))
        return qsTr("%1 min %2 s").arg(Math.floor(seconds / 60)).arg(Math.floor(seconds % 60))
    }

    function _startSync() {
        App.performSync(page).then(function (result) {
            if (result === undefined)
                return // the page is gone: nothing is shown
            if (result === true)
                SnackbarHelper.showSuccess(qsTr("Sync completed successfully!"))
            else if (result === false && SyncService.lastRunDeclined)
                SnackbarHelper.showInfo(qsTr("Sync cancelled. The phone's copy was kept as it was."))
            else if (result === false && !SyncService.lastRunStopped)
                SnackbarHelper.showError(qsTr("Sync failed!"), SyncService.failureReason)
            // A stopped run is reported by the Stop button's own message.
        })
    }

    function _stopSync() {
        App.stopSync(page).then(function (stopped) {
            if (stopped === true)
                SnackbarHelper.showInfo(qsTr("Sync stopped. The cloud copy was left as it was."))
        })
    }

    component CheckHeading: RowLayout {
        id: heading
        property string glyph
        property color glyphColor
        property string text
        spacing: 8
        FluentIcon {
            glyph: heading.glyph
            size: 16
            color: heading.glyphColor
        }
        TextBlock {
            text: heading.text
            heading: true
            font: DesktopTheme.bodyStrong
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    PageColumn {
        spacing: 24

        // What is Cloud Sync?
        Expander {
            objectName: "syncExplanationCard"
            glyph: Glyphs.info
            glyphColor: DesktopTheme.accent
            title: qsTr("What is Cloud Sync?")
            Layout.fillWidth: true
            spacing: 16

            TextBlock {
                text: qsTr("Synchronization uploads selected data from your local Korvane database to cloud storage.")
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                CheckHeading {
                    glyph: Glyphs.checkMark
                    glyphColor: DesktopTheme.successGreen
                    text: qsTr("What is synchronized?")
                    Layout.fillWidth: true
                }
                TextBlock {
                    text: qsTr("• Product information and inventory levels") + "\n" + qsTr("• Sales transactions") + "\n"
                          + qsTr("• Customer data") + "\n" + qsTr("• Configuration settings")
                    font: DesktopTheme.caption
                    wrapMode: Text.Wrap
                    Layout.leftMargin: 24
                    Layout.fillWidth: true
                }
            }
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                CheckHeading {
                    glyph: Glyphs.shield
                    glyphColor: DesktopTheme.informationBlue
                    text: qsTr("What is NOT synchronized?")
                    Layout.fillWidth: true
                }
                TextBlock {
                    text: qsTr("• No sensitive payment information") + "\n" + qsTr("• No local file modifications") + "\n"
                          + qsTr("• Data is encrypted before upload")
                    font: DesktopTheme.caption
                    wrapMode: Text.Wrap
                    Layout.leftMargin: 24
                    Layout.fillWidth: true
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: DesktopTheme.dividerStroke
            }
            InfoBox {
                icon: Glyphs.lock
                text: qsTr("Remote access via mobile app is read-only. Your team can view data but cannot make changes through the mobile app.")
                Layout.fillWidth: true
            }
            InfoBox {
                icon: Glyphs.undo
                text: qsTr("Synchronization is reversible. You can stop syncing at any time, and cloud data can be cleared if needed.")
                Layout.fillWidth: true
            }
            InfoBox {
                icon: Glyphs.settings
                text: qsTr("Use manual sync to control exactly when your data is uploaded. Auto-sync can be enabled in Settings.")
                Layout.fillWidth: true
            }
        }

        // Sync status.
        Card {
            id: statusCard
            objectName: "syncStatusCard"
            Layout.fillWidth: true
            spacing: 16

            readonly property color statusColor: page.status === SyncService.Running ? DesktopTheme.accent
                                               : page.status === SyncService.Success ? DesktopTheme.successGreen
                                               : page.status === SyncService.Failed ? DesktopTheme.errorRed
                                               : DesktopTheme.neutralGrey
            readonly property string statusGlyph: page.status === SyncService.Running ? Glyphs.sync
                                                : page.status === SyncService.Success ? Glyphs.checkMark
                                                : page.status === SyncService.Failed ? Glyphs.error : Glyphs.play
            readonly property string statusWord: page.status === SyncService.Running ? qsTr("Running")
                                               : page.status === SyncService.Success ? qsTr("Success")
                                               : page.status === SyncService.Failed ? qsTr("Failed") : qsTr("Ready")
            readonly property string autoSyncText: Settings.autoSync
                                                   ? qsTr("Enabled") + " (" + Settings.syncInterval + "h)"
                                                   : qsTr("Disabled")
            readonly property string encryptionText: Settings.encryptionEnabled ? qsTr("Enabled") : qsTr("Disabled")

            TextBlock {
                text: qsTr("Sync Status")
                heading: true
                font: DesktopTheme.subtitle
            }
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                RowLayout {
                    spacing: 8
                    FluentIcon {
                        objectName: "syncStatusIcon"
                        glyph: statusCard.statusGlyph
                        color: statusCard.statusColor
                    }
                    TextBlock {
                        objectName: "syncStatusWord"
                        text: statusCard.statusWord
                        font: DesktopTheme.bodyStrong
                        color: statusCard.statusColor
                    }
                }
                TextBlock {
                    objectName: "autoSyncLine"
                    text: qsTr("Auto-sync") + ": " + statusCard.autoSyncText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                TextBlock {
                    objectName: "encryptionLine"
                    text: qsTr("Encryption") + ": " + statusCard.encryptionText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        // Progress of the run under way.
        Card {
            objectName: "syncProgressCard"
            visible: page.running
            Layout.fillWidth: true
            spacing: 16

            TextBlock {
                text: qsTr("Progress")
                heading: true
                font: DesktopTheme.subtitle
            }
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                TextBlock {
                    objectName: "syncProgressStep"
                    text: SyncService.currentStep
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                // How much of the archive has gone, while it goes (the step text stays as it is).
                TextBlock {
                    objectName: "syncProgressBytes"
                    visible: SyncService.step === SyncService.Uploading && SyncService.uploadTotalBytes > 0
                    text: visible ? qsTr("%1 of %2").arg(Settings.formatBytes(SyncService.uploadSentBytes))
                                                    .arg(Settings.formatBytes(SyncService.uploadTotalBytes))
                                  : ""
                    font: DesktopTheme.caption
                    color: DesktopTheme.textSecondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                FluentProgressBar {
                    objectName: "syncProgressBar"
                    from: 0
                    to: 1
                    value: SyncService.progress
                    text: syncProgressPercent.text
                    Layout.fillWidth: true
                }
                TextBlock {
                    id: syncProgressPercent
                    objectName: "syncProgressPercent"
                    text: Math.floor(SyncService.progress * 100) + "%"
                }
            }
        }

        // Start and stop; one above the other where the column is too narrow for both.
        GridLayout {
            columns: startButton.implicitWidth + columnSpacing + stopButton.implicitWidth
                     <= parent.width ? 2 : 1
            columnSpacing: 16
            rowSpacing: 8

            PushButton {
                id: startButton
                objectName: "startSyncButton"
                highlighted: true
                text: qsTr("Start Sync")
                enabled: page._canStartSync
                focusWhenDisabled: stopButton
                onClicked: page._startSync()
            }
            PushButton {
                id: stopButton
                objectName: "stopSyncButton"
                text: qsTr("Stop Sync")
                enabled: page.running
                focusWhenDisabled: startButton
                onClicked: page._stopSync()
            }
        }

        // The last runs, newest first, whoever started them.
        Card {
            objectName: "recentSyncsCard"
            Layout.fillWidth: true
            spacing: 12

            TextBlock {
                text: qsTr("Recent syncs")
                heading: true
                font: DesktopTheme.subtitle
            }
            TextBlock {
                objectName: "recentSyncsEmpty"
                visible: RunHistory.count === 0
                text: qsTr("No syncs yet")
                color: DesktopTheme.textSecondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                spacing: 0
                visible: RunHistory.count > 0
                Layout.fillWidth: true
                Repeater {
                    model: RunHistory
                    RowLayout {
                        id: run
                        required property int index
                        required property string startText
                        required property string trigger
                        required property string result
                        required property string reason
                        required property real durationMs
                        required property string archiveSizeText
                        required property real rows

                        readonly property color resultColor: result === "succeeded" ? DesktopTheme.successGreen
                                                           : result === "failed" ? DesktopTheme.errorRed
                                                           : result === "declined" ? DesktopTheme.warningForeground
                                                           : DesktopTheme.textSecondary
                        readonly property string resultText: result === "succeeded" ? qsTr("Succeeded")
                                                           : result === "failed" ? qsTr("Failed")
                                                           : result === "declined" ? qsTr("Phone's copy kept")
                                                           : qsTr("Stopped")
                        readonly property string triggerText: trigger === "automatic" ? qsTr("Automatic")
                                                            : trigger === "command line" ? qsTr("Command line")
                                                            : qsTr("From the window")
                        readonly property string details: {
                            const parts = [startText, triggerText, page._durationText(durationMs)]
                            if (archiveSizeText.length > 0)
                                parts.push(archiveSizeText)
                            if (rows >= 0)
                                parts.push(qsTr("%1 rows").arg(Number(rows).toLocaleString(page._locale, "f", 0)))
                            return parts.join(" · ")
                        }

                        objectName: "recentSync"
                        visible: index < page.recentShown
                        spacing: 12
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        Layout.bottomMargin: 6

                        FluentIcon {
                            glyph: run.result === "succeeded" ? Glyphs.checkMarkCircle
                                 : run.result === "failed" ? Glyphs.error
                                 : run.result === "declined" ? Glyphs.warning : Glyphs.info
                            size: 16
                            color: run.resultColor
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 2
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            TextBlock {
                                objectName: "recentSyncResult"
                                text: run.resultText
                                font: DesktopTheme.bodyStrong
                                color: run.resultColor
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            TextBlock {
                                objectName: "recentSyncDetails"
                                text: run.details
                                font: DesktopTheme.caption
                                color: DesktopTheme.textSecondary
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            TextBlock {
                                objectName: "recentSyncReason"
                                visible: run.reason.length > 0
                                text: run.reason
                                font: DesktopTheme.caption
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }
        }

        // The tables a sync exports; the mark shows the database connection.
        Card {
            id: tablesCard
            objectName: "dataTablesCard"
            Layout.fillWidth: true
            spacing: 16

            readonly property bool databaseConnected: DatabaseService.isConnected

            TextBlock {
                text: qsTr("Data Tables")
                heading: true
                // The marks of the rows are drawn only: the state they show is said once, here.
                Accessible.description: tablesCard.databaseConnected ? qsTr("Connected") : qsTr("Not Connected")
                font: DesktopTheme.subtitle
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Repeater {
                    model: ["shops", "users", "operations", "transports", "items", "operation_items", "partners",
                        "action_logs", "inventory_reports", "inventory_items", "items_categories"]
                    RowLayout {
                        required property string modelData
                        spacing: 8
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        FluentIcon {
                            glyph: Glyphs.table
                            size: 16
                            color: DesktopTheme.inactiveColor
                        }
                        TextBlock {
                            objectName: "tableName"
                            text: modelData
                            Layout.fillWidth: true
                        }
                        FluentIcon {
                            objectName: "tableMark"
                            glyph: tablesCard.databaseConnected ? Glyphs.checkMark : Glyphs.cross
                            size: 16
                            color: tablesCard.databaseConnected ? DesktopTheme.successGreen : DesktopTheme.errorRed
                        }
                    }
                }
            }
        }
    }
}
