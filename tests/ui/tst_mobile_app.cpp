// Pairing the mobile app from the window, on an installation started without a client
// identifier: the start makes one, the Settings page shows it (text, Copy, a QR code that
// decodes back to it) and the command line sees the same one; a sync from the window uploads
// under it; "Change…" refuses what the store refuses and stores the rest.

#include "app/app_service.h"
#include "database/database_service.h"
#include "inventory_fixture.h"
#include "store/log_service.h"
#include "store/settings_service.h"
#include "support/payload_check.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"
#include "ui_cloud.h"
#include "ui_harness.h"

#include <QClipboard>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using ui_test::Window;

namespace {

// The shape of a generated identifier: 26 characters of the lower-case base32 alphabet, at 5 bits
// each enough for 128 bits. Identifiers typed in the tests below, such as "boutique-nantes-0042",
// do not match it, which tells the two kinds apart.
const QRegularExpression kGenerated(QStringLiteral("^[a-z2-7]{26}$"));

// What a phone's scanner reads off the screen: zbarimg over a grab of the shown QR code.
QString decodeShownQrCode(const Window &w)
{
    // Problems come back as a text in angle brackets instead of an assertion, so the caller's
    // comparison fails and prints the reason.
    QQuickItem *code = w.item(QStringLiteral("clientIdQrCode"));
    if (!code || !ui_test::shown(code))
        return QStringLiteral("<no QR code shown>");
    // toAlignedRect() rounds outwards, so a code at a fractional position loses no edge.
    const QRect area = code->mapRectToScene(QRectF(0, 0, code->width(), code->height())).toAlignedRect();
    const QImage shot = w.window->grabWindow();
    const qreal ratio = shot.devicePixelRatio();
    // The item is measured in logical pixels but the grab in device pixels. At a ratio of 2, an
    // item of 200 at (100, 50) is cut as 400 pixels from (200, 100) and enlarged to 800. The
    // default scaling does no smoothing, so the modules keep hard edges.
    const QImage picture =
        shot.copy(QRect(area.topLeft() * ratio, area.size() * ratio)).scaled(area.size() * 2 * ratio);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("code.png"));
    if (!picture.save(file))
        return QStringLiteral("<could not save the grab>");
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty())
        return QStringLiteral("<zbarimg is not installed (zbar-tools)>");
    QProcess process;
    // With --raw the output is the decoded text without a symbology prefix, and -q leaves out the
    // statistics; only the line end remains to be trimmed.
    process.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    // Also false when the program could not be started, so that case ends in the same text.
    if (!process.waitForFinished(30000))
        return QStringLiteral("<zbarimg did not finish>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Types text into the focused field, one key at a time (QTest types only into widgets).
void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text) {
        // Qt's key codes for ASCII letters are those of the capitals, so 'a' is sent as Key_A. A
        // character such as 'é' goes as Key_unknown; the text passed with the event is what the
        // field inserts, in its original case.
        const auto code = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, window, code, QString(c), Qt::NoModifier);
    }
}

QString cliClientId()
{
    // A separate process cannot see this one's memory, so a matching answer shows that the
    // identifier really reached the stored settings. Failures are returned as text, as in
    // decodeShownQrCode().
    QProcess process;
    process.start(QStringLiteral(KORVANE_SYNC_BINARY), {QStringLiteral("client-id")});
    if (!process.waitForFinished(60000))
        return QStringLiteral("<korvane-sync did not finish>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

// The tests depend on their order, because each leaves its stored identifier to the next. The
// first two need the generated one, the rows of the change test replace it several times, and the
// last test loses and restores whatever was set before it.
class TestMobileApp : public QObject {
    Q_OBJECT

    EmulatorProcess _cloud;
    QTemporaryDir _files;
    QString _databasePath;

    static void openSettings(Window &w)
    {
        QTest::qWait(50);
        // Delivers pending deleteLater() calls now, so that the lookups by name after the
        // navigation do not meet items of an earlier window or page.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.navigate(QStringLiteral("settings"), QStringLiteral("settingsPage"));
    }

    // Runs a sync from the Dashboard's button and gives the object it uploaded under `id`.
    std::optional<QByteArray> syncFromTheDashboard(Window &w, const QString &id)
    {
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.navigate(QStringLiteral("dashboard"), QStringLiteral("dashboardPage"));
        QQuickItem *button = w.item(QStringLiteral("syncButton"));
        // The button stays disabled until the cloud is known to be connected. QVERIFY cannot be
        // used here, as it returns without a value; failures become a warning and an empty
        // optional, which the caller checks.
        if (!QTest::qWaitFor([&] { return button->isEnabled(); }, 15000)) {
            qWarning() << "the sync button stays disabled";
            return std::nullopt;
        }
        // A success message from an earlier sync could still be showing, so the text alone proves
        // nothing; there must also be more bars than before the press.
        const auto before = w.messageBars().size();
        w.click(button);
        if (!QTest::qWaitFor(
                [&] { return w.messageTexts().contains(QStringLiteral("Sync completed successfully!")); },
                60000) ||
            w.messageBars().size() <= before) {
            qWarning() << "no success message; shown:" << w.messageTexts();
            return std::nullopt;
        }
        // The object is looked up under the caller's identifier, so
        // "korvane_data_boutique-nantes-0042" can only be found if the upload used that very name.
        return _cloud.objectBytes(QStringLiteral("korvane_data_") + id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _databasePath = _files.filePath(QStringLiteral("inventory.db"));
        InventoryFixture::Options options;
        options.rows = 200;
        QString error;
        QVERIFY2(InventoryFixture::create(_databasePath, options, &error), qPrintable(error));
        // A fresh installation with its database chosen: no identifier at all.
        {
            // Written and synced before startRegistry(), whose start makes the missing identifier.
            // The check on kClientId proves that the one found later was not there beforehand.
            QSettings store;
            store.setValue(SettingsService::kDatabasePath, _databasePath);
            store.sync();
            QVERIFY(!store.contains(SettingsService::kClientId));
        }
        QVERIFY2(_cloud.isRunning(), "the storage emulator did not start");
        ui_test::startRegistry(_cloud);
        // A short return to Idle lets one test's sync follow another's without long waits.
        AppService::instance().sync().setIdleDelays(300, 300);
    }

    void firstStartMakesTheIdentifierAndShowsIt()
    {
        QSettings store;
        // Reads the storage again, so the comparison with the running service below is against
        // what was written.
        store.sync();
        const QString stored = store.value(SettingsService::kClientId).toString();
        QVERIFY2(kGenerated.match(stored).hasMatch(), qPrintable(stored));
        // value_or() turns a missing identifier into an empty string, which fails the comparison
        // instead of dereferencing an empty optional.
        QCOMPARE(ui_test::settings().clientId().value_or(QString()), stored);

        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        QCOMPARE(w.text(QStringLiteral("clientIdField")), stored);
        // A generated identifier is not one of those the page warns about as easy to guess.
        QVERIFY(!ui_test::shown(w.item(QStringLiteral("clientIdWeakNote"))));
        // Nothing was lost at a first start.
        QVERIFY(!ui_test::shown(w.item(QStringLiteral("clientIdRenewedNote"))));
        QCOMPARE(decodeShownQrCode(w), stored);
        // The command line sees the same one.
        QCOMPARE(cliClientId(), stored);

        w.click(QStringLiteral("copyClientIdButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), stored);
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Identifier copied")});

        // Dark modules on a light ground in the dark theme too: still readable by a phone.
        w.theme().setTheme(true);
        ui_test::settings().setDarkTheme(true);
        // Leaves time for a frame in the new theme; the grab would otherwise risk testing the
        // light one again.
        QTest::qWait(100);
        QCOMPARE(decodeShownQrCode(w), stored);
        w.theme().setTheme(false);
        // The stored theme outlives this window, so it is set back along with the window's own.
        ui_test::settings().setDarkTheme(false);
    }

    // No command line involved: the window's sync uploads the object named after the
    // identifier, encrypted with the key derived from it.
    void syncFromTheWindowUsesTheIdentifier()
    {
        const QString id = ui_test::settings().clientId().value_or(QString());
        // Guards the order of the tests: the identifier must still be the one made at the start,
        // not one typed by a user.
        QVERIFY(kGenerated.match(id).hasMatch());
        Window w;
        QVERIFY(w.ready());
        const auto object = syncFromTheDashboard(w, id);
        QVERIFY(object.has_value());
        payload_check::verifyEncryptedArchive(*object, id, _databasePath, InventoryFixture::tableNames());
    }

    void changeRefusesWhatTheStoreRefuses_data()
    {
        QTest::addColumn<QString>("typed");
        // "accepted" says whether the store takes the text, "guessable" whether it is taken with a
        // warning. Refused rows have false for the latter, since their message is about the
        // refusal.
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("guessable");
        QTest::newRow("slash") << "shop/1" << false << false;
        QTest::newRow("traversal") << "../x" << false << false;
        QTest::newRow("dot dot") << ".." << false << false;
        QTest::newRow("space inside") << "my shop" << false << false;
        QTest::newRow("accented") << QStringLiteral("boutique-\u00e9t\u00e9") << false << false;
        QTest::newRow("129 characters") << QString(129, QLatin1Char('k')) << false << false;
        QTest::newRow("short") << "shop-9" << true << true;
        // This row and the next mark the limit of the warning: at 15 characters the identifier
        // counts as guessable, at 16 it no longer does.
        QTest::newRow("15 characters") << "boutique-lyon-1" << true << true;
        QTest::newRow("16 characters") << "boutique-lyon-12" << true << false;
        // Outer spaces are cut off and the remaining 25 characters stored. Dots and underscores
        // are fine inside an identifier, although ".." alone is refused.
        QTest::newRow("pasted with spaces") << "  boutique.lyon_centre-2024 " << true << false;
    }
    void changeRefusesWhatTheStoreRefuses()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(bool, guessable);
        // The identifier left by the previous accepted row, or the generated one; a refused row
        // must leave it untouched.
        const QString before = ui_test::settings().clientId().value_or(QString());
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        w.click(QStringLiteral("changeClientIdButton"));
        QObject *dialog = w.find(QStringLiteral("changeClientIdDialog"));
        // "opened" turns true only once the popup has finished opening, later than "visible". The
        // keys go to whatever has the focus, so the input's focus is awaited too.
        QTRY_VERIFY(dialog->property("opened").toBool());
        // It says what changing means.
        const QString text = w.text(QStringLiteral("dialogText"));
        QVERIFY2(text.contains(QStringLiteral("same identifier")) &&
                     text.contains(QStringLiteral("different cloud object")),
                 qPrintable(text));

        QQuickItem *input = w.item(QStringLiteral("clientIdInput"));
        QTRY_VERIFY(input->hasActiveFocus());
        typeText(w.window, typed);
        // The field keeps the text exactly as typed, outer spaces included; they disappear only
        // when it is stored.
        QCOMPARE(input->property("text").toString(), typed);
        QQuickItem *primary = nullptr;
        // The name can belong to the buttons of several dialogs, so the one on the screen is
        // picked.
        for (QObject *button : w.findAll(QStringLiteral("dialogPrimaryButton")))
            if (auto *item = qobject_cast<QQuickItem *>(button); item && ui_test::shown(item))
                primary = item;
        QVERIFY(primary);
        QCOMPARE(primary->isEnabled(), accepted);
        QQuickItem *message = w.item(QStringLiteral("clientIdInputMessage"));
        // The message line serves both cases: "shop/1" shows a refusal, "shop-9" a warning, and
        // "boutique-lyon-12" nothing.
        QCOMPARE(ui_test::shown(message), !accepted || guessable);
        if (guessable)
            QVERIFY(message->property("text").toString().contains(QStringLiteral("guessed")));

        // Pressed even when disabled, to show that the press then has no effect.
        w.click(primary);
        if (!accepted) {
            // Nothing stored; the dialog stays until cancelled.
            QTest::qWait(100);
            QVERIFY(dialog->property("visible").toBool());
            QTest::keyClick(w.window, Qt::Key_Escape);
            QTRY_VERIFY(!dialog->property("visible").toBool());
            QCOMPARE(ui_test::settings().clientId().value_or(QString()), before);
            QCOMPARE(w.text(QStringLiteral("clientIdField")), before);
            return;
        }
        const QString expected = typed.trimmed();
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Compared without waiting: by the time the dialog has closed, the identifier must already
        // be stored.
        QCOMPARE(ui_test::settings().clientId().value_or(QString()), expected);
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Identifier changed")});
        QCOMPARE(w.text(QStringLiteral("clientIdField")), expected);
        QCOMPARE(ui_test::shown(w.item(QStringLiteral("clientIdWeakNote"))), guessable);
        QCOMPARE(cliClientId(), expected);
    }

    // After a change the shown code and the next sync follow the new identifier.
    void theNextSyncWritesTheNewObject()
    {
        const QString id = QStringLiteral("boutique-nantes-0042");
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        w.click(QStringLiteral("changeClientIdButton"));
        QTRY_VERIFY(w.find(QStringLiteral("changeClientIdDialog"))->property("opened").toBool());
        QTRY_VERIFY(w.item(QStringLiteral("clientIdInput"))->hasActiveFocus());
        typeText(w.window, id);
        // Return confirms the dialog here, where the rows above use the button.
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_COMPARE(ui_test::settings().clientId().value_or(QString()), id);
        // Polled because the code may be redrawn a little after the store has changed.
        QTRY_COMPARE(decodeShownQrCode(w), id);
        // Objects are named after their identifier, so the one uploaded by the earlier test cannot
        // be mistaken for this one.
        const auto object = syncFromTheDashboard(w, id);
        QVERIFY(object.has_value());
        payload_check::verifyEncryptedArchive(*object, id, _databasePath, InventoryFixture::tableNames());
    }

    // The store damaged and the identifier's copy gone: the card makes a new one, and says so
    // (as the activity log does, once) until the user sets an identifier with "Change…".
    void aLostIdentifierIsNamedUntilOneIsSet()
    {
        SettingsService &store = ui_test::settings();
        // Kept in memory before the damage, as the test enters it again at the end.
        const QString former = store.clientId().value_or(QString());
        QVERIFY(QFile::remove(store.clientIdCopyPath()));
        {
            QSettings damaged;
            // An unusable value rather than a missing one: the store refuses such a path, as the
            // "traversal" row shows. With the copy removed as well, nothing is left to restore the
            // identifier from.
            damaged.setValue(SettingsService::kClientId, QStringLiteral("../lost"));
            damaged.sync();
        }
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        const QString made = w.text(QStringLiteral("clientIdField"));
        QVERIFY2(kGenerated.match(made).hasMatch(), qPrintable(made));
        QVERIFY(made != former);
        QVERIFY(ui_test::shown(w.item(QStringLiteral("clientIdRenewedNote"))));
        // The optional can be dereferenced because the note just seen means that a renewal was
        // recorded.
        const QString when = store.clientIdRenewedAt()->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString note = w.text(QStringLiteral("clientIdRenewedNoteText"));
        QVERIFY2(note.contains(QStringLiteral("was lost")) && note.contains(when), qPrintable(note));
        QTRY_VERIFY(!AppService::instance().logs().logs().isEmpty());
        const LogEntry told = AppService::instance().logs().logs().first();
        QVERIFY(told.isError());
        // The expected text comes from the service's own function, so the test ties the entry to
        // the time of the renewal and not to its wording.
        QCOMPARE(told.message(), SettingsService::clientIdRenewalMessage(*store.clientIdRenewedAt()));

        // The phone still knows the previous one: entered again, the notice goes.
        w.click(QStringLiteral("changeClientIdButton"));
        QTRY_VERIFY(w.find(QStringLiteral("changeClientIdDialog"))->property("opened").toBool());
        QTRY_VERIFY(w.item(QStringLiteral("clientIdInput"))->hasActiveFocus());
        typeText(w.window, former);
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_COMPARE(store.clientId().value_or(QString()), former);
        QTRY_VERIFY(!ui_test::shown(w.item(QStringLiteral("clientIdRenewedNote"))));
        // The note is gone but the log entry stays, and nothing newer has taken its place at the
        // front.
        QCOMPARE(AppService::instance().logs().logs().first().message(), told.message());
    }
};

// A QGuiApplication is required for the windows and for the clipboard that the Copy button fills.
KORVANE_TEST_MAIN_WITH(QGuiApplication, TestMobileApp)
#include "tst_mobile_app.moc"
