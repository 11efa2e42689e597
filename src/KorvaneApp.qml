import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import Korvane

// The root: applies the theme and language in force, holds the main window and the
// window-wide layer of the message bars. After each frame that follows a theme or language
// change (and after the first), the stored theme and language are applied and the cloud is
// checked again (App.reconcile). Closing it with auto-sync on leaves the program in the system
// tray (Background); a run that no page started shows its message bar while the window is visible.
// A run from the window that would replace the phone's copy with a much smaller one asks here.
ApplicationWindow {
    id: app

    objectName: "korvaneApp"
    title: "Korvane Cloud Sync"
    width: 1100
    height: 680
    minimumWidth: 800
    minimumHeight: 600
    visible: false
    color: DesktopTheme.windowBase

    Universal.theme: ThemeProvider.isDarkMode ? Universal.Dark : Universal.Light
    Universal.accent: DesktopTheme.accent
    font: DesktopTheme.body

    readonly property alias mainWindow: mainWindow

    MainWindow {
        id: mainWindow
        objectName: "mainWindow"
        anchors.fill: parent
    }

    Item {
        id: messageLayer
        objectName: "messageLayer"
        anchors.fill: parent
        z: 1000
    }

    // Asks, wherever the user is, whether a run may replace the phone's copy with a much smaller
    // one; made for the question only.
    Loader {
        objectName: "replaceCopyQuestion"
        active: SyncService.replacementPending
        sourceComponent: ReplaceCopyDialog {}
    }

    onClosing: function (close) {
        if (Background.hideToTray(app))
            close.accepted = false
    }

    Connections {
        target: Background
        function onRunFinished(succeeded) {
            if (!app.visible || app.visibility === Window.Minimized)
                return
            if (succeeded)
                SnackbarHelper.showSuccess(qsTr("Sync completed successfully!"))
            else if (SyncService.lastRunStopped)
                SnackbarHelper.showInfo(qsTr("Sync stopped. The cloud copy was left as it was."))
            else if (SyncService.lastRunDeclined)
                SnackbarHelper.showInfo(qsTr("Sync cancelled. The phone's copy was kept as it was."))
            else
                SnackbarHelper.showError(qsTr("Sync failed!"), SyncService.failureReason)
        }
    }

    Connections {
        target: ThemeProvider
        function onIsDarkModeChanged() {
            App.reconcileAfterNextFrame(app)
        }
    }
    Connections {
        target: LocaleProvider
        function onLocaleChanged() {
            App.reconcileAfterNextFrame(app)
        }
    }

    Component {
        id: messageBar
        MessageBar {}
    }

    Binding {
        target: DesktopTheme
        property: "dark"
        value: ThemeProvider.isDarkMode
    }

    Component.onCompleted: {
        SnackbarHelper.barComponent = messageBar
        SnackbarHelper.overlay = messageLayer
        App.reconcileAfterNextFrame(app)
    }
}
