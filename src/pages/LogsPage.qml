import QtQuick
import Korvane

// Placeholder until the page is built.
PageFrame {
    objectName: "logsPage"
    title: qsTr("Logs")
}
