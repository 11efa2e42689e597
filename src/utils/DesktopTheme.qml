pragma Singleton
import QtQuick

// Colours, text styles and shared values of the window, for the theme in force.
// KorvaneApp binds `dark` to ThemeProvider. (A singleton of this module must not import the
// module itself: Qt 6.4 then reports a dependency cycle.)
QtObject {
    id: theme

    readonly property color primaryColor: "#FF0022C0"
    readonly property color secondaryColor: "#FFCE5D00"

    property bool dark: false

    // Accent of the theme in force and its seven shades (linear blend of each channel).
    readonly property color accent: dark ? secondaryColor : primaryColor
    readonly property var accentShades: shades(accent)

    function blend(c, target, amount) {
        return Qt.rgba(c.r + (target - c.r) * amount, c.g + (target - c.g) * amount,
                       c.b + (target - c.b) * amount, c.a)
    }
    function shades(c) {
        return {
            "darkest": blend(c, 0, 0.38),
            "darker": blend(c, 0, 0.30),
            "dark": blend(c, 0, 0.15),
            "normal": c,
            "light": blend(c, 1, 0.15),
            "lighter": blend(c, 1, 0.30),
            "lightest": blend(c, 1, 0.38)
        }
    }
    function withAlpha(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    // Backgrounds and foregrounds.
    readonly property color windowBackground: dark ? "#DD000000" : "#FFFFFFFF"
    readonly property color windowBase: dark ? "#FF000000" : "#FFFFFFFF"
    readonly property color textPrimary: dark ? "#FFFFFFFF" : "#E4000000"
    readonly property color textSecondary: dark ? "#C5FFFFFF" : "#9E000000"
    readonly property color textDisabled: dark ? "#5DFFFFFF" : "#5C000000"
    // Text on an accent-filled button.
    readonly property color textOnAccent: dark ? "#FF000000" : "#FFFFFFFF"
    readonly property color iconColor: dark ? "#FFFFFFFF" : "#FF000000"
    readonly property color inactiveColor: dark ? "#FFFFFFFF" : "#FF000000"
    readonly property color cardBackground: dark ? "#0DFFFFFF" : "#FFFFFFFF"
    readonly property color cardBackgroundSecondary: dark ? "#08FFFFFF" : "#80F6F6F6"
    readonly property color cardStroke: dark ? "#19FFFFFF" : "#14000000"
    readonly property color dividerStroke: dark ? "#15FFFFFF" : "#14000000"
    readonly property color paneBackground: dark ? "#FF1C1C1C" : "#FFF3F3F3"
    readonly property color subtleHover: dark ? "#0FFFFFFF" : "#09000000"
    readonly property color subtlePressed: dark ? "#0AFFFFFF" : "#06000000"
    readonly property color subtleSelected: dark ? "#0FFFFFFF" : "#0C000000"

    // Status colours shared by all pages. Where the given colour is too faint on the dark
    // theme's cards (below 4.5:1 for text), the dark theme takes the nearest blend toward white
    // that reaches it: green 3.6 -> 4.5, red 4.2 -> 4.5, grey 1.5 -> 4.5.
    readonly property color successGreen: dark ? "#FF2C8C2C" : "#FF107C10"
    readonly property color errorRed: dark ? "#FFEA2939" : "#FFE81123"
    readonly property color warningOrange: "#FFF7630C"
    // Warning text and icons: the orange reaches only 3:1 on the light theme's pale surfaces, so
    // there the caution colour of Windows 11 (5:1 on them); the orange itself on dark ones.
    readonly property color warningForeground: dark ? warningOrange : "#FF9D5D00"
    readonly property color informationBlue: "#FF0078D4"
    readonly property color neutralGrey: dark ? "#FF7A7A79" : "#FF323130"
    // The error red under white text (the log's badges): 4.6:1 as given, in both themes.
    readonly property color errorFill: "#FFE81123"
    // Label and icon of the selected navigation item: the accent, which in the dark theme
    // reaches only 3.6:1 on the selected item's fill; a blend toward white gives 4.9 (the nearest
    // one that reaches 4.5 left no margin once drawn).
    readonly property color navigationSelected: dark ? "#FFDC7F30" : primaryColor

    // Controls after Fluent 2 (WinUI 3): fills, strokes and states for the theme in force.
    readonly property int controlRadius: 4
    readonly property int overlayRadius: 8
    readonly property int controlHeight: 32
    readonly property color controlFill: dark ? "#0FFFFFFF" : "#B3FFFFFF"
    readonly property color controlFillHover: dark ? "#15FFFFFF" : "#80F9F9F9"
    readonly property color controlFillPressed: dark ? "#08FFFFFF" : "#4DF9F9F9"
    readonly property color controlFillDisabled: dark ? "#0BFFFFFF" : "#4DF9F9F9"
    readonly property color controlFillInputActive: dark ? "#B31E1E1E" : "#FFFFFFFF"
    // A control's 1 px border, darker along its bottom edge.
    readonly property color controlStroke: dark ? "#12FFFFFF" : "#0F000000"
    readonly property color controlStrokeBottom: dark ? "#18FFFFFF" : "#29000000"
    // Outlines that must be seen (switch track, text field underline): 3:1 and more.
    readonly property color controlStrongStroke: dark ? "#8BFFFFFF" : "#72000000"
    readonly property color controlStrongFill: dark ? "#8BFFFFFF" : "#72000000"
    readonly property color controlAltFill: dark ? "#19000000" : "#06000000"
    readonly property color controlAltFillHover: dark ? "#0BFFFFFF" : "#0F000000"
    readonly property color controlAltFillPressed: dark ? "#12FFFFFF" : "#18000000"
    // Accent-filled controls: hover and pressed keep their label readable.
    readonly property color accentHover: dark ? accentShades.light : withAlpha(accent, 0.9)
    readonly property color accentPressed: dark ? accentShades.dark : withAlpha(accent, 0.8)
    readonly property color accentDisabled: dark ? "#28FFFFFF" : "#37000000"
    readonly property color accentStroke: "#14FFFFFF"
    readonly property color accentStrokeBottom: dark ? "#23000000" : "#66000000"
    readonly property color textOnAccentDisabled: dark ? "#87FFFFFF" : "#FFFFFFFF"
    // Keyboard focus: a 2 px outer ring and a 1 px inner one, 3 px outside the control.
    readonly property color focusStrokeOuter: dark ? "#FFFFFFFF" : "#E4000000"
    readonly property color focusStrokeInner: dark ? "#B3000000" : "#B3FFFFFF"
    // Dialogs and drop-down lists.
    readonly property color smoke: "#4D000000"
    readonly property color dialogBackground: dark ? "#FF2B2B2B" : "#FFFFFFFF"
    readonly property color dialogFooter: dark ? "#FF202020" : "#FFF3F3F3"
    readonly property color overlayStroke: dark ? "#33FFFFFF" : "#33000000"
    readonly property color flyoutBackground: dark ? "#FF2C2C2C" : "#FFF9F9F9"
    // The information message bar's plain box: the window background, and in the dark theme
    // a 1 px border (3.7:1 on black) so that it does not vanish into the page.
    readonly property color infoBarStroke: dark ? "#FF666666" : "transparent"

    // Type ramp (logical pixels, weight).
    readonly property string fontFamily: Qt.application.font.family
    readonly property font display: Qt.font({ family: fontFamily, pixelSize: 68, weight: 600 })
    readonly property font titleLarge: Qt.font({ family: fontFamily, pixelSize: 40, weight: 600 })
    readonly property font title: Qt.font({ family: fontFamily, pixelSize: 28, weight: 600 })
    readonly property font subtitle: Qt.font({ family: fontFamily, pixelSize: 20, weight: 600 })
    readonly property font bodyLarge: Qt.font({ family: fontFamily, pixelSize: 18, weight: 400 })
    readonly property font bodyStrong: Qt.font({ family: fontFamily, pixelSize: 14, weight: 600 })
    readonly property font body: Qt.font({ family: fontFamily, pixelSize: 14, weight: 400 })
    readonly property font caption: Qt.font({ family: fontFamily, pixelSize: 12, weight: 400 })

    // The navigation pane, open with labels or folded to its icons (as Windows 11's navigation
    // view does below about 1,000 px), and the widest a page's content grows: lines and rows
    // stay readable on a large screen.
    readonly property int paneOpenWidth: 320
    readonly property int paneCompactWidth: 48
    readonly property int paneFoldBelow: 1008
    readonly property int contentMaxWidth: 1000

    // The theme's medium animation step and the page-change animation.
    readonly property int mediumDuration: 250
    readonly property int pageTransitionDuration: 300

    // What assistive technology hears about a disabled control (Qt 6.4 does not say it).
    readonly property string disabledDescription: qsTr("Unavailable")

    readonly property url appIcon: "qrc:/qt/qml/Korvane/assets/icons/app-icon.png"
    readonly property url appIconSvg: "qrc:/qt/qml/Korvane/assets/icons/app-icon.svg"
}
