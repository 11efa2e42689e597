import QtQuick
import QtQuick.Controls
import Korvane

// Text in the body style and the theme's primary text colour unless told otherwise.
// A Label, so assistive technology reads it. With `heading`, it reads as a heading: Qt 6.4
// reports every text item as plain text whatever role it is given, so an item of its own,
// over the text, carries the heading role and the text's name instead.
Label {
    id: block

    property bool heading: false

    color: DesktopTheme.textPrimary
    font: DesktopTheme.body
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: heading

    Loader {
        objectName: "headingRole"
        active: block.heading
        anchors.fill: parent
        sourceComponent: Item {
            // Assistive technology finds it where the text would be, under the text's name.
            objectName: block.objectName
            Accessible.role: Accessible.Heading
            Accessible.name: block.text
            Accessible.description: block.Accessible.description
        }
    }
}
