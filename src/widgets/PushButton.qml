import QtQuick
import QtQuick.Controls
import Korvane

// A button after Fluent 2: standard, or accent-filled with `highlighted: true`; 32 px high,
// 4 px corners, hover and pressed fills and a keyboard focus ring.
// Assistive technology hears its text as its name, `description` as its description, and
// whether it is unavailable (Qt 6.4 does not report the disabled state by itself).
// `busy` shows a progress ring beside the label (`ringAtEnd`, `ringSize`); with `keepRingRoom`
// the button keeps the ring's room while idle, so it does not grow when the ring appears.
// `focusWhenDisabled`: where the keyboard focus goes when the button becomes unavailable while
// it holds it (else the focus falls to the page).
Button {
    id: button

    property string description
    property bool busy: false
    property bool ringAtEnd: false
    property real ringSize: 16
    property color ringColor: labelColor
    property bool keepRingRoom: false
    property Item focusWhenDisabled: null

    readonly property color labelColor: !enabled ? (highlighted ? DesktopTheme.textOnAccentDisabled
                                                                : DesktopTheme.textDisabled)
                                        : highlighted ? DesktopTheme.textOnAccent
                                        : down ? DesktopTheme.textSecondary : DesktopTheme.textPrimary
    readonly property real _ringRoom: ringSize + 8

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    topPadding: 5
    bottomPadding: 6
    hoverEnabled: true
    font: DesktopTheme.body

    contentItem: Label {
        id: label
        text: button.text
        font: button.font
        color: button.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        // The ring's room on its side while it shows; shared by both sides while it may come.
        leftPadding: button.busy ? (button.ringAtEnd ? 0 : button._ringRoom)
                                 : (button.keepRingRoom ? button._ringRoom / 2 : 0)
        rightPadding: button.busy ? (button.ringAtEnd ? button._ringRoom : 0)
                                  : (button.keepRingRoom ? button._ringRoom / 2 : 0)
        Accessible.ignored: true

        ProgressRing {
            objectName: button.objectName + "Ring"
            visible: button.busy
            width: button.ringSize
            height: button.ringSize
            x: button.ringAtEnd ? label.width - width : 0
            y: (label.height - height) / 2
            color: button.ringColor
        }
    }

    background: ControlSurface {
        implicitWidth: 64
        color: button.highlighted
               ? (!button.enabled ? DesktopTheme.accentDisabled
                  : button.down ? DesktopTheme.accentPressed
                  : button.hovered ? DesktopTheme.accentHover : DesktopTheme.accent)
               : (!button.enabled ? DesktopTheme.controlFillDisabled
                  : button.down ? DesktopTheme.controlFillPressed
                  : button.hovered ? DesktopTheme.controlFillHover : DesktopTheme.controlFill)
        stroke: button.highlighted ? (button.enabled ? DesktopTheme.accentStroke : "transparent")
                                   : DesktopTheme.controlStroke
        bottomStroke: button.highlighted ? (button.enabled ? DesktopTheme.accentStrokeBottom : "transparent")
                                         : DesktopTheme.controlStrokeBottom
        focusShown: button.visualFocus
    }

    // Disabling takes the focus away with `enabled` already false; the other control's own
    // `enabled` may follow later in the same change, hence the pass on the next turn.
    property int _focusReason: Qt.OtherFocusReason
    onActiveFocusChanged: {
        if (activeFocus)
            _focusReason = focusReason
        else if (!enabled && focusWhenDisabled)
            focusPass.start()
    }
    Timer {
        id: focusPass
        interval: 0
        onTriggered: {
            const next = button.focusWhenDisabled
            if (next && next.enabled && !button.enabled)
                next.forceActiveFocus(button._focusReason)
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: enabled ? description
                                    : description.length > 0 ? description + ". " + DesktopTheme.disabledDescription
                                                             : DesktopTheme.disabledDescription
    // Qt 6.4 does not press a control for assistive technology by itself.
    Accessible.onPressAction: if (enabled) clicked()
}
