import QtQuick
import QtQuick.Controls
import Korvane

// A toggle switch after Fluent 2: a 40 x 20 pill at the control's end (so it lines up with the
// other controls of a settings row), outlined when off and accent-filled when on, its knob
// growing under the pointer. Assistive technology hears `label` and the on/off state.
// Pages handle `toggled`, however the switch is operated.
Switch {
    id: toggle

    property string label

    implicitWidth: 40
    implicitHeight: DesktopTheme.controlHeight
    padding: 0
    spacing: 0
    hoverEnabled: true

    indicator: Rectangle {
        id: track
        objectName: "switchTrack"
        implicitWidth: 40
        implicitHeight: 20
        x: toggle.mirrored ? 0 : toggle.width - width
        y: (toggle.height - height) / 2
        radius: height / 2
        color: toggle.checked
               ? (!toggle.enabled ? DesktopTheme.accentDisabled
                  : toggle.down ? DesktopTheme.accentPressed
                  : toggle.hovered ? DesktopTheme.accentHover : DesktopTheme.accent)
               : (!toggle.enabled ? "transparent"
                  : toggle.down ? DesktopTheme.controlAltFillPressed
                  : toggle.hovered ? DesktopTheme.controlAltFillHover : DesktopTheme.controlAltFill)
        border.width: toggle.checked ? 0 : 1
        border.color: toggle.enabled ? DesktopTheme.controlStrongStroke : DesktopTheme.textDisabled

        Rectangle {
            id: knob
            readonly property real size: toggle.down || toggle.hovered ? 14 : 12
            width: toggle.down ? 17 : size
            height: size
            radius: size / 2
            y: (track.height - height) / 2
            x: toggle.checked ? track.width - width - (track.height - size) / 2 : (track.height - size) / 2
            color: toggle.checked ? (toggle.enabled ? DesktopTheme.textOnAccent : DesktopTheme.textOnAccentDisabled)
                                  : (toggle.enabled ? DesktopTheme.controlStrongFill : DesktopTheme.textDisabled)
            Behavior on x {
                enabled: !toggle.down
                NumberAnimation { duration: 167; easing.type: Easing.OutCubic }
            }
        }

        FocusRing {
            shown: toggle.visualFocus
            cornerRadius: track.radius
        }
    }
    contentItem: Item {}

    // Qt 6.4 flips a switch for assistive technology (Toggle, or Press) without emitting
    // toggled(), so the page never heard of it: do what a click does instead.
    function _operate() {
        if (!toggle.enabled)
            return
        toggle.toggle()
        toggle.toggled()
        toggle.clicked()
    }

    Accessible.name: label
    Accessible.checkable: true
    Accessible.onToggleAction: _operate()
    Accessible.onPressAction: _operate()
}
