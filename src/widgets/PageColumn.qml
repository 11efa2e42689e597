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

    // Scrolls as little as it takes for `item`, where the keyboard focus went (Tab, or a screen
    // reader's focus), to show whole with its focus ring; nothing when it is not in the column.
    function _keepInView(item) {
        let at = item
        while (at && at !== column)
            at = at.parent
        if (!at)
            return
        const flickable = scroller.contentItem
        const top = item.mapToItem(column, 0, 0).y - 8
        const bottom = top + item.height + 16
        let y = flickable.contentY
        if (bottom > y + flickable.height)
            y = bottom - flickable.height
        if (top < y)
            y = top
        flickable.contentY = Math.max(0, Math.min(y, flickable.contentHeight - flickable.height))
    }
    Connections {
        target: scroller.Window.window
        function onActiveFocusItemChanged() {
            scroller._keepInView(scroller.Window.activeFocusItem)
        }
    }

    // Named after its page for assistive technology: the focus falls here when the control that
    // held it goes away.
    readonly property Item _page: {
        for (let at = parent; at; at = at.parent)
            if (at instanceof PageFrame)
                return at
        return null
    }
    Accessible.name: _page ? _page.title : ""

    objectName: "pageColumn"
    anchors.fill: parent
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 24
    clip: true
    spacing: 24

    // The column never scrolls sideways: no horizontal bar, neither drawn nor announced.
    ScrollBar.horizontal: FluentScrollBar { policy: ScrollBar.AlwaysOff }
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
