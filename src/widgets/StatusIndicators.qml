import QtQuick
import QtQuick.Layouts
import Korvane

// The header bar's compact status row: cloud connection, theme and language.
RowLayout {
    spacing: 16

    RowLayout {
        spacing: 4
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        Layout.leftMargin: 12

        Rectangle {
            objectName: "cloudIndicatorDot"
            width: 8
            height: 8
            radius: 4
            color: CloudStatusProvider.isConnected ? DesktopTheme.successGreen : DesktopTheme.errorRed
        }
        TextBlock {
            objectName: "cloudIndicatorText"
            text: "Cloud: " + (CloudStatusProvider.isConnected ? qsTr("Connected") : qsTr("Not Connected"))
            font: DesktopTheme.caption
        }
    }

    RowLayout {
        spacing: 4
        Layout.topMargin: 4
        Layout.bottomMargin: 4

        FluentIcon {
            objectName: "themeIndicatorIcon"
            glyph: ThemeProvider.isDarkMode ? Glyphs.night : Glyphs.sun
            size: 12
        }
        TextBlock {
            objectName: "themeIndicatorText"
            text: ThemeProvider.isDarkMode ? qsTr("Dark") : qsTr("Light")
            font: DesktopTheme.caption
        }
    }

    TextBlock {
        objectName: "languageIndicatorText"
        text: LocaleProvider.languageCode.toUpperCase()
        font: DesktopTheme.caption
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        Layout.rightMargin: 12
    }
}
