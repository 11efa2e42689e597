import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// A page's content as one vertically scrolling column, 24 px from the left, right and bottom.
ScrollView {
    id: scroller

    default property alias columnData: column.data

    anchors.fill: parent
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 24
    clip: true
    spacing: 24

    ColumnLayout {
        id: column
        x: 24
        width: scroller.availableWidth - 48
        spacing: scroller.spacing
    }
}
