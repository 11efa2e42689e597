import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// A modal content dialog: title, one text, a primary (accent) button and an optional
// secondary one. accepted() for the primary button, rejected() for anything else.
Dialog {
    id: dialog

    property string text
    property string primaryText: "OK"
    property string secondaryText
    property bool primaryAccent: true

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(368, parent ? parent.width - 48 : 368)
    padding: 24
    topPadding: 24
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: DesktopTheme.dark ? "#FF2B2B2B" : "#FFFFFFFF"
        border.width: 1
        border.color: DesktopTheme.dark ? "#33FFFFFF" : "#33000000"
        radius: 8
    }

    header: TextBlock {
        objectName: "dialogTitle"
        text: dialog.title
        font: DesktopTheme.subtitle
        wrapMode: Text.Wrap
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
    }

    contentItem: TextBlock {
        objectName: "dialogText"
        text: dialog.text
        wrapMode: Text.Wrap
    }

    footer: Rectangle {
        implicitHeight: buttons.implicitHeight + 48
        color: DesktopTheme.dark ? "#FF202020" : "#FFF3F3F3"
        radius: 8

        RowLayout {
            id: buttons
            anchors.fill: parent
            anchors.margins: 24
            spacing: 8

            PushButton {
                objectName: "dialogSecondaryButton"
                visible: dialog.secondaryText.length > 0
                text: dialog.secondaryText
                Layout.fillWidth: true
                onClicked: dialog.reject()
            }
            PushButton {
                objectName: "dialogPrimaryButton"
                text: dialog.primaryText
                highlighted: dialog.primaryAccent
                Layout.fillWidth: true
                onClicked: dialog.accept()
            }
        }
    }
}
