import QtQuick
import Korvane

// Placeholder until the page is built.
PageFrame {
    objectName: "aboutPage"
    title: qsTr("About")
}
