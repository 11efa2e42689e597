import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Korvane

// The database file, the connection tests, the sync preferences, language and theme.
// No save step: every control writes the store the moment it changes. The auto-sync switch and
// the interval take effect at once: the scheduler hears of every change (Settings.syncScheduleChanged).
// "Start with the computer" writes or removes the desktop's autostart entry, its only state.
PageFrame {
    id: page

    objectName: "settingsPage"
    title: qsTr("Settings")
    helpText: qsTr("Configure database path, sync preferences, and app appearance. All sensitive data is encrypted.")

    readonly property var databasePath: Settings.databasePath
    readonly property bool autoSync: Settings.autoSync
    readonly property int syncInterval: Settings.syncInterval
    readonly property bool encryptionEnabled: Settings.encryptionEnabled
    readonly property string clientId: Settings.clientId
    readonly property string clientIdRenewedAt: Settings.clientIdRenewedAtText

    // What korvane-sync may have written since the window last looked; an identifier lost
    // meanwhile is made anew.
    Component.onCompleted: {
        Settings.reload()
        Settings.ensureClientId()
    }

    readonly property var _intervalChoices: [1, 3, 6, 12, 24]

    function _intervalText(hours) {
        switch (hours) {
        case 1: return qsTr("1 hour")
        case 3: return qsTr("3 hours")
        case 6: return qsTr("6 hours")
        case 12: return qsTr("12 hours")
        case 24: return qsTr("24 hours")
        }
        return qsTr("%1 hours").arg(hours)
    }

    // The five choices; a stored value outside them is kept as an extra choice at its sorted
    // place, so showing the page never changes what is stored.
    readonly property var intervalModel: {
        const values = _intervalChoices.slice()
        if (values.indexOf(syncInterval) < 0) {
            values.push(syncInterval)
            values.sort((a, b) => a - b)
        }
        return values.map(hours => ({ "value": hours, "text": _intervalText(hours) }))
    }

    // What "Browse" does once a file is chosen: connect, report, show what the store holds.
    function selectDatabasePath(path) {
        const succeeded = qsTr("Database connected successfully!")
        const failed = qsTr("Failed to connect to database")
        return App.connectDatabase(page, path).then(function (result) {
            if (result === undefined)
                return // the page is gone: the path is stored all the same, nothing is shown
            if (result === true)
                SnackbarHelper.showSuccess(succeeded)
            else if (result === false)
                SnackbarHelper.showError(failed)
        })
    }

    function _selectDatabase() {
        // Where the current database lies, else the documents folder (not the working folder).
        fileDialog.currentFolder = App.databaseDialogFolder()
        fileDialog.open()
    }

    function _testDatabaseConnection() {
        const succeeded = qsTr("Database connection successful")
        const failed = qsTr("Database connection failed")
        App.testDatabaseConnection(page).then(function (result) {
            if (result === true)
                SnackbarHelper.showSuccess(succeeded)
            else if (result === false)
                SnackbarHelper.showError(failed)
        })
    }

    function _resetDatabaseToDefault() {
        const done = qsTr("Database reset to default")
        App.resetDatabaseToDefault(page).then(function (result) {
            if (result !== true)
                return // the page is gone, or the reset failed: nothing is shown
            SnackbarHelper.showSuccess(done)
        })
    }

    function _testCloudConnection() {
        const succeeded = qsTr("Cloud connection successful")
        const failed = qsTr("Cloud connection failed — please check your credentials")
        const card = cloudCard
        card.testing = true
        App.testCloudConnection(card).then(function (result) {
            if (result === undefined)
                return // the card is gone with its flag
            if (result === true)
                SnackbarHelper.showSuccess(succeeded)
            else if (result === false)
                SnackbarHelper.showError(failed)
            card.testing = false
        })
    }

    function _copyClientId() {
        App.copyText(page.clientId)
        SnackbarHelper.showSuccess(qsTr("Identifier copied"))
    }

    function _changeClientId() {
        changeDialog.entered = ""
        changeDialog.open()
    }

    // The dialog's check passed; the store checks again.
    function _storeClientId(id) {
        if (!Settings.setClientId(id)) {
            SnackbarHelper.showError(qsTr("The identifier could not be stored"))
            return
        }
        SnackbarHelper.showSuccess(qsTr("Identifier changed"))
    }

    function _setAutoSync(value) {
        Settings.autoSync = value
    }
    // The switch follows the entry again either way (the controller always notifies).
    function _setStartsWithComputer(value) {
        if (!Background.setStartsWithComputer(value))
            SnackbarHelper.showError(value ? qsTr("Starting with the computer could not be switched on")
                                           : qsTr("Starting with the computer could not be switched off"))
    }
    function _setSyncInterval(hours) {
        Settings.syncInterval = hours
    }
    function _setEncryptionEnabled(value) {
        Settings.encryptionEnabled = value
    }
    function _setLanguage(code) {
        LocaleProvider.setLocale(code)
        Settings.language = code
    }
    function _setDarkTheme(value) {
        ThemeProvider.setTheme(value)
        Settings.darkTheme = value
    }

    // Replaces the identifier with one the user enters (from the phone or another
    // installation). Refuses what the store refuses; warns about a guessable one.
    ContentDialog {
        id: changeDialog
        objectName: "changeClientIdDialog"
        property string entered
        readonly property string candidate: entered.trim()
        readonly property string problem: candidate.length > 0 ? Settings.clientIdProblem(candidate) : ""
        readonly property bool guessable: problem.length === 0 && candidate.length > 0
                                          && candidate.length < Settings.guessableClientIdLength

        title: qsTr("Change the client identifier")
        text: qsTr("The mobile app must use the same identifier as this installation. The next sync writes a different cloud object: the phone sees the new data only once it uses the new identifier.")
        secondaryText: qsTr("Cancel")
        primaryText: qsTr("Change")
        primaryEnabled: candidate.length > 0 && problem.length === 0 && candidate !== page.clientId
        width: Math.min(448, parent ? parent.width - 48 : 448)
        onAccepted: page._storeClientId(candidate)
        onOpened: clientIdInput.forceActiveFocus()

        TextBox {
            id: clientIdInput
            objectName: "clientIdInput"
            text: changeDialog.entered
            placeholderText: qsTr("New client identifier")
            onTextEdited: changeDialog.entered = text
            onAccepted: if (changeDialog.primaryEnabled) changeDialog.accept()
            Layout.fillWidth: true
            Accessible.role: Accessible.EditableText
            Accessible.name: qsTr("New client identifier")
            Accessible.description: changeDialog.problem.length > 0 ? changeDialog.problem : ""
        }
        // Why it cannot be used, or why it is risky: an icon in the status colour, plain text.
        RowLayout {
            visible: changeDialog.problem.length > 0 || changeDialog.guessable
            spacing: 8
            Layout.fillWidth: true
            FluentIcon {
                glyph: changeDialog.problem.length > 0 ? Glyphs.dismissCircleFilled : Glyphs.warning
                size: 16
                color: changeDialog.problem.length > 0 ? DesktopTheme.errorRed : DesktopTheme.warningForeground
                Layout.alignment: Qt.AlignTop
            }
            TextBlock {
                objectName: "clientIdInputMessage"
                text: changeDialog.problem.length > 0 ? changeDialog.problem
                      : qsTr("Shorter than %1 characters, this identifier can be guessed. It is accepted, but a longer one protects your data better.").arg(Settings.guessableClientIdLength)
                font: DesktopTheme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    // The same title in both languages; one file of the inventory's kinds, under a filter name
    // in the window's language. A filter needs its "Name (patterns)" form: Qt's own dialog
    // (drawn when the platform has none, and needing Qt.labs.folderlistmodel) ignores bare
    // patterns.
    FileDialog {
        id: fileDialog
        objectName: "databaseFileDialog"
        title: "Select Korvane Database"
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Korvane Database") + " (*.db *.sqlite *.sqlite3)"]
        onAccepted: {
            const path = App.localFilePath(selectedFile)
            if (path.length > 0)
                page.selectDatabasePath(path)
        }
    }

    // A card with its title and information box; the controls follow.
    component SettingsCard: Card {
        id: settingsCard
        property string cardTitle
        property string information

        padding: 16
        spacing: 16

        TextBlock {
            text: settingsCard.cardTitle
            heading: true
            font: DesktopTheme.subtitle
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        InfoBox {
            icon: Glyphs.info
            text: settingsCard.information
            Layout.fillWidth: true
        }
    }

    // A label taking the free width, then its control.
    component SettingRow: RowLayout {
        id: settingRow
        property string label
        default property alias control: holder.data
        spacing: 16
        Layout.fillWidth: true
        TextBlock {
            text: settingRow.label + ":"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Item {
            id: holder
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }

    // A note in a box of `tint` at 10 %.
    component NoteBox: Rectangle {
        id: note
        property color tint
        property string glyph
        property color glyphColor
        property string text
        property string textName

        radius: 4
        color: DesktopTheme.withAlpha(tint, 0.1)
        implicitHeight: noteRow.implicitHeight + 16
        implicitWidth: noteRow.implicitWidth + 16
        RowLayout {
            id: noteRow
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            FluentIcon {
                visible: note.glyph.length > 0
                glyph: note.glyph
                size: 16
                color: note.glyphColor
                Layout.alignment: Qt.AlignTop
            }
            TextBlock {
                objectName: note.textName
                text: note.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    component ChoiceBox: DropDown {
        id: choice
        // The choice to show. A new model (after a rebuild or a language change) resets the
        // box to its first entry, so the choice is put back each time.
        property int selectedIndex: -1
        currentIndex: selectedIndex
        onModelChanged: currentIndex = Qt.binding(() => choice.selectedIndex)
        textRole: "text"
        valueRole: "value"
        // Follows a re-labelled model at once (a language change keeps the index).
        displayText: currentIndex >= 0 && model && currentIndex < model.length ? model[currentIndex].text : ""
    }

    PageColumn {
        spacing: 16

        // Database file.
        SettingsCard {
            objectName: "databaseSettingsCard"
            Layout.fillWidth: true
            cardTitle: qsTr("Database Settings")
            information: qsTr("Select your local Korvane database file. Cloud Sync will read data from this database without making any changes.")

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                TextBox {
                    objectName: "databasePathField"
                    scrollsOnPurpose: true
                    readOnly: true
                    selectByMouse: true
                    text: page.databasePath === undefined ? qsTr("No database selected") : page.databasePath
                    placeholderText: page.databasePath === "" ? qsTr("Database path") : ""
                    Layout.fillWidth: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: text.length > 0 ? text : placeholderText
                    Accessible.readOnly: true
                }
                PushButton {
                    objectName: "browseButton"
                    text: qsTr("Browse")
                    onClicked: page._selectDatabase()
                }
            }
            RowLayout {
                spacing: 8
                PushButton {
                    objectName: "testDatabaseButton"
                    highlighted: true
                    text: qsTr("Test Connection")
                    description: qsTr("Checks that the inventory database can be read")
                    onClicked: page._testDatabaseConnection()
                }
                PushButton {
                    objectName: "resetDatabaseButton"
                    text: qsTr("Reset to Default")
                    onClicked: page._resetDatabaseToDefault()
                }
            }
        }

        // Cloud connection.
        SettingsCard {
            id: cloudCard
            objectName: "cloudSettingsCard"
            Layout.fillWidth: true
            cardTitle: qsTr("Cloud Settings")
            information: qsTr("Cloud connection is configured via secure environment variables. Test the connection to ensure data can be uploaded.")

            // True while a test started from this card runs; false whenever the card is made.
            property bool testing: false

            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true

                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Rectangle {
                        objectName: "cloudStateDot"
                        width: 12
                        height: 12
                        radius: 6
                        color: CloudStatusProvider.isConnected ? DesktopTheme.successGreen : DesktopTheme.errorRed
                    }
                    TextBlock {
                        objectName: "cloudStateText"
                        text: CloudStatusProvider.isConnected ? qsTr("Connected") : qsTr("Not Connected")
                        Layout.fillWidth: true
                    }
                    PushButton {
                        objectName: "testCloudButton"
                        highlighted: true
                        enabled: !cloudCard.testing
                        text: qsTr("Test Connection")
                        description: qsTr("Checks that the cloud storage can be reached")
                        // The ring follows the label while a test runs; its room is kept
                        // meanwhile, so the button keeps its size.
                        busy: cloudCard.testing
                        ringAtEnd: true
                        ringSize: 24
                        ringColor: DesktopTheme.accent
                        keepRingRoom: true
                        onClicked: page._testCloudConnection()
                    }
                }
                TextBlock {
                    text: qsTr("Cloud is configured via environment variables")
                    font: DesktopTheme.caption
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        // The mobile app: the identifier it needs, to copy, scan or replace.
        SettingsCard {
            objectName: "mobileAppCard"
            Layout.fillWidth: true
            cardTitle: qsTr("Mobile App")
            information: qsTr("The mobile app finds and decrypts this installation's data with its client identifier. Scan the QR code with the phone or type the identifier into the app. Keep it private: anyone who has it can read your synchronized data.")

            // The QR code beside the identifier, or below it where the card is too narrow for both.
            GridLayout {
                columns: clientIdField.implicitWidth + columnSpacing + qrBox.implicitWidth <= width ? 2 : 1
                columnSpacing: 16
                rowSpacing: 16
                Layout.fillWidth: true

                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop

                    TextBlock {
                        text: qsTr("Client identifier") + ":"
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    TextBox {
                        id: clientIdField
                        objectName: "clientIdField"
                        readOnly: true
                        selectByMouse: true
                        text: page.clientId
                        // Seen whole: the user reads it out to the phone.
                        Layout.minimumWidth: implicitWidth
                        Layout.fillWidth: true
                        Accessible.role: Accessible.EditableText
                        Accessible.name: qsTr("Client identifier")
                        Accessible.description: text
                        Accessible.readOnly: true
                    }
                    RowLayout {
                        spacing: 8
                        PushButton {
                            objectName: "copyClientIdButton"
                            text: qsTr("Copy")
                            description: qsTr("Copies the client identifier")
                            enabled: page.clientId.length > 0
                            onClicked: page._copyClientId()
                        }
                        PushButton {
                            objectName: "changeClientIdButton"
                            text: qsTr("Change…")
                            description: qsTr("Enters the identifier of an existing installation")
                            onClicked: page._changeClientId()
                        }
                    }
                    NoteBox {
                        objectName: "clientIdRenewedNote"
                        visible: page.clientIdRenewedAt.length > 0
                        tint: DesktopTheme.errorRed
                        glyph: Glyphs.warning
                        glyphColor: DesktopTheme.errorRed
                        textName: "clientIdRenewedNoteText"
                        text: qsTr("The previous identifier was lost (the settings file was damaged), so this one was made on %1. The mobile app no longer finds your data: give it this identifier, or enter the previous one with Change… if the phone still shows it.").arg(page.clientIdRenewedAt)
                        Layout.fillWidth: true
                    }
                    NoteBox {
                        objectName: "clientIdWeakNote"
                        visible: page.clientId.length > 0 && page.clientId.length < Settings.guessableClientIdLength
                        tint: DesktopTheme.warningOrange
                        glyph: Glyphs.warning
                        glyphColor: DesktopTheme.warningForeground
                        textName: "clientIdWeakNoteText"
                        text: qsTr("This identifier is shorter than %1 characters: it can be guessed, and with it your data read.").arg(Settings.guessableClientIdLength)
                        Layout.fillWidth: true
                    }
                }

                // Dark modules on white in both themes: what phone cameras read best.
                Rectangle {
                    id: qrBox
                    implicitWidth: 148
                    implicitHeight: 148
                    radius: DesktopTheme.controlRadius
                    color: "white"
                    border.width: 1
                    border.color: DesktopTheme.cardStroke
                    Layout.alignment: Qt.AlignTop
                    QrCode {
                        objectName: "clientIdQrCode"
                        anchors.fill: parent
                        anchors.margins: 4
                        text: page.clientId
                        Accessible.role: Accessible.Graphic
                        Accessible.name: qsTr("QR code of the client identifier")
                    }
                }
            }
        }

        // Sync preferences.
        SettingsCard {
            objectName: "syncSettingsCard"
            Layout.fillWidth: true
            cardTitle: qsTr("Sync Settings")
            information: qsTr("Configure automatic synchronization intervals and data encryption. Auto-sync runs in the background at your chosen interval.")

            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                SettingRow {
                    label: qsTr("Auto-sync")
                    ToggleSwitch {
                        objectName: "autoSyncSwitch"
                        label: qsTr("Auto-sync")
                        checked: page.autoSync
                        onToggled: page._setAutoSync(checked)
                    }
                }
                NoteBox {
                    objectName: "autoSyncNote"
                    visible: page.autoSync
                    tint: DesktopTheme.informationBlue
                    textName: "autoSyncNoteText"
                    text: qsTr("When enabled, Cloud Sync will automatically upload data at your chosen interval. You can still perform manual syncs at any time.")
                    Layout.fillWidth: true
                }
            }
            // The autostart entry is the switch's only state: it shows what is there.
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                SettingRow {
                    label: qsTr("Start with the computer")
                    ToggleSwitch {
                        objectName: "startWithComputerSwitch"
                        label: qsTr("Start with the computer")
                        checked: Background.startsWithComputer
                        onToggled: page._setStartsWithComputer(checked)
                    }
                }
                NoteBox {
                    objectName: "startWithComputerNote"
                    tint: DesktopTheme.informationBlue
                    textName: "startWithComputerNoteText"
                    text: qsTr("Switched on, it opens Cloud Sync in the system tray at sign-in, so automatic syncs run without anyone opening the window.")
                    Layout.fillWidth: true
                }
            }
            SettingRow {
                label: qsTr("Sync Interval")
                ChoiceBox {
                    objectName: "syncIntervalChoice"
                    label: qsTr("Sync Interval")
                    model: page.intervalModel
                    selectedIndex: page.intervalModel.findIndex(choice => choice.value === page.syncInterval)
                    onActivated: page._setSyncInterval(currentValue)
                }
            }
            SettingRow {
                label: qsTr("Enable Encryption")
                ToggleSwitch {
                    objectName: "encryptionSwitch"
                    label: qsTr("Enable Encryption")
                    checked: page.encryptionEnabled
                    onToggled: page._setEncryptionEnabled(checked)
                }
            }
            NoteBox {
                objectName: "encryptionNote"
                tint: DesktopTheme.warningOrange
                glyph: Glyphs.shield
                glyphColor: DesktopTheme.warningForeground
                textName: "encryptionNoteText"
                text: qsTr("Encryption is strongly recommended to protect your business data during transfer.")
                Layout.fillWidth: true
            }
        }

        // Language and theme: the whole window follows at once.
        SettingsCard {
            objectName: "uiSettingsCard"
            Layout.fillWidth: true
            cardTitle: qsTr("UI Settings")
            information: qsTr("Customize the application appearance and language to suit your preferences.")

            SettingRow {
                label: qsTr("Language")
                ChoiceBox {
                    objectName: "languageChoice"
                    label: qsTr("Language")
                    model: [{ "value": "en", "text": qsTr("English") }, { "value": "fr", "text": qsTr("French") }]
                    selectedIndex: LocaleProvider.languageCode === "fr" ? 1 : LocaleProvider.languageCode === "en" ? 0 : -1
                    onActivated: page._setLanguage(currentValue)
                }
            }
            SettingRow {
                label: qsTr("Dark Theme")
                ToggleSwitch {
                    objectName: "darkThemeSwitch"
                    label: qsTr("Dark Theme")
                    checked: ThemeProvider.isDarkMode
                    onToggled: page._setDarkTheme(checked)
                }
            }
        }
    }
}
