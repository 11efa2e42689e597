import QtQuick
import Korvane

// Placeholder until the page is built.
PageFrame {
    objectName: "settingsPage"
    title: qsTr("Settings")
}
