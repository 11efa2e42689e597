import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// The navigation view: header bar, the always-open navigation pane and the selected page.
// Only the selected page exists; selecting another builds it afresh and drops the old one.
Item {
    id: mainWindow

    property int selectedIndex: 0
    readonly property Item currentPage: pageLoader.item

    readonly property var pages: [pageDashboard, pageSync, pageSettings, pageLogs, pageAbout]
    // Folded to its icons on a small window, so the pages keep their room.
    readonly property bool paneCompact: width < DesktopTheme.paneFoldBelow

    function select(index) {
        if (index === selectedIndex || index < 0 || index >= pages.length)
            return
        selectedIndex = index
    }

    Component { id: pageDashboard; DashboardPage {} }
    Component { id: pageSync; SyncPage {} }
    Component { id: pageSettings; SettingsPage {} }
    Component { id: pageLogs; LogsPage {} }
    Component { id: pageAbout; AboutPage {} }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header bar.
        Rectangle {
            objectName: "headerBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            color: DesktopTheme.paneBackground

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                spacing: 0

                AssetImage {
                    objectName: "headerAppIcon"
                    source: DesktopTheme.appIcon
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Korvane Cloud Sync"
                    Accessible.ignored: true
                }
                Item {
                    Layout.preferredWidth: 8
                }
                TextBlock {
                    objectName: "headerTitle"
                    text: "Korvane Cloud Sync"
                    font: DesktopTheme.subtitle
                    heading: true
                }
                Item {
                    Layout.fillWidth: true
                }
                StatusIndicators {
                    objectName: "statusIndicators"
                }
            }
        }

        // Anchored rather than laid out: a row layout sized before the window first appears kept
        // the pane's former width.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Navigation pane: open, or folded to its icons.
            Rectangle {
                id: navigationPane
                objectName: "navigationPane"
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: mainWindow.paneCompact ? DesktopTheme.paneCompactWidth : DesktopTheme.paneOpenWidth
                color: DesktopTheme.paneBackground
                Accessible.role: Accessible.PageTabList
                Accessible.name: qsTr("Navigation")

                Column {
                    anchors.fill: parent
                    anchors.topMargin: 8
                    spacing: 0

                    Repeater {
                        model: [
                            { "label": qsTr("Dashboard"), "glyph": Glyphs.home, "name": "dashboard" },
                            { "label": qsTr("Synchronization"), "glyph": Glyphs.sync, "name": "sync" },
                            { "label": qsTr("Settings"), "glyph": Glyphs.settings, "name": "settings" },
                            { "label": qsTr("Logs"), "glyph": Glyphs.list, "name": "logs" },
                            { "label": qsTr("About"), "glyph": Glyphs.info, "name": "about" }
                        ]
                        NavigationItem {
                            required property var modelData
                            required property int index
                            objectName: "nav_" + modelData.name
                            width: parent.width
                            text: modelData.label
                            glyph: modelData.glyph
                            compact: mainWindow.paneCompact
                            selected: mainWindow.selectedIndex === index
                            onClicked: mainWindow.select(index)
                        }
                    }
                }
            }

            // Body: the selected page on the window background.
            Rectangle {
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.left: navigationPane.right
                anchors.right: parent.right
                color: DesktopTheme.windowBackground
                clip: true

                Loader {
                    id: pageLoader
                    objectName: "pageLoader"
                    width: parent.width
                    height: parent.height
                    sourceComponent: mainWindow.pages[mainWindow.selectedIndex]
                    onLoaded: entrance.restart()
                }

                ParallelAnimation {
                    id: entrance
                    NumberAnimation {
                        target: pageLoader
                        property: "opacity"
                        from: 0
                        to: 1
                        duration: DesktopTheme.pageTransitionDuration
                        easing.type: Easing.OutCubic
                    }
                    NumberAnimation {
                        target: pageLoader
                        property: "y"
                        from: 24
                        to: 0
                        duration: DesktopTheme.pageTransitionDuration
                        easing.type: Easing.OutCubic
                    }
                }
            }
        }
    }
}
