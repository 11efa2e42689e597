import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// A page's content as one vertically scrolling column, 24 px from the left, right and bottom,
// and never wider than DesktopTheme.contentMaxWidth.
ScrollView {
    id: scroller

    default property alias columnData: column.data

    // Scrolls the column so that `item`, one of its elements, shows at the top (as far as
    // the column can go).
    function reveal(item) {
        const flickable = scroller.contentItem
        const top = item.mapToItem(column, 0, 0).y
        flickable.contentY = Math.max(0, Math.min(top, flickable.contentHeight - flickable.height))
    }

    objectName: "pageColumn"
    anchors.fill: parent
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 24
    clip: true
    spacing: 24

    ScrollBar.vertical: FluentScrollBar {
        parent: scroller
        x: scroller.mirrored ? 0 : scroller.width - width
        y: scroller.topPadding
        height: scroller.availableHeight
        active: scroller.ScrollBar.horizontal.active
    }

    ColumnLayout {
        id: column
        objectName: "pageContent"
        x: 24
        width: Math.min(scroller.availableWidth - 48, DesktopTheme.contentMaxWidth)
        spacing: scroller.spacing
    }
}
