import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// A modal content dialog after Fluent 2: 8 px corners, the title and the text, then a footer
// band with a primary (accent) button and an optional secondary one; the page behind is dimmed.
// accepted() for the primary button, rejected() for anything else.
// The title, the text and the buttons are one column, so assistive technology meets them in
// that order. Extra content (given as children) goes between the text and the footer.
Dialog {
    id: dialog

    property string text
    property string primaryText: "OK"
    property string secondaryText
    property bool primaryAccent: true
    property bool primaryEnabled: true
    default property alias extraContent: extra.data
    // For a dialog that hands the keyboard focus to one of them when it opens.
    readonly property alias primaryButton: primaryButton
    readonly property alias secondaryButton: secondaryButton

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(368, parent ? parent.width - 48 : 368)
    padding: 0
    topPadding: 0
    bottomPadding: 0
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: DesktopTheme.dialogBackground
        border.width: 1
        border.color: DesktopTheme.overlayStroke
        radius: DesktopTheme.overlayRadius
    }

    header: null
    footer: null

    Overlay.modal: Rectangle {
        color: DesktopTheme.smoke
    }

    contentItem: ColumnLayout {
        spacing: 0

        TextBlock {
            objectName: "dialogTitle"
            text: dialog.title
            font: DesktopTheme.subtitle
            wrapMode: Text.Wrap
            heading: true
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.leftMargin: 24
            Layout.rightMargin: 24
        }
        TextBlock {
            objectName: "dialogText"
            visible: text.length > 0
            text: dialog.text
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 24
            Layout.rightMargin: 24
        }
        ColumnLayout {
            id: extra
            spacing: 12
            visible: children.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 24
            Layout.rightMargin: 24
        }

        // Footer band: inside the 1 px border, square at the top, rounded with the dialog below.
        Item {
            objectName: "dialogFooter"
            implicitHeight: buttons.implicitHeight + 48
            Layout.fillWidth: true
            Layout.topMargin: 24

            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 1
                anchors.rightMargin: 1
                anchors.bottomMargin: 1
                radius: DesktopTheme.overlayRadius - 1
                color: DesktopTheme.dialogFooter
                Rectangle {
                    width: parent.width
                    height: parent.radius
                    color: parent.color
                }
            }
            Rectangle {
                x: 1
                width: parent.width - 2
                height: 1
                color: DesktopTheme.overlayStroke
                opacity: 0.5
            }

            RowLayout {
                id: buttons
                anchors.fill: parent
                anchors.margins: 24
                spacing: 8

                PushButton {
                    id: secondaryButton
                    objectName: "dialogSecondaryButton"
                    visible: dialog.secondaryText.length > 0
                    text: dialog.secondaryText
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: dialog.reject()
                }
                PushButton {
                    id: primaryButton
                    objectName: "dialogPrimaryButton"
                    text: dialog.primaryText
                    highlighted: dialog.primaryAccent
                    enabled: dialog.primaryEnabled
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: dialog.accept()
                }
            }
        }
    }
}
