import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// Every page: a header with the title at the start and the command bar at the end, whose
// last command is Help (a modal dialog with one OK button), and the content area below.
// Commands before Help are given as `commands` (Action objects: text, icon.name = glyph).
Item {
    id: page

    property string title
    property string helpText
    property string helpTitle: title + " - " + qsTr("Help")
    property list<Action> commands
    default property alias content: body.data

    function showHelp() {
        helpDialog.open()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title and commands on one line; the commands move under the title when the window
        // is too narrow for both, so that the title is never cut.
        GridLayout {
            id: header
            Layout.fillWidth: true
            // As wide as the content below it, so that the commands stay near it.
            Layout.maximumWidth: DesktopTheme.contentMaxWidth
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 20
            Layout.bottomMargin: 16
            columns: titleText.implicitWidth + columnSpacing + commandBar.implicitWidth <= width ? 2 : 1
            columnSpacing: 4
            rowSpacing: 8

            TextBlock {
                id: titleText
                objectName: "pageTitle"
                text: page.title
                font: DesktopTheme.title
                wrapMode: Text.Wrap
                heading: true
                Layout.fillWidth: true
            }
            RowLayout {
                id: commandBar
                objectName: "commandBar"
                spacing: 4
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter

                Repeater {
                    model: page.commands
                    CommandButton {
                        required property Action modelData
                        objectName: "command_" + modelData.objectName
                        text: modelData.text
                        glyph: modelData.icon.name
                        enabled: modelData.enabled
                        onClicked: modelData.trigger()
                    }
                }
                CommandButton {
                    objectName: "helpCommand"
                    text: qsTr("Help")
                    glyph: Glyphs.help
                    onClicked: page.showHelp()
                }
            }
        }

        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    ContentDialog {
        id: helpDialog
        objectName: "helpDialog"
        title: page.helpTitle
        text: page.helpText
        primaryText: "OK"
    }
}
