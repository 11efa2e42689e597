import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import Korvane

// A button as assistive technology should hear it: its text as its name, and a disabled
// button says so (Qt 6.4 does not report the disabled state by itself).
// `highlighted: true` gives the accent-filled (primary) button, labelled in DesktopTheme.textOnAccent.
Button {
    id: button

    // The style draws accent-filled buttons with the ordinary text colour; Fluent puts its
    // "text on accent" colour there.
    Universal.foreground: highlighted && enabled && !down ? DesktopTheme.textOnAccent : undefined

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: enabled ? "" : DesktopTheme.disabledDescription
    // Qt 6.4 does not press a control for assistive technology by itself.
    Accessible.onPressAction: if (enabled) clicked()
}
