import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// The question a run from the window asks before replacing the phone's copy with a much smaller
// one (SyncService.replacementPending): the rows before and after, for "items" and all tables.
// Only the Replace button replaces; Keep, Escape or closing it any other way keeps the copy. It
// opens as it is made, and closes by itself when the run stops waiting (stopped meanwhile).
// Following replacementPending is what makes a window run ask at all: with nothing bound to it,
// the run refuses.
ContentDialog {
    id: dialog

    readonly property bool pending: SyncService.replacementPending
    readonly property var numbers: SyncService.pendingReplacement
    readonly property var _locale: Qt.locale(LocaleProvider.languageCode)

    function _count(value) {
        return value === undefined ? "" : Number(value).toLocaleString(_locale, "f", 0)
    }

    objectName: "replaceCopyDialog"
    title: qsTr("Replace the phone's copy?")
    text: qsTr("The inventory now holds far fewer rows than the copy on the phone. This often means the database file was swapped for an empty one (a reinstalled shop program, a wrong file chosen in Settings). Nothing has been uploaded yet.")
    secondaryText: qsTr("Keep the copy")
    primaryText: qsTr("Replace the copy")
    // Replacing is the choice to make on purpose: neither button is put forward, and the focus
    // starts on Keep.
    primaryAccent: false
    width: Math.min(448, parent ? parent.width - 48 : 448)

    onPendingChanged: {
        if (pending)
            open()
        else if (visible)
            close()
    }
    Component.onCompleted: if (pending) open()
    onAboutToShow: result = Dialog.Rejected
    onOpened: secondaryButton.forceActiveFocus()
    onAccepted: SyncService.answerReplacement(true)
    // Whatever closed it, unless it was Replace (answering a run that no longer asks does nothing).
    onClosed: if (result !== Dialog.Accepted) SyncService.answerReplacement(false)

    GridLayout {
        objectName: "replaceCopyNumbers"
        columns: 3
        columnSpacing: 16
        rowSpacing: 6
        Layout.fillWidth: true

        Item {
            Layout.fillWidth: true
        }
        TextBlock {
            text: qsTr("Phone's copy")
            font: DesktopTheme.caption
            color: DesktopTheme.textSecondary
            horizontalAlignment: Text.AlignRight
            Layout.alignment: Qt.AlignRight | Qt.AlignBottom
        }
        TextBlock {
            text: qsTr("Inventory now")
            font: DesktopTheme.caption
            color: DesktopTheme.textSecondary
            horizontalAlignment: Text.AlignRight
            Layout.alignment: Qt.AlignRight | Qt.AlignBottom
        }

        TextBlock {
            text: qsTr("Items")
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        TextBlock {
            objectName: "replaceCopyItemsBefore"
            text: dialog._count(dialog.numbers.itemsBefore)
            Layout.alignment: Qt.AlignRight
            Accessible.description: qsTr("Items in the phone's copy")
        }
        TextBlock {
            objectName: "replaceCopyItemsAfter"
            text: dialog._count(dialog.numbers.itemsAfter)
            font: DesktopTheme.bodyStrong
            Layout.alignment: Qt.AlignRight
            Accessible.description: qsTr("Items in the inventory now")
        }

        TextBlock {
            text: qsTr("All tables")
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        TextBlock {
            objectName: "replaceCopyTotalBefore"
            text: dialog._count(dialog.numbers.totalBefore)
            Layout.alignment: Qt.AlignRight
            Accessible.description: qsTr("Rows of all tables in the phone's copy")
        }
        TextBlock {
            objectName: "replaceCopyTotalAfter"
            text: dialog._count(dialog.numbers.totalAfter)
            font: DesktopTheme.bodyStrong
            Layout.alignment: Qt.AlignRight
            Accessible.description: qsTr("Rows of all tables in the inventory now")
        }
    }
}
