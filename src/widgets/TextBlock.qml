import QtQuick
import QtQuick.Controls
import Korvane

// Text in the body style and the theme's primary text colour unless told otherwise.
// A Label, so assistive technology reads it.
Label {
    color: DesktopTheme.textPrimary
    font: DesktopTheme.body
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
