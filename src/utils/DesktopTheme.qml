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
    readonly property color cardStroke: dark ? "#19FFFFFF" : "#14000000"
    readonly property color dividerStroke: dark ? "#15FFFFFF" : "#14000000"
    readonly property color paneBackground: dark ? "#FF1C1C1C" : "#FFF3F3F3"
    readonly property color subtleHover: dark ? "#0FFFFFFF" : "#09000000"
    readonly property color subtlePressed: dark ? "#0AFFFFFF" : "#06000000"
    readonly property color subtleSelected: dark ? "#0FFFFFFF" : "#0C000000"

    // Status colours shared by all pages.
    readonly property color successGreen: "#FF107C10"
    readonly property color errorRed: "#FFE81123"
    readonly property color warningOrange: "#FFF7630C"
    readonly property color informationBlue: "#FF0078D4"
    readonly property color neutralGrey: "#FF323130"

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

    // The theme's medium animation step and the page-change animation.
    readonly property int mediumDuration: 250
    readonly property int pageTransitionDuration: 300

    // What assistive technology hears about a disabled control (Qt 6.4 does not say it).
    readonly property string disabledDescription: qsTr("Unavailable")

    readonly property url appIcon: "qrc:/qt/qml/Korvane/assets/icons/app-icon.png"
    readonly property url appIconSvg: "qrc:/qt/qml/Korvane/assets/icons/app-icon.svg"
}
