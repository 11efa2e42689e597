import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvane

// The product: name and version, what it is for, its principles, features, security
// promises and first steps. Static: it reads no service and no setting.
PageFrame {
    id: page

    objectName: "aboutPage"
    title: qsTr("About")
    helpText: qsTr("Application information, version details, and system requirements. Contact support for technical assistance.")

    // An inner card: a card frame, then 16 more around its content.
    component InnerCard: Card {
        padding: 12 + 16
        spacing: 12
    }

    component CardTitle: TextBlock {
        heading: true
        font: DesktopTheme.subtitle
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    // Icon at 16 and, 12 from it, the text.
    component IconText: RowLayout {
        id: iconText
        property string glyph
        property color glyphColor: DesktopTheme.iconColor
        property string text
        property font font: DesktopTheme.body
        spacing: 12
        Layout.fillWidth: true
        FluentIcon {
            glyph: iconText.glyph
            size: 16
            color: iconText.glyphColor
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: iconText.font.pixelSize > 12 ? 2 : 0
        }
        TextBlock {
            text: iconText.text
            font: iconText.font
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    component PrincipleItem: Rectangle {
        id: principle
        property string glyph
        property string text
        radius: 4
        color: DesktopTheme.withAlpha(DesktopTheme.accent, 0.1)
        implicitHeight: principleRow.implicitHeight + 16
        Layout.fillWidth: true
        IconText {
            id: principleRow
            anchors.fill: parent
            anchors.margins: 8
            glyph: principle.glyph
            text: principle.text
            font: DesktopTheme.caption
        }
    }

    component FeatureItem: IconText {
        Layout.topMargin: 4
        Layout.bottomMargin: 4
    }

    component SecurityItem: IconText {
        glyph: Glyphs.checkMark
        glyphColor: DesktopTheme.successGreen
        font: DesktopTheme.caption
        Layout.topMargin: 4
        Layout.bottomMargin: 4
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: DesktopTheme.dividerStroke
    }

    PageColumn {
        spacing: 24

        // Main card.
        Card {
            objectName: "aboutMainCard"
            padding: 32
            spacing: 24
            Layout.fillWidth: true

            AssetImage {
                objectName: "aboutAppIcon"
                source: DesktopTheme.appIcon
                Layout.preferredWidth: 80
                Layout.preferredHeight: implicitWidth > 0 ? 80 * implicitHeight / implicitWidth : 80
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Graphic
                Accessible.name: "Korvane Cloud Sync"
                // The name below says it already.
                Accessible.ignored: true
            }
            ColumnLayout {
                spacing: 8
                Layout.alignment: Qt.AlignHCenter
                TextBlock {
                    objectName: "aboutName"
                    text: App.applicationName
                    heading: true
                    font: DesktopTheme.title
                    Layout.alignment: Qt.AlignHCenter
                }
                TextBlock {
                    objectName: "aboutVersion"
                    // The project's version; the same in both languages.
                    text: "Version " + App.version
                    font: DesktopTheme.subtitle
                    Layout.alignment: Qt.AlignHCenter
                }
            }
            TextBlock {
                objectName: "aboutDescription"
                text: qsTr("Korvane Cloud Sync is a companion desktop application that extends your Korvane inventory management software with optional cloud capabilities.")
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                // At most 450 wide, narrower where the card is.
                Layout.fillWidth: true
                Layout.maximumWidth: 450
                Layout.alignment: Qt.AlignHCenter
            }

            InnerCard {
                objectName: "keyMessagesCard"
                Layout.fillWidth: true
                CardTitle {
                    text: qsTr("Key Principles")
                }
                PrincipleItem {
                    glyph: Glyphs.info
                    text: qsTr("This tool does not replace Korvane Desktop. Your main application remains fully functional and offline.")
                }
                PrincipleItem {
                    glyph: Glyphs.checkBoxChecked
                    text: qsTr("Cloud Sync is completely optional. If you prefer to keep your business fully offline, simply don't use this tool.")
                }
                PrincipleItem {
                    glyph: Glyphs.shield
                    text: qsTr("This tool never modifies your local data")
                }
                PrincipleItem {
                    glyph: Glyphs.lock
                    text: qsTr("Remote access is read-only")
                }
            }

            InnerCard {
                objectName: "featuresCard"
                Layout.fillWidth: true
                CardTitle {
                    text: qsTr("Features")
                }
                FeatureItem {
                    glyph: Glyphs.phone
                    text: qsTr("Enable remote viewing of your inventory through the Korvane mobile companion app. Mobile access is read-only for security.")
                }
                FeatureItem {
                    glyph: Glyphs.lock
                    text: qsTr("All data is encrypted during transfer")
                }
                FeatureItem {
                    glyph: Glyphs.settings
                    text: qsTr("You control what and when to sync")
                }
                FeatureItem {
                    glyph: Glyphs.chart
                    text: qsTr("Real-time sync progress tracking")
                }
            }

            InnerCard {
                objectName: "securityCard"
                Layout.fillWidth: true
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    FluentIcon {
                        glyph: Glyphs.shield
                        color: DesktopTheme.informationBlue
                    }
                    CardTitle {
                        text: qsTr("Security & Privacy")
                    }
                }
                SecurityItem {
                    text: qsTr("All data is encrypted during transfer")
                }
                SecurityItem {
                    text: qsTr("No sensitive credentials stored locally")
                }
                SecurityItem {
                    text: qsTr("Mobile access is read-only")
                }
                SecurityItem {
                    text: qsTr("Stop synchronization anytime")
                }
                Divider {}
                TextBlock {
                    text: qsTr("Your data privacy is our priority. All data is encrypted, and you control what gets synchronized and when.")
                    font: DesktopTheme.caption
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            ColumnLayout {
                spacing: 8
                Layout.alignment: Qt.AlignHCenter
                TextBlock {
                    objectName: "aboutRights"
                    text: qsTr("© 2026 Korvane. All rights reserved.")
                    font: DesktopTheme.caption
                    Layout.alignment: Qt.AlignHCenter
                }
                TextBlock {
                    objectName: "aboutContact"
                    text: qsTr("Support: support@korvane.example")
                    font: DesktopTheme.caption
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }

        // First steps.
        Card {
            objectName: "gettingStartedCard"
            padding: 24
            spacing: 16
            Layout.fillWidth: true

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                FluentIcon {
                    glyph: Glyphs.checkMarkCircle
                    color: DesktopTheme.accent
                }
                CardTitle {
                    text: qsTr("Getting Started")
                }
            }
            Repeater {
                model: [qsTr("1. Connect to your Korvane database"), qsTr("2. Verify cloud connection is active"),
                    qsTr("3. Review sync settings and enable encryption"), qsTr("4. Perform your first manual sync"),
                    qsTr("5. Optionally enable auto-sync for convenience")]
                TextBlock {
                    required property string modelData
                    objectName: "gettingStartedStep"
                    text: modelData
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Divider {}
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                FluentIcon {
                    glyph: Glyphs.help
                    size: 16
                }
                TextBlock {
                    text: qsTr("Need Help?")
                    heading: true
                    font: DesktopTheme.bodyStrong
                    Layout.fillWidth: true
                }
            }
            TextBlock {
                text: qsTr("If you have questions or need assistance, contact support at the email provided in the About page.")
                font: DesktopTheme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
