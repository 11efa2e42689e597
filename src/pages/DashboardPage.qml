import QtQuick
import Korvane

PageFrame {
    objectName: "dashboardPage"
    title: qsTr("Dashboard")
}
