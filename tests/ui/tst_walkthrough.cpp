// A shop owner's first day, in French, over the real window and services: no database at
// first, one chosen on the Settings page, both connections tested, one sync from the
// Dashboard, its log entry read and cleared, and the uploaded archive checked against the
// database with independent readers.

#include "database/database_service.h"
#include "inventory_fixture.h"
#include "store/log_service.h"
#include "support/file_hash.h"
#include "support/payload_check.h"
#include "support/test_environment.h"
#include "ui_cloud.h"
#include "ui_harness.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

using ui_test::Window;

namespace {

// Stored as the client identifier before start-up, then used again in the uploaded object's name
// and in the archive check, so all three must keep the same value.
const QString kClientId = QStringLiteral("boutique.lyon-01");
// Reads both the Dashboard's sync time and the log row's timestamp; it has no milliseconds, so a
// parsed time falls on a whole second.
const QString kDateTimePattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Bytes from a size text such as 512B, 1.5KB or 2.0MB; -1 when it has another form.
double bytesOf(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+)(\\.\\d)?(B|KB|MB)$"));
    const auto match = form.match(text);
    // The decimal and the unit must agree: B takes none, KB and MB need one. 512B passes, while
    // 1.5B and 2KB both give -1.
    if (!match.hasMatch() || (match.captured(3) == QLatin1String("B")) != match.captured(2).isEmpty())
        return -1;
    const double unit = match.captured(3) == QLatin1String("MB")   ? 1048576.0
                        : match.captured(3) == QLatin1String("KB") ? 1024.0
                                                                   : 1.0;
    // The second capture keeps its dot, so 1.5KB joins "1" and ".5" into 1.5 and gives 1536.
    return QString(match.captured(1) + match.captured(2)).toDouble() * unit;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and each step here builds on the
// state the earlier ones left: the connected database, the uploaded object, the log entry and the
// texts kept in the fields. A slot moved or run on its own lacks that state. One window and one
// emulator serve the whole run.
class TestWalkthrough : public QObject {
    Q_OBJECT

    EmulatorProcess _cloud;
    QTemporaryDir _files;
    QString _databasePath;
    // Taken before the application starts and compared in the last slot, so a write to the
    // database at any step between shows up.
    QByteArray _databaseHash;
    // Built in initTestCase rather than with the test object, because the settings and the
    // registry must be in place before the window is.
    std::unique_ptr<Window> _w;
    // What the Dashboard showed after the sync, for the log entry.
    QString _duration;
    QString _size;
    QDateTime _runStart;
    QDateTime _runEnd;

    // Valid only between initTestCase, which creates the window, and cleanupTestCase, which
    // destroys it.
    Window &w() { return *_w; }

    // A language change re-makes the navigation items: the old ones go at the next deferred
    // delete, and the new ones take their places at the next frame.
    bool navigate(const QString &item, const QString &label, const QString &page)
    {
        QTest::qWait(50);
        // Window::text() takes the first object with the name, so an old item still waiting for
        // deletion could be read or clicked in place of its successor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (w().text(QStringLiteral("nav_") + item) != label) {
            qWarning() << "navigation item" << item << "reads" << w().text(QStringLiteral("nav_") + item);
            return false;
        }
        w().navigate(item, page);
        // Window::navigate() returns nothing, and a failed check inside it leaves only that
        // function. The test's failed state has to be asked for here, or the caller would carry on
        // from the wrong page.
        return !QTest::currentTestFailed() && w().text(QStringLiteral("pageTitle")) == label;
    }

    // Whether a message bar of that kind (0 success, 1 error) comes to show `text`.
    bool showsMessage(const QString &text, int kind = 0)
    {
        // Looks the bars up afresh on each call, since they come and go while the wait runs; -1
        // means that none carries the text.
        const auto kindShowing = [&] {
            for (QObject *bar : w().messageBars())
                if (bar->property("message").toString() == text)
                    return bar->property("kind").toInt();
            return -1;
        };
        // The limit is long because the same wait covers a complete sync as well as quick actions.
        if (!QTest::qWaitFor([&] { return kindShowing() >= 0; }, 60000)) {
            qWarning() << "no bar" << text << "among" << w().messageTexts();
            return false;
        }
        // The right text in a bar of the wrong kind still fails, for instance a success text shown
        // as an error.
        return kindShowing() == kind;
    }

    // Several objects may share a name, so this gives the visible one, and null when there is none
    // or more than one; a click can then never land on an arbitrary match.
    QQuickItem *shownItem(const QString &name)
    {
        QList<QQuickItem *> found;
        for (QObject *object : w().findAll(name))
            if (auto *item = qobject_cast<QQuickItem *>(object); item && ui_test::shown(item))
                found << item;
        return found.size() == 1 ? found.constFirst() : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _databasePath = _files.filePath(QStringLiteral("magasin.db"));
        InventoryFixture::Options options;
        options.rows = 400;
        options.seed = 23;
        QString error;
        QVERIFY2(InventoryFixture::create(_databasePath, options, &error), qPrintable(error));
        _databaseHash = fileSha256(_databasePath);
        QVERIFY(!_databaseHash.isEmpty());

        // Before start-up: the installation's identifier and French; no database path stored.
        {
            // The block closes the store once its values are synced, before the registry starts
            // and reads them.
            QSettings store;
            store.setValue(SettingsService::kClientId, kClientId);
            store.setValue(SettingsService::kLanguage, QStringLiteral("fr"));
            store.sync();
        }
        QVERIFY2(_cloud.isRunning(), "the storage emulator did not start");
        // Must come before the window: the Window constructor also calls startRegistry(), with an
        // unreachable address, and only the first call in the process takes effect.
        ui_test::startRegistry(_cloud);
        _w = std::make_unique<Window>();
        QVERIFY(w().ready());
        QVERIFY(w().waitForReconciliations(1));
        QVERIFY(!AppService::instance().database().isConnected());
        QCOMPARE(w().locale().languageCode(), QStringLiteral("fr"));
    }

    // Destroys the window here, while the application and the emulator still exist, as its
    // destructor hides it and processes events.
    void cleanupTestCase() { _w.reset(); }

    void opensOnTheDashboardWithoutADatabase()
    {
        QCOMPARE(w().pageName(), QStringLiteral("dashboardPage"));
        QTRY_COMPARE(w().text(QStringLiteral("pageTitle")), QStringLiteral("Tableau de bord"));
        QTRY_COMPARE_WITH_TIMEOUT(w().text(QStringLiteral("cloudCardState")), QStringLiteral("Connecté"),
                                  15000);
        QCOMPARE(w().text(QStringLiteral("databaseCardState")), QStringLiteral("Non connecté"));
        // shown() gives true for a null item, so this negative check also fails if the details
        // item is missing.
        QVERIFY(!ui_test::shown(w().item(QStringLiteral("databaseCardDetails"))));
        QCOMPARE(w().text(QStringLiteral("cloudCardDetails")), QStringLiteral("Cloud Storage"));
        QQuickItem *button = w().item(QStringLiteral("syncButton"));
        QVERIFY(button);
        QVERIFY(!button->isEnabled());
        QCOMPARE(w().text(QStringLiteral("syncButton")), QStringLiteral("Synchroniser maintenant"));
        // A missing item would count as shown here; the text comparison that follows is what
        // proves it exists.
        QVERIFY(ui_test::shown(w().item(QStringLiteral("lastSyncEmpty"))));
        QCOMPARE(w().text(QStringLiteral("lastSyncEmpty")),
                 QStringLiteral("Aucune synchronisation effectuée"));
        QVERIFY(w().messageBars().isEmpty());
    }

    void choosesTheDatabaseInSettings()
    {
        QVERIFY(navigate(QStringLiteral("settings"), QStringLiteral("Paramètres"),
                         QStringLiteral("settingsPage")));
        // Start-up stored the default location, where nothing exists yet.
        const QString defaultPath = w().text(QStringLiteral("databasePathField"));
        QVERIFY2(defaultPath.endsWith(QStringLiteral("/Korvane/_korvane.db")), qPrintable(defaultPath));
        QVERIFY(!QFile::exists(defaultPath));
        // What the file dialog's accept does with the chosen file.
        QVERIFY(QMetaObject::invokeMethod(w().page(), "selectDatabasePath", Q_ARG(QVariant, _databasePath)));
        QVERIFY(showsMessage(QStringLiteral("Base de données connectée avec succès !")));
        QTRY_COMPARE(w().text(QStringLiteral("databasePathField")), _databasePath);
        QCOMPARE(ui_test::settings().databasePath().value_or(QString()), _databasePath);
    }

    void testsBothConnections()
    {
        QCOMPARE(w().text(QStringLiteral("testDatabaseButton")), QStringLiteral("Tester la connexion"));
        w().click(QStringLiteral("testDatabaseButton"));
        QVERIFY(showsMessage(QStringLiteral("Connexion à la base de données réussie")));

        QCOMPARE(w().text(QStringLiteral("testCloudButton")), QStringLiteral("Tester la connexion"));
        w().click(QStringLiteral("testCloudButton"));
        QVERIFY(showsMessage(QStringLiteral("Connexion cloud réussie")));
        QCOMPARE(w().text(QStringLiteral("cloudStateText")), QStringLiteral("Connecté"));
        QTRY_VERIFY(w().item(QStringLiteral("testCloudButton"))->isEnabled());
        QVERIFY(!w().messageTexts().contains(QStringLiteral("Échec de la connexion à la base de données")));
    }

    void synchronizesFromTheDashboard()
    {
        QVERIFY(navigate(QStringLiteral("dashboard"), QStringLiteral("Tableau de bord"),
                         QStringLiteral("dashboardPage")));
        QCOMPARE(w().text(QStringLiteral("databaseCardState")), QStringLiteral("Connecté"));
        QCOMPARE(w().text(QStringLiteral("databaseCardDetails")), _databasePath);
        QCOMPARE(w().text(QStringLiteral("cloudCardState")), QStringLiteral("Connecté"));
        QQuickItem *button = w().item(QStringLiteral("syncButton"));
        QVERIFY(button->isEnabled());
        QCOMPARE(w().text(QStringLiteral("syncButton")), QStringLiteral("Synchroniser maintenant"));

        // The stored time has whole seconds on screen: compare at that grain.
        _runStart = QDateTime::currentDateTime().addMSecs(-1000);
        w().click(button);
        // Checked without waiting: the button must be disabled by the time the click returns,
        // which rules out a second press during the sync.
        QVERIFY(!button->isEnabled());
        QCOMPARE(w().text(QStringLiteral("syncButton")), QStringLiteral("Synchronisation..."));
        QVERIFY(showsMessage(QStringLiteral("Synchronisation terminée avec succès !")));
        _runEnd = QDateTime::currentDateTime();
        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(w().text(QStringLiteral("syncButton")), QStringLiteral("Synchroniser maintenant"));
        // The run's temporary files are gone with their folder.
        const QString temp = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                             QStringLiteral("/Korvane Cloud Sync/temp");
        // The parent folder must exist, otherwise a wrong path would make the next check pass for
        // nothing.
        QVERIFY(QFileInfo(temp).dir().exists());
        QTRY_VERIFY2(!QDir(temp).exists(),
                     qPrintable(QDir(temp).entryList(QDir::Files).join(QLatin1Char(' '))));

        QVERIFY(!ui_test::shown(w().item(QStringLiteral("lastSyncEmpty"))));
        QCOMPARE(w().text(QStringLiteral("lastSyncStatus")), QStringLiteral("Succès"));
        const QDateTime shownTime =
            QDateTime::fromString(w().text(QStringLiteral("lastSyncDate")), kDateTimePattern);
        QVERIFY2(shownTime.isValid(), qPrintable(w().text(QStringLiteral("lastSyncDate"))));
        QVERIFY(shownTime >= _runStart && shownTime <= _runEnd);

        _duration = w().text(QStringLiteral("lastSyncDuration"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+s$")).match(_duration).hasMatch(),
                 qPrintable(_duration));
        // The start was moved back a second, which leaves room for rounding: a run of 2.2 seconds
        // shown as 2s is compared with a span of about 3.2, counted as 3.
        QVERIFY(_duration.chopped(1).toLongLong() <= _runStart.secsTo(_runEnd));

        // The size shown is the uploaded archive's, to the shown decimal.
        _size = w().text(QStringLiteral("lastSyncSize"));
        const auto object = _cloud.objectBytes(QStringLiteral("korvane_data_") + kClientId);
        QVERIFY(object.has_value());
        const double shownBytes = bytesOf(_size);
        QVERIFY2(shownBytes > 0, qPrintable(_size));
        const double unit = _size.endsWith(QLatin1String("MB"))   ? 1048576.0
                            : _size.endsWith(QLatin1String("KB")) ? 1024.0
                                                                  : 1.0;
        // One decimal can be off by half a tenth of the unit, hence unit / 20, and the 0.5 allows
        // for whole bytes. 1.5KB means 1536 with a tolerance of 51.7, so 1485 to 1587 bytes pass.
        // For a size in B the tolerance is 0.55, so the count must be exact.
        QVERIFY2(qAbs(shownBytes - double(object->size())) <= unit / 20 + 0.5,
                 qPrintable(QStringLiteral("%1 shown for %2 bytes").arg(_size).arg(object->size())));
    }

    void readsAndClearsTheLog()
    {
        QVERIFY(navigate(QStringLiteral("logs"), QStringLiteral("Journaux"), QStringLiteral("logsPage")));
        // The counts hold only if the sync is the one event logged since start-up; another entry
        // from an earlier slot would break them.
        QCOMPARE(w().text(QStringLiteral("totalLogsValue")), QStringLiteral("1"));
        QCOMPARE(w().text(QStringLiteral("errorLogsValue")), QStringLiteral("0"));
        QCOMPARE(w().text(QStringLiteral("infoLogsValue")), QStringLiteral("1"));
        QTRY_COMPARE(w().findAll(QStringLiteral("logRow")).size(), 1);
        QObject *row = w().findAll(QStringLiteral("logRow")).constFirst();
        // The activity log is English whatever the interface language.
        const QString message =
            row->findChild<QObject *>(QStringLiteral("logMessage"))->property("text").toString();
        QVERIFY2(message.startsWith(QStringLiteral("Sync completed successfully. Duration: ")),
                 qPrintable(message));
        // Duration and size must match the Dashboard's texts character for character, so both
        // places have to format them alike.
        QCOMPARE(message,
                 QStringLiteral("Sync completed successfully. Duration: %1, Size: %2").arg(_duration, _size));
        QCOMPARE(row->findChild<QObject *>(QStringLiteral("logBadgeText"))->property("text").toString(),
                 QStringLiteral("INFO"));
        const QDateTime stamp = QDateTime::fromString(
            row->findChild<QObject *>(QStringLiteral("logTimestamp"))->property("text").toString(),
            kDateTimePattern);
        QVERIFY(stamp.isValid() && stamp >= _runStart && stamp <= _runEnd);

        // The file is seen to exist before the clearing, so that its absence at the end shows it
        // was removed.
        const QString logFile = AppService::instance().logs().logFilePath();
        QVERIFY(QFile::exists(logFile));
        w().click(QStringLiteral("command_clear"));
        QObject *dialog = w().find(QStringLiteral("clearLogsDialog"));
        QVERIFY(dialog);
        // The click is aimed at the button's position at that moment, so the dialog must have
        // finished opening first.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Effacer les journaux"));
        QQuickItem *confirm = shownItem(QStringLiteral("dialogPrimaryButton"));
        QVERIFY(confirm);
        QCOMPARE(confirm->property("text").toString(), QStringLiteral("Effacer"));
        w().click(confirm);
        QVERIFY(showsMessage(QStringLiteral("Journaux effacés avec succès")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(w().text(QStringLiteral("totalLogsValue")), QStringLiteral("0"));
        QCOMPARE(w().text(QStringLiteral("errorLogsValue")), QStringLiteral("0"));
        QCOMPARE(w().text(QStringLiteral("infoLogsValue")), QStringLiteral("0"));
        QVERIFY(ui_test::shown(w().item(QStringLiteral("logsEmpty"))));
        QCOMPARE(w().text(QStringLiteral("logsEmpty")), QStringLiteral("Aucun journal disponible"));
        QVERIFY(!QFile::exists(logFile));
    }

    // Needs the object uploaded by the sync slot; clearing the log in between must leave it in
    // place.
    void uploadedArchiveHoldsTheDatabaseRows()
    {
        const auto object = _cloud.objectBytes(QStringLiteral("korvane_data_") + kClientId);
        QVERIFY(object.has_value());
        payload_check::verifyEncryptedArchive(*object, kClientId, _databasePath,
                                              InventoryFixture::tableNames());
        // Read, never written.
        QCOMPARE(fileSha256(_databasePath), _databaseHash);
    }
};

KORVANE_TEST_MAIN_WITH(QGuiApplication, TestWalkthrough)
#include "tst_walkthrough.moc"
