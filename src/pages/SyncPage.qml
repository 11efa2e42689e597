import QtQuick
import Korvane

PageFrame {
    objectName: "syncPage"
    title: qsTr("Sync")
}
