// The Settings, Logs and About pages over the real services: what they show from the store
// and the log, what their actions do and say, and the language and theme switches.

#include "cloud/cloud_service.h"
#include "database/database_service.h"
#include "inventory_fixture.h"
#include "store/log_service.h"
#include "support/await.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"
#include "ui_harness.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

using ui_test::Window;

namespace {

// Clears the application's default QSettings store and writes that out. A key that is absent
// afterwards reads as an invalid QVariant, which the "absent" rows below depend on.
void resetStore()
{
    QSettings store;
    store.clear();
    store.sync();
}

// The service comes from the AppService singleton, so entries added by a test are the ones an open
// Logs page counts and lists.
LogService &logs()
{
    return AppService::instance().logs();
}

DatabaseService &database()
{
    return AppService::instance().database();
}

// Leaves the database service with nothing open, as after a start without a database.
void closeDatabase()
{
    // The folder of this path does not exist, so the attempt fails, and the check below proves
    // that a connection left by an earlier test is gone too. The database service is shared by all
    // tests and init() does not reset it.
    awaited(database().connectToDatabase(QStringLiteral("/nonexistent/korvane.db")));
    QVERIFY(!database().isConnected());
}

void addLogs(const QList<std::pair<QString, bool>> &entries)
{
    // Each entry is awaited before the next is added, so the list order is the log order: the last
    // pair given is the newest entry and comes first on the page.
    for (const auto &[message, isError] : entries)
        awaited(logs().addLog(message, isError));
}

// A cloud whose test waits until the test lets it answer.
class GatedCloud : public CloudService {
    Q_OBJECT
public:
    using CloudService::CloudService;
    QCoro::Task<bool> connectToCloud() override { co_return false; }
    // A QCoro task starts running as soon as it is called, so the count has risen and the wait has
    // begun by the time the caller gets the task back. The stop token is ignored: only release()
    // ends the wait.
    QCoro::Task<bool> testConnection(std::stop_token = {}) override
    {
        ++tests;
        co_await qCoro(this, &GatedCloud::answer);
        // The connection state changes before the result is returned, so whoever awaits the test
        // can already read the new state.
        setConnected(_answer);
        co_return _answer;
    }
    QCoro::Task<> uploadFile(QString, QString, std::stop_token) override { co_return; }
    QCoro::Task<qint64> storedSize(QString) override { co_return 0; }
    QCoro::Task<> verifyStoredCopy(QString, QString) override { co_return; }
    void release(bool answerWith)
    {
        // The answer is stored before the signal goes out, because the waiting coroutine reads
        // _answer when it resumes. A release with no test waiting is not remembered: a test
        // started later waits for the next signal.
        _answer = answerWith;
        Q_EMIT answer();
    }
    // Counts tests started, not tests answered, so a second press that got through would show at
    // once, even while the first test is still waiting.
    int tests = 0;
Q_SIGNALS:
    void answer();

private:
    bool _answer = false;
};

// A null object, or one without a colour property, gives an invalid QColor. A missing item then
// fails the colour comparison instead of crashing the run.
QColor colorOf(QObject *object)
{
    return object ? object->property("color").value<QColor>() : QColor();
}

} // namespace

// Each test builds its own Window over the shared AppService services, mostly after preparing the
// store or the log. Items are looked up by object name and read through their properties, so a
// renamed object in the interface breaks the tests here.
class TestUiPages : public QObject {
    Q_OBJECT

    QTemporaryDir _files;

    // The database is made on first request and reused for the same name, as the temporary folder
    // lives as long as the test object. A failure is only logged and the path is returned all the
    // same, so the failure surfaces in the test that tries to connect.
    QString fixture(const QString &name)
    {
        const QString path = _files.filePath(name);
        if (!QFile::exists(path)) {
            InventoryFixture::Options options;
            options.rows = 50;
            QString error;
            if (!InventoryFixture::create(path, options, &error))
                qWarning() << error;
        }
        return path;
    }

    // A language change re-makes the navigation items: the old ones go at the next deferred
    // delete, and the new ones take their places at the next frame.
    static void navigate(Window &w, const QString &item, const QString &page)
    {
        // The order matters: the wait lets the deferred work and the next frame happen, then the
        // null receiver flushes pending deletions for all objects, and only then is an item looked
        // up by name. Otherwise the lookup could meet an old navigation item.
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.navigate(item, page);
    }
    static void openSettings(Window &w)
    {
        navigate(w, QStringLiteral("settings"), QStringLiteral("settingsPage"));
    }
    static void openLogs(Window &w) { navigate(w, QStringLiteral("logs"), QStringLiteral("logsPage")); }

    // The one item of that name on screen (pages may hold several closed dialogs).
    static QQuickItem *shownItem(const Window &w, const QString &name)
    {
        // Counts the matches on screen and gives null for none as well as for several, so a test
        // cannot press an arbitrary one of two visible buttons.
        QList<QQuickItem *> found;
        for (QObject *object : w.findAll(name))
            if (auto *item = qobject_cast<QQuickItem *>(object); item && ui_test::shown(item))
                found << item;
        return found.size() == 1 ? found.constFirst() : nullptr;
    }

    // Chooses the next entry of a drop-down with the keyboard, as a user does.
    static void chooseNext(Window &w, const QString &name, Qt::Key key = Qt::Key_Down)
    {
        QQuickItem *choice = w.item(name);
        QVERIFY(choice);
        // The key is sent to the window, which hands it to the item with active focus, so the
        // drop-down must take focus first. Its list stays closed; Down moves to the next entry and
        // Key_Up to the previous one.
        choice->forceActiveFocus();
        QTest::keyClick(w.window, key);
    }

private Q_SLOTS:
    // Runs once, ahead of the first init(), which already reaches the log through AppService.
    void initTestCase() { ui_test::startRegistry(); }

    // Runs before each data row as well as each plain test, so no row sees settings or entries of
    // the one before. The database connection and the files in _files carry over; tests that need
    // no open database call closeDatabase() themselves.
    void init()
    {
        resetStore();
        awaited(logs().clearLogs());
    }

    void pathFieldShowsTheStoredPath_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("placeholder");
        // An invalid QVariant means that nothing is written to the store, which differs from the
        // next row: an absent path shows a notice as the field's text, while a stored empty path
        // leaves the text empty and shows the placeholder.
        QTest::newRow("absent") << QVariant() << "No database selected"
                                << "";
        QTest::newRow("empty") << QVariant(QString()) << ""
                               << "Database path";
        QTest::newRow("path") << QVariant(QStringLiteral("/shop/korvane.db")) << "/shop/korvane.db"
                              << "";
    }
    void pathFieldShowsTheStoredPath()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, text);
        QFETCH(QString, placeholder);
        // The path is stored before the window exists, so the page finds it there when it is made,
        // as after a normal start.
        if (stored.isValid())
            ui_test::settings().setDatabasePath(stored.toString());
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        QObject *field = w.find(QStringLiteral("databasePathField"));
        QCOMPARE(field->property("text").toString(), text);
        QCOMPARE(field->property("placeholderText").toString(), placeholder);
        QCOMPARE(field->property("readOnly").toBool(), true);
    }

    void intervalChoiceKeepsAnyStoredValue_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("choices");
        const QStringList five =
            QStringList{u"1 hour"_s, u"3 hours"_s, u"6 hours"_s, u"12 hours"_s, u"24 hours"_s};
        // With nothing stored the page shows 6 hours. The final check of the test then expects the
        // key to be absent still, so merely showing the default must not write it.
        QTest::newRow("absent") << QVariant() << u"6 hours"_s << five;
        QTest::newRow("12") << QVariant(12) << u"12 hours"_s << five;
        // A stored value outside the five standard ones joins the list in numeric order: 5 goes
        // between 3 and 6, and 48 in the next row goes after 24, which makes six entries each
        // time.
        QTest::newRow("5") << QVariant(5) << u"5 hours"_s
                           << QStringList{u"1 hour"_s,  u"3 hours"_s,  u"5 hours"_s,
                                          u"6 hours"_s, u"12 hours"_s, u"24 hours"_s};
        QTest::newRow("48") << QVariant(48) << u"48 hours"_s
                            << QStringList{u"1 hour"_s,   u"3 hours"_s,  u"6 hours"_s,
                                           u"12 hours"_s, u"24 hours"_s, u"48 hours"_s};
    }
    void intervalChoiceKeepsAnyStoredValue()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        QFETCH(QStringList, choices);
        if (stored.isValid())
            ui_test::settings().setSyncInterval(stored.toInt());
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        QObject *choice = w.find(QStringLiteral("syncIntervalChoice"));
        QCOMPARE(choice->property("displayText").toString(), shown);
        QStringList listed;
        // The labels are read from the page's own model, where each entry is a map with its label
        // under "text", so the drop-down need not be opened.
        for (const QVariant &entry : w.page()->property("intervalModel").toList())
            listed << entry.toMap().value(QStringLiteral("text")).toString();
        QCOMPARE(listed, choices);
        // Showing the page changed nothing.
        QCOMPARE(QSettings().value(SettingsService::kSyncInterval), stored);
    }

    void everyControlWritesTheStoreAtOnce()
    {
        // Five hours is not a standard choice, so the drop-down starts with six entries: 1, 3, 5,
        // 6, 12, 24. The first Down below goes from 5 to 6, the 5 then drops out and leaves five
        // entries, and the second Down goes from 6 to 12.
        ui_test::settings().setSyncInterval(5);
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        QQuickItem *note = w.item(QStringLiteral("autoSyncNote"));
        // The store was cleared, so automatic sync is off by default and the note is hidden until
        // the switch is used.
        QVERIFY(!ui_test::shown(note));

        w.click(QStringLiteral("autoSyncSwitch"));
        QCOMPARE(ui_test::settings().autoSync(), true);
        QVERIFY(ui_test::shown(note));
        QCOMPARE(
            w.text(QStringLiteral("autoSyncNoteText")),
            QStringLiteral("When enabled, Cloud Sync will automatically upload data at your chosen interval. "
                           "You can still perform manual syncs at any time."));
        // The expected colour is built from fractions because QColor compares its channels at 16
        // bits. An alpha of 0.1 is 25.5 on the 0 to 255 scale, so a colour made from whole 8-bit
        // numbers would not be equal.
        QCOMPARE(colorOf(note), QColor::fromRgbF(0.0f, 0x78 / 255.0f, 0xD4 / 255.0f, 0.1f));

        // The extra stored value is left behind once the user picks another.
        chooseNext(w, QStringLiteral("syncIntervalChoice"));
        QCOMPARE(ui_test::settings().syncInterval(), 6);
        QObject *interval = w.find(QStringLiteral("syncIntervalChoice"));
        // The stored value is compared at once, but the shown text is polled, since the list
        // behind it is changing from six entries to five.
        QTRY_COMPARE(interval->property("displayText").toString(), QStringLiteral("6 hours"));
        QCOMPARE(interval->property("count").toInt(), 5);
        chooseNext(w, QStringLiteral("syncIntervalChoice"));
        QCOMPARE(ui_test::settings().syncInterval(), 12);
        QTRY_COMPARE(interval->property("displayText").toString(), QStringLiteral("12 hours"));

        // Off hides the note at once; the interval stays enabled and unchanged.
        w.click(QStringLiteral("autoSyncSwitch"));
        QCOMPARE(ui_test::settings().autoSync(), false);
        QVERIFY(!ui_test::shown(note));
        QVERIFY(w.item(QStringLiteral("syncIntervalChoice"))->isEnabled());
        QCOMPARE(interval->property("displayText").toString(), QStringLiteral("12 hours"));
        QCOMPARE(ui_test::settings().syncInterval(), 12);

        // Encryption is on when nothing is stored, so the first click turns it off.
        QCOMPARE(w.find(QStringLiteral("encryptionSwitch"))->property("checked").toBool(), true);
        w.click(QStringLiteral("encryptionSwitch"));
        QCOMPARE(ui_test::settings().encryptionEnabled(), false);
        QCOMPARE(w.find(QStringLiteral("encryptionSwitch"))->property("checked").toBool(), false);
        QCOMPARE(w.text(QStringLiteral("encryptionNoteText")),
                 QStringLiteral(
                     "Encryption is strongly recommended to protect your business data during transfer."));

        // Switching on starts nothing at once: the first automatic run is an interval away.
        QTest::qWait(200);
        QCOMPARE(AppService::instance().sync().status(), SyncService::SyncStatus::Idle);
        // None of the switches or choices used above announces itself with a message bar; the
        // changed control is the only feedback.
        QVERIFY(w.messageBars().isEmpty());
    }

    // "Start with the computer" writes the desktop's autostart entry (the program, started in the
    // tray) and removes it; the switch shows the entry, the page's only state. Where the entry
    // cannot be written, the page says so and the switch stays off.
    void startWithTheComputerWritesTheEntry_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written, then removed") << true;
        QTest::newRow("the autostart folder is a file") << false;
    }
    void startWithTheComputerWritesTheEntry()
    {
        QFETCH(bool, writable);
        // The entry is a file in the desktop's configuration folder, outside the QSettings store,
        // so init() does not remove it and the test has to clear the place itself.
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart"_s;
        const QString entry = folder + u"/korvane-cloud-sync.desktop"_s;
        // One call removes a folder and the other a plain file. Whichever does not fit what is
        // there has no effect, so both rows start with nothing at this path, whatever an earlier
        // run left.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        if (!writable) {
            // An ordinary file with the folder's name means that neither the folder nor an entry
            // inside it can be created. Unlike taking away write permission, this also works when
            // the tests run as an administrator.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        QQuickItem *toggle = w.item(u"startWithComputerSwitch"_s);
        QVERIFY(toggle);
        QCOMPARE(toggle->property("checked").toBool(), false);
        QVERIFY(ui_test::shown(w.item(u"startWithComputerNote"_s)));
        QCOMPARE(w.text(u"startWithComputerNoteText"_s),
                 u"Switched on, it opens Cloud Sync in the system tray at sign-in, so automatic syncs run "
                 "without anyone opening the window."_s);

        w.press(u"startWithComputerSwitch"_s);
        if (!writable) {
            QTRY_COMPARE(w.messageTexts(),
                         QStringList{u"Starting with the computer could not be switched on"_s});
            // A message bar's kind is 1 for a failure and 0 for a success throughout these tests.
            QCOMPARE(w.messageBars().constFirst()->property("kind").toInt(), 1);
            QCOMPARE(toggle->property("checked").toBool(), false);
            // The failed attempt must leave the file in the way untouched. It is then removed so
            // that it does not block later tests.
            QVERIFY(QFileInfo(folder).isFile());
            QVERIFY(QFile::remove(folder));
            return;
        }
        QFile file(entry);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(entry));
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        // The line break on either side pins the whole line: the path of the running program, one
        // space, and --hidden as the sole argument.
        QVERIFY2(text.contains(u"\nExec="_s + QCoreApplication::applicationFilePath() + u" --hidden\n"_s),
                 qPrintable(text));
        QCOMPARE(toggle->property("checked").toBool(), true);
        QVERIFY(w.messageBars().isEmpty());

        // The page made anew reads the entry.
        navigate(w, u"logs"_s, u"logsPage"_s);
        openSettings(w);
        // The switch is looked up again because the earlier pointer belongs to the page that was
        // left, not to the one just made.
        toggle = w.item(u"startWithComputerSwitch"_s);
        QCOMPARE(toggle->property("checked").toBool(), true);

        w.press(u"startWithComputerSwitch"_s);
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(toggle->property("checked").toBool(), false);
        QVERIFY(w.messageBars().isEmpty());
    }

    void browseConnectsOrKeepsThePreviousPath()
    {
        const QString good = fixture(QStringLiteral("shop.db"));
        const QString broken = _files.filePath(QStringLiteral("notes.db"));
        {
            QFile file(broken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file exists, can be read and has 8800 bytes (44 repeated 200 times), so the
            // refusal must come from its content and not from a missing or empty file.
            file.write(QByteArray("These are notes, not an inventory database.\n").repeated(200));
        }
        Window w;
        QVERIFY(w.ready());
        openSettings(w);

        // The dialog is looked up and its properties are read without opening it. The choice is
        // made by calling the page's own function with a path.
        QObject *dialog = w.find(QStringLiteral("databaseFileDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Select Korvane Database"));
        QCOMPARE(dialog->property("nameFilters").toStringList(),
                 QStringList{QStringLiteral("Korvane Database (*.db *.sqlite *.sqlite3)")});
        QCOMPARE(dialog->property("fileMode").toInt(), 0); // one existing file

        // The function belongs to the QML page and takes an untyped argument, so the path has to
        // be passed as a QVariant for the call to be matched.
        QVERIFY(QMetaObject::invokeMethod(w.page(), "selectDatabasePath", Q_ARG(QVariant, good)));
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Database connected successfully!")});
        QCOMPARE(w.messageBars().constLast()->property("kind").toInt(), 0);
        QCOMPARE(w.text(QStringLiteral("databasePathField")), good);
        // The stored path is optional. An absent one becomes an empty string here, which fails the
        // comparison rather than passing unnoticed.
        QCOMPARE(ui_test::settings().databasePath().value_or(QString()), good);

        // The accent button is labelled in white.
        auto *label =
            w.item(QStringLiteral("testDatabaseButton"))->property("contentItem").value<QQuickItem *>();
        QCOMPARE(colorOf(label), QColor(Qt::white));
        w.click(QStringLiteral("testDatabaseButton"));
        // The bars add up during the test: one from connecting, a second from this button, a third
        // from the broken file. The new size is awaited first, so that constLast() is the new
        // message and not the previous one.
        QTRY_COMPARE(w.messageTexts().size(), 2);
        QCOMPARE(w.messageTexts().constLast(), QStringLiteral("Database connection successful"));
        QCOMPARE(w.messageBars().constLast()->property("kind").toInt(), 0);

        QVERIFY(QMetaObject::invokeMethod(w.page(), "selectDatabasePath", Q_ARG(QVariant, broken)));
        QTRY_COMPARE(w.messageTexts().size(), 3);
        QCOMPARE(w.messageTexts().constLast(), QStringLiteral("Failed to connect to database"));
        QCOMPARE(w.messageBars().constLast()->property("kind").toInt(), 1);
        // After the failed attempt both the field and the store must still hold the good path, so
        // the next start does not look for a database in the notes file.
        QCOMPARE(w.text(QStringLiteral("databasePathField")), good);
        QCOMPARE(ui_test::settings().databasePath().value_or(QString()), good);
    }

    // The dialog's own accept goes through the same operation; a cancel changes nothing.
    // (The dialog is not drawn here: Qt's own file dialog leaks its icons' textures on the
    // offscreen renderer.)
    void fileDialogAcceptConnectsAndCancelDoesNothing()
    {
        const QString good = fixture(QStringLiteral("dialog.db"));
        ui_test::settings().setDatabasePath(QStringLiteral("/shop/old.db"));
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        QObject *dialog = w.find(QStringLiteral("databaseFileDialog"));
        // Calling the signal by name emits it, so the page's handler runs as if the user had
        // cancelled.
        QVERIFY(QMetaObject::invokeMethod(dialog, "rejected"));
        // That nothing happens cannot be polled for, so the test gives a late message time to
        // arrive before it checks that there is none.
        QTest::qWait(200);
        QVERIFY(w.messageBars().isEmpty());
        QCOMPARE(w.text(QStringLiteral("databasePathField")), QStringLiteral("/shop/old.db"));

        // The file is set before the signal is sent because "accepted" carries no argument: the
        // choice has to be found in the dialog itself.
        QVERIFY(dialog->setProperty("selectedFile", QUrl::fromLocalFile(good)));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accepted"));
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Database connected successfully!")});
        QCOMPARE(w.text(QStringLiteral("databasePathField")), good);
        QCOMPARE(ui_test::settings().databasePath().value_or(QString()), good);
    }

    void testWithoutADatabaseFails()
    {
        // An earlier test may have left the shared service connected, in which case the button
        // would report success.
        closeDatabase();
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        w.click(QStringLiteral("testDatabaseButton"));
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Database connection failed")});
        QCOMPARE(w.messageBars().constFirst()->property("kind").toInt(), 1);
    }

    void resetToDefaultWithoutAFileStillSaysSo()
    {
        closeDatabase();
        const QString defaultPath = AppService::instance().database().defaultDatabasePath();
        QVERIFY(!defaultPath.isEmpty());
        // This precondition gives the test its meaning: with a file at the default path, the reset
        // could open it, and the last check, that nothing is connected, would no longer hold.
        QVERIFY(!QFile::exists(defaultPath));
        ui_test::settings().setDatabasePath(QStringLiteral("/shop/old.db"));
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        QCOMPARE(w.text(QStringLiteral("databasePathField")), QStringLiteral("/shop/old.db"));
        w.click(QStringLiteral("resetDatabaseButton"));
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Database reset to default")});
        // Reset reports success although no database was opened: what it promises is the path,
        // which both the field and the store must now hold.
        QCOMPARE(w.messageBars().constFirst()->property("kind").toInt(), 0);
        QCOMPARE(w.text(QStringLiteral("databasePathField")), defaultPath);
        QCOMPARE(ui_test::settings().databasePath().value_or(QString()), defaultPath);
        QVERIFY(!database().isConnected());
    }

    void cloudTestDisablesItsButtonUntilTheAnswer_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        QTest::newRow("fails") << false << "Not Connected"
                               << QStringLiteral(
                                      "Cloud connection failed \u2014 please check your credentials")
                               << 1;
        QTest::newRow("succeeds") << true << "Connected"
                                  << "Cloud connection successful" << 0;
    }
    void cloudTestDisablesItsButtonUntilTheAnswer()
    {
        QFETCH(bool, answer);
        QFETCH(QString, state);
        QFETCH(QString, message);
        QFETCH(int, kind);
        // The fake cloud is declared before the window and so is destroyed after it. The window's
        // cloud status is given a pointer to it, which must stay valid as long as the window
        // lives.
        GatedCloud cloud;
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        w.cloudStatus().setCloudService(&cloud);
        openSettings(w);
        QQuickItem *button = w.item(QStringLiteral("testCloudButton"));
        QQuickItem *ring = w.item(QStringLiteral("testCloudButtonRing"));
        QVERIFY(button->isEnabled());
        QVERIFY(!ui_test::shown(ring));
        // Size and place are noted before the press, to prove later that the appearing ring does
        // not shift the layout.
        const QSizeF restingSize = button->size();
        const QPointF restingPlace = button->mapToScene(QPointF(0, 0));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        const QString description = iface->text(QAccessible::Description);
        // Told apart from the database card's button of the same name.
        QVERIFY(!description.isEmpty());
        QVERIFY(description !=
                QAccessible::queryAccessibleInterface(w.item(QStringLiteral("testDatabaseButton")))
                    ->text(QAccessible::Description));

        w.click(button);
        // No wait is needed for the count, as the fake counts a test before it suspends. From here
        // until release() the page stays in its busy state, so the checks below do not race with
        // an answer.
        QCOMPARE(cloud.tests, 1);
        QVERIFY(!button->isEnabled());
        QVERIFY(ui_test::shown(ring));
        QCOMPARE(ring->width(), 24.0);
        // The ring follows the label inside the button, which neither grows nor moves.
        QCOMPARE(button->size(), restingSize);
        QCOMPARE(button->mapToScene(QPointF(0, 0)), restingPlace);
        // The ring's rectangle is converted to the button's own coordinates, so the next two
        // checks say that it lies wholly in the right half, wherever the button is on the page.
        const QRectF ringInButton = ring->mapRectToItem(button, QRectF(0, 0, ring->width(), ring->height()));
        QVERIFY(ringInButton.left() > button->width() / 2);
        QVERIFY(ringInButton.right() <= button->width());
        // While the button is disabled, its spoken description gains a suffix and its name stays
        // the same. After the answer the description must be back to the exact original.
        QCOMPARE(iface->text(QAccessible::Description), description + QStringLiteral(". Unavailable"));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Test Connection"));
        // A second press while the first test runs starts nothing.
        w.click(button);
        QTest::qWait(100);
        // The fake would have counted a second test at once; a count of 1 shows that the press on
        // the disabled button never reached it.
        QCOMPARE(cloud.tests, 1);
        QVERIFY(w.messageBars().isEmpty());

        cloud.release(answer);
        QTRY_COMPARE(w.messageTexts(), QStringList{message});
        QCOMPARE(w.messageBars().constFirst()->property("kind").toInt(), kind);
        QCOMPARE(w.text(QStringLiteral("cloudStateText")), state);
        // Green stands for connected and red for not connected. The window's own indicator,
        // checked next, must agree with the card on the page.
        QCOMPARE(colorOf(w.find(QStringLiteral("cloudStateDot"))),
                 answer ? QColor(0x10, 0x7C, 0x10) : QColor(0xE8, 0x11, 0x23));
        QCOMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: ") + state);
        QVERIFY(button->isEnabled());
        QVERIFY(!ui_test::shown(ring));
        QCOMPARE(iface->text(QAccessible::Description), description);
    }

    void leavingThePageDuringACloudTestShowsNothing()
    {
        // As above, the cloud is declared first so that it outlives the window that uses it.
        GatedCloud cloud;
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        w.cloudStatus().setCloudService(&cloud);
        openSettings(w);
        w.click(QStringLiteral("testCloudButton"));
        QCOMPARE(cloud.tests, 1);
        // The page goes away while its test is still suspended. The answer released next therefore
        // arrives when the page that asked for it is no longer shown.
        navigate(w, QStringLiteral("logs"), QStringLiteral("logsPage"));
        cloud.release(true);
        // The state is still updated; no message is shown.
        QTRY_COMPARE(w.text(QStringLiteral("cloudIndicatorText")), QStringLiteral("Cloud: Connected"));
        // The indicator has already changed, so the answer has been handled; the extra time is for
        // a message bar that might follow it.
        QTest::qWait(300);
        QVERIFY(w.messageBars().isEmpty());

        // Back on the page, the card starts afresh: its button is enabled.
        openSettings(w);
        QVERIFY(w.item(QStringLiteral("testCloudButton"))->isEnabled());
        QCOMPARE(w.text(QStringLiteral("cloudStateText")), QStringLiteral("Connected"));
    }

    // The registry's own cloud service, which cannot reach a cloud from the test machine.
    void cloudTestAgainstAnUnreachableCloudFails()
    {
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        // The window's language and the stored one are set together so that they agree; the
        // messages and the state text are then expected in French.
        w.locale().setLocale(QStringLiteral("fr"));
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        openSettings(w);
        w.click(QStringLiteral("testCloudButton"));
        // This is a real attempt that has to fail by itself, which can take longer than the usual
        // five seconds of QTRY_COMPARE, so up to 30 seconds are allowed.
        QTRY_COMPARE_WITH_TIMEOUT(
            w.messageTexts(),
            QStringList{QStringLiteral("Échec de la connexion cloud \u2014 vérifiez vos identifiants")},
            30000);
        QCOMPARE(w.text(QStringLiteral("cloudStateText")), QStringLiteral("Non connecté"));
        // The message may appear slightly before the button is released, so its enabled state is
        // polled.
        QTRY_VERIFY(w.item(QStringLiteral("testCloudButton"))->isEnabled());
    }

    // The switches end where the drop-downs end, and both accent buttons are labelled alike
    // (in the dark theme too, where the label is black on the orange).
    void settingsControlsLineUpAndAccentLabelsMatch_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void settingsControlsLineUpAndAccentLabelsMatch()
    {
        QFETCH(bool, dark);
        ui_test::settings().setDarkTheme(dark);
        Window w;
        QVERIFY(w.ready());
        // With the dark theme stored, a second reconciliation is awaited before anything is
        // measured or compared.
        QVERIFY(w.waitForReconciliations(dark ? 2 : 1));
        openSettings(w);
        // Gives the scene x of an item's right edge, or of a named part inside it. For the
        // switches the visible track is measured, as the whole control need not end where its
        // track does. A missing item gives -1.
        const auto rightEdge = [&](const QString &name, const QString &part = QString()) {
            QQuickItem *item = w.item(name);
            if (item && !part.isEmpty())
                item = item->findChild<QQuickItem *>(part);
            return item ? item->mapToScene(QPointF(item->width(), 0)).x() : -1.0;
        };
        const qreal dropDowns = rightEdge(QStringLiteral("syncIntervalChoice"));
        // Rules out the -1 of a missing drop-down. Without this check, two missing items would
        // both give -1 and count as aligned.
        QVERIFY(dropDowns > 0);
        QCOMPARE(rightEdge(QStringLiteral("languageChoice")), dropDowns);
        for (const char *name : {"autoSyncSwitch", "encryptionSwitch", "darkThemeSwitch"})
            QCOMPARE(rightEdge(QLatin1String(name), QStringLiteral("switchTrack")), dropDowns);

        const auto labelColour = [&](const char *button) {
            return colorOf(w.item(QLatin1String(button))->property("contentItem").value<QQuickItem *>());
        };
        QCOMPARE(labelColour("testCloudButton"), labelColour("testDatabaseButton"));
        QCOMPARE(labelColour("testDatabaseButton"), dark ? QColor(Qt::black) : QColor(Qt::white));
    }

    // Focus that came from the keyboard is drawn around the control; a mouse press draws none.
    // A focused text field shows the accent as a 2 px bottom stroke.
    void keyboardFocusIsVisible_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("button") << "browseButton";
        QTest::newRow("drop-down") << "syncIntervalChoice";
        QTest::newRow("switch") << "encryptionSwitch";
    }
    void keyboardFocusIsVisible()
    {
        QFETCH(QString, control);
        Window w;
        QVERIFY(w.ready());
        openSettings(w);
        QQuickItem *target = w.item(control);
        QVERIFY(target);
        QQuickItem *ring = nullptr;
        // Many controls contain a part of this name, so each candidate's parents are climbed until
        // the target is met; the first ring found below the target is the one wanted. The text
        // field's underline is found in the same way further down.
        for (QObject *candidate : w.findAll(QStringLiteral("focusRing"))) {
            auto *item = qobject_cast<QQuickItem *>(candidate);
            for (QQuickItem *up = item; up && !ring; up = up->parentItem())
                if (up == target)
                    ring = item;
        }
        QVERIFY(ring);
        QVERIFY(!ui_test::shown(ring));
        QQuickItem *field = w.item(QStringLiteral("databasePathField"));
        QQuickItem *underline = nullptr;
        for (QObject *candidate : w.findAll(QStringLiteral("textBoxUnderline")))
            for (QQuickItem *up = qobject_cast<QQuickItem *>(candidate); up && !underline;
                 up = up->parentItem())
                if (up == field)
                    underline = qobject_cast<QQuickItem *>(candidate);
        QVERIFY(underline);
        // At rest the stroke is 1 px high. It grows to 2 px with focus and must return to 1 px
        // when the focus moves on.
        QCOMPARE(underline->height(), 1.0);

        // Giving a reason stands in for the real input: the same control is focused once as if by
        // Tab and once as if by mouse, and only the reason differs.
        field->forceActiveFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(underline->height(), 2.0);
        target->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(ui_test::shown(ring));
        // Being larger than the control in at least one direction shows that the ring is drawn
        // around it and not hidden within its bounds.
        QVERIFY(ring->width() > target->width() || ring->height() > target->height());
        QCOMPARE(underline->height(), 1.0);

        // Focus goes back to the field first, because the target already has it: focusing it again
        // straight away would not be a fresh arrival of focus with a new reason.
        field->forceActiveFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(!ui_test::shown(ring));
        target->forceActiveFocus(Qt::MouseFocusReason);
        QTest::qWait(50);
        // Confirms that the target really has the focus, so the hidden ring below is due to the
        // mouse reason and not to focus that never arrived.
        QVERIFY(target->hasActiveFocus());
        QVERIFY(!ui_test::shown(ring));
    }

    void languageAndThemeSwitchTheWholeWindow()
    {
        // A single entry is enough to give the Logs page one badge, so the lookups by name further
        // down have one row to find.
        addLogs({{QStringLiteral("Sync completed"), false}});
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(1));
        openSettings(w);
        QCOMPARE(w.find(QStringLiteral("languageChoice"))->property("displayText").toString(),
                 QStringLiteral("English"));

        chooseNext(w, QStringLiteral("languageChoice"));
        // The window's language and the stored one are both compared right after the key press,
        // without waiting: the choice takes effect and is saved in one step.
        QCOMPARE(w.locale().languageCode(), QStringLiteral("fr"));
        QCOMPARE(ui_test::settings().language(), QStringLiteral("fr"));
        QCOMPARE(w.text(QStringLiteral("pageTitle")), QStringLiteral("Paramètres"));
        QCOMPARE(w.text(QStringLiteral("nav_logs")), QStringLiteral("Journaux"));
        QTRY_COMPARE(w.find(QStringLiteral("languageChoice"))->property("displayText").toString(),
                     QStringLiteral("Français"));
        QCOMPARE(w.find(QStringLiteral("syncIntervalChoice"))->property("displayText").toString(),
                 QStringLiteral("6 heures"));
        // No path was stored, so the field holds the notice and not a path, and the notice has to
        // change language with the rest.
        QCOMPARE(w.text(QStringLiteral("databasePathField")),
                 QStringLiteral("Aucune base de données sélectionnée"));
        // Still the same file dialog title; the filter is named in French.
        QCOMPARE(w.find(QStringLiteral("databaseFileDialog"))->property("title").toString(),
                 QStringLiteral("Select Korvane Database"));
        QCOMPARE(w.find(QStringLiteral("databaseFileDialog"))->property("nameFilters").toStringList(),
                 QStringList{QStringLiteral("Base de données Korvane (*.db *.sqlite *.sqlite3)")});

        w.click(QStringLiteral("darkThemeSwitch"));
        QCOMPARE(w.theme().isDarkMode(), true);
        QCOMPARE(ui_test::settings().darkTheme(), true);
        QCOMPARE(w.window->color(), QColor(Qt::black));
        QCOMPARE(w.text(QStringLiteral("themeIndicatorText")), QStringLiteral("Sombre"));

        // The other pages follow.
        openLogs(w);
        QCOMPARE(w.text(QStringLiteral("pageTitle")), QStringLiteral("Journaux"));
        // The log has an entry, so this notice is not on screen; its text is read all the same, to
        // show that hidden texts are translated too.
        QCOMPARE(w.text(QStringLiteral("logsEmpty")), QStringLiteral("Aucun journal disponible"));
        QCOMPARE(w.text(QStringLiteral("logBadgeText")), QStringLiteral("INFO"));
        // The information colour depends on the theme: this orange in the dark one, a blue in the
        // light one, as the test of the counts below expects.
        QCOMPARE(colorOf(w.find(QStringLiteral("infoLogsValue"))), QColor(0xCE, 0x5D, 0x00));
        QCOMPARE(colorOf(w.find(QStringLiteral("logBadge"))), QColor(0xCE, 0x5D, 0x00));
        w.click(QStringLiteral("helpCommand"));
        QTRY_VERIFY(w.find(QStringLiteral("helpDialog"))->property("opened").toBool());
        // The help title is expected in English although the window is in French, like the title
        // of the file dialog above.
        QCOMPARE(w.find(QStringLiteral("helpDialog"))->property("title").toString(),
                 QStringLiteral("Logs - Help"));
        // Each dialog on the page has a button of this name, so the one on screen has to be picked
        // out.
        w.click(shownItem(w, QStringLiteral("dialogPrimaryButton")));
        QTRY_VERIFY(!w.find(QStringLiteral("helpDialog"))->property("visible").toBool());

        navigate(w, QStringLiteral("about"), QStringLiteral("aboutPage"));
        QCOMPARE(w.text(QStringLiteral("pageTitle")), QStringLiteral("À propos"));
        QCOMPARE(w.text(QStringLiteral("aboutName")), QStringLiteral("Korvane Cloud Sync"));
        QCOMPARE(w.text(QStringLiteral("aboutVersion")), QStringLiteral("Version 1.0.0"));
        QCOMPARE(w.text(QStringLiteral("aboutRights")),
                 QStringLiteral("© 2026 Korvane. Tous droits réservés."));
        QCOMPARE(w.text(QStringLiteral("aboutContact")),
                 QStringLiteral("Assistance : support@korvane.example"));
        QCOMPARE(w.findAll(QStringLiteral("gettingStartedStep")).constFirst()->property("text").toString(),
                 QStringLiteral("1. Connectez-vous à votre base de données Korvane"));

        // And back, from the Settings page again.
        openSettings(w);
        QCOMPARE(w.find(QStringLiteral("darkThemeSwitch"))->property("checked").toBool(), true);
        // French follows English in the list, so Up returns to English.
        chooseNext(w, QStringLiteral("languageChoice"), Qt::Key_Up);
        QCOMPARE(w.locale().languageCode(), QStringLiteral("en"));
        QCOMPARE(ui_test::settings().language(), QStringLiteral("en"));
        w.click(QStringLiteral("darkThemeSwitch"));
        QCOMPARE(w.theme().isDarkMode(), false);
        QCOMPARE(ui_test::settings().darkTheme(), false);
        QCOMPARE(w.text(QStringLiteral("pageTitle")), QStringLiteral("Settings"));
        QCOMPARE(w.text(QStringLiteral("themeIndicatorText")), QStringLiteral("Light"));
        navigate(w, QStringLiteral("about"), QStringLiteral("aboutPage"));
        QCOMPARE(w.text(QStringLiteral("aboutRights")),
                 QStringLiteral("© 2026 Korvane. All rights reserved."));
        QCOMPARE(w.text(QStringLiteral("aboutVersion")), QStringLiteral("Version 1.0.0"));
    }

    void logsShowCountsAndEntriesNewestFirst()
    {
        Window w;
        QVERIFY(w.ready());
        openLogs(w);
        QCOMPARE(w.text(QStringLiteral("totalLogsValue")), QStringLiteral("0"));
        QCOMPARE(w.text(QStringLiteral("errorLogsValue")), QStringLiteral("0"));
        QCOMPARE(w.text(QStringLiteral("infoLogsValue")), QStringLiteral("0"));
        QVERIFY(ui_test::shown(w.item(QStringLiteral("logsEmpty"))));
        QCOMPARE(w.text(QStringLiteral("logsEmpty")), QStringLiteral("No logs available"));

        // The page follows the log: new entries show at once, and Refresh reads the same again.
        const QString longMessage =
            QStringLiteral("Sync failed: Exception: ") + QStringLiteral("network down ").repeated(40);
        // The entries are added while the page is open, so the counts must change without a new
        // visit. The long message has 544 characters (24 and 13 repeated 40 times), enough to need
        // several lines.
        addLogs({{QStringLiteral("first"), false}, {QStringLiteral("second"), false}, {longMessage, true}});
        QTRY_COMPARE(w.text(QStringLiteral("totalLogsValue")), QStringLiteral("3"));
        w.click(QStringLiteral("command_refresh"));
        QCOMPARE(w.text(QStringLiteral("totalLogsValue")), QStringLiteral("3"));
        QCOMPARE(w.text(QStringLiteral("errorLogsValue")), QStringLiteral("1"));
        QCOMPARE(w.text(QStringLiteral("infoLogsValue")), QStringLiteral("2"));
        QCOMPARE(colorOf(w.find(QStringLiteral("errorLogsValue"))), QColor(0xE8, 0x11, 0x23));
        QCOMPARE(colorOf(w.find(QStringLiteral("infoLogsValue"))), QColor(0x00, 0x22, 0xC0));
        QCOMPARE(w.find(QStringLiteral("totalLogsValue"))->property("font").value<QFont>().pixelSize(), 24);
        QVERIFY(!ui_test::shown(w.item(QStringLiteral("logsEmpty"))));

        // The rows are made by the list after its model has changed, so their number is polled
        // before they are examined.
        QTRY_COMPARE(w.findAll(QStringLiteral("logRow")).size(), 3);
        QStringList messages, badges;
        QList<QQuickItem *> rows;
        for (QObject *row : w.findAll(QStringLiteral("logRow")))
            rows << qobject_cast<QQuickItem *>(row);
        // The rows are sorted by their position, since the order in which objects are found need
        // not be the order on screen. The expected result is the reverse of the order in which the
        // entries were added.
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        for (QQuickItem *row : rows) {
            messages << row->findChild<QObject *>(QStringLiteral("logMessage"))->property("text").toString();
            badges << row->findChild<QObject *>(QStringLiteral("logBadgeText"))->property("text").toString();
        }
        QCOMPARE(messages, (QStringList{longMessage, QStringLiteral("second"), QStringLiteral("first")}));
        QCOMPARE(badges,
                 (QStringList{QStringLiteral("ERROR"), QStringLiteral("INFO"), QStringLiteral("INFO")}));

        // The error row: red badge and message; the long message wraps under itself while the
        // timestamp and the badge stay at the top.
        QQuickItem *errorRow = rows.constFirst();
        auto *message = errorRow->findChild<QQuickItem *>(QStringLiteral("logMessage"));
        auto *badge = errorRow->findChild<QQuickItem *>(QStringLiteral("logBadge"));
        auto *badgeText = errorRow->findChild<QQuickItem *>(QStringLiteral("logBadgeText"));
        auto *stamp = errorRow->findChild<QQuickItem *>(QStringLiteral("logTimestamp"));
        QCOMPARE(colorOf(message), QColor(0xE8, 0x11, 0x23));
        QCOMPARE(colorOf(badge), QColor(0xE8, 0x11, 0x23));
        QCOMPARE(colorOf(badgeText), QColor(Qt::white));
        QCOMPARE(badgeText->property("font").value<QFont>().pixelSize(), 10);
        QCOMPARE(badgeText->property("font").value<QFont>().weight(), 700);
        QVERIFY(message->property("lineCount").toInt() > 1);
        QCOMPARE(stamp->width(), 140.0);
        // The service also lists its newest entry first, so its first entry is the one shown in
        // the error row.
        QCOMPARE(stamp->property("text").toString(), logs().logs().constFirst().formattedTimestamp());
        QCOMPARE(stamp->y(), message->y());
        QCOMPARE(badge->y(), message->y());
        // The badge starts after the timestamp's fixed width of 140 and a gap of 16, so badges
        // line up in every row whatever the length of the timestamp text.
        QCOMPARE(badge->x(), stamp->x() + 140 + 16);
        QCOMPARE(colorOf(rows[1]->findChild<QObject *>(QStringLiteral("logBadge"))),
                 QColor(0x00, 0x22, 0xC0));
    }

    // A server's error text with a line break and escape codes stays one entry, shown readably.
    void logsShowAForgedLineAsOneEntry()
    {
        // The text after the line break looks like a complete log line of its own. If it were
        // taken for one, the page would count two entries, one of them INFO.
        addLogs(
            {{QStringLiteral("Sync failed: Upload failed: bad\n[2025-03-14 10:00:00] INFO: Sync completed "
                             "successfully\x1b[0m"),
              true}});
        Window w;
        QVERIFY(w.ready());
        openLogs(w);
        QCOMPARE(w.text(QStringLiteral("totalLogsValue")), QStringLiteral("1"));
        QCOMPARE(w.text(QStringLiteral("infoLogsValue")), QStringLiteral("0"));
        QTRY_COMPARE(w.findAll(QStringLiteral("logRow")).size(), 1);
        QCOMPARE(
            w.find(QStringLiteral("logMessage"))->property("text").toString(),
            QStringLiteral("Sync failed: Upload failed: bad\\n[2025-03-14 10:00:00] INFO: Sync completed "
                           "successfully\\u001b[0m"));
    }

    void logsShowTheWholeCappedLog()
    {
        // Entry 0 is an error as well, as 0 is divisible by 10, but it is among the five oldest
        // that are dropped. That is why 10 errors are expected and not 11.
        for (int i = 0; i < 105; ++i)
            awaited(logs().addLog(QStringLiteral("entry %1").arg(i), i % 10 == 0));
        Window w;
        QVERIFY(w.ready());
        openLogs(w);
        QCOMPARE(w.text(QStringLiteral("totalLogsValue")), QStringLiteral("100"));
        // Entries 5 to 104 remain: 10, 20, ..., 100 are errors.
        QCOMPARE(w.text(QStringLiteral("errorLogsValue")), QStringLiteral("10"));
        QCOMPARE(w.text(QStringLiteral("infoLogsValue")), QStringLiteral("90"));
        QObject *list = w.find(QStringLiteral("logsList"));
        // The list knows about all 100 entries even though rows exist for only some of them, so
        // the count comes from the list and not from the rows.
        QCOMPARE(list->property("count").toInt(), 100);
        // Built lazily: far fewer rows exist than entries.
        QVERIFY(w.findAll(QStringLiteral("logRow")).size() < 100);
    }

    void clearAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("closed") << "closed";
        QTest::newRow("clear") << "clear";
    }
    void clearAsksFirst()
    {
        QFETCH(QString, answer);
        addLogs({{QStringLiteral("kept"), false}, {QStringLiteral("also kept"), true}});
        const QString file = logs().logFilePath();
        // The log file must exist beforehand, or its absence after clearing would prove nothing.
        QVERIFY(QFile::exists(file));
        Window w;
        QVERIFY(w.ready());
        openLogs(w);

        w.click(QStringLiteral("command_clear"));
        QObject *dialog = w.find(QStringLiteral("clearLogsDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("modal").toBool(), true);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Clear Logs"));
        QCOMPARE(dialog->property("text").toString(),
                 QStringLiteral("Are you sure you want to clear all logs? This action cannot be undone."));
        // Both buttons are looked up once the dialog is open, because shownItem() finds visible
        // items only and gives null for a button in a closed dialog.
        QQuickItem *primary = shownItem(w, QStringLiteral("dialogPrimaryButton"));
        QQuickItem *secondary = shownItem(w, QStringLiteral("dialogSecondaryButton"));
        QVERIFY(primary && secondary);
        QCOMPARE(primary->property("text").toString(), QStringLiteral("Clear"));
        QCOMPARE(primary->property("highlighted").toBool(), true);
        QCOMPARE(secondary->property("text").toString(), QStringLiteral("Cancel"));

        // Three ways of leaving the dialog must keep the log: its second button, the Escape key,
        // and a plain close. Only the row that presses the primary button may clear it.
        if (answer == QLatin1String("cancel"))
            w.click(secondary);
        else if (answer == QLatin1String("escape"))
            QTest::keyClick(w.window, Qt::Key_Escape);
        else if (answer == QLatin1String("closed"))
            QMetaObject::invokeMethod(dialog, "close");
        else
            w.click(primary);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        if (answer == QLatin1String("clear")) {
            QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Logs cleared successfully")});
            QCOMPARE(w.messageBars().constFirst()->property("kind").toInt(), 0);
            QCOMPARE(w.text(QStringLiteral("totalLogsValue")), QStringLiteral("0"));
            QCOMPARE(w.text(QStringLiteral("errorLogsValue")), QStringLiteral("0"));
            QVERIFY(ui_test::shown(w.item(QStringLiteral("logsEmpty"))));
            QVERIFY(logs().logs().isEmpty());
            // Clearing removes the file itself as well as the entries in memory; it does not leave
            // an empty file behind.
            QVERIFY(!QFile::exists(file));
        } else {
            // Leaves time for a clearing that should not happen, before the counts, the entries
            // and the file are all found unchanged.
            QTest::qWait(300);
            QVERIFY(w.messageBars().isEmpty());
            QCOMPARE(w.text(QStringLiteral("totalLogsValue")), QStringLiteral("2"));
            QCOMPARE(logs().logs().size(), 2);
            QVERIFY(QFile::exists(file));
        }
    }

    void clearingAnEmptyLogStillAsksAndReports()
    {
        Window w;
        QVERIFY(w.ready());
        w.locale().setLocale(QStringLiteral("fr"));
        ui_test::settings().setLanguage(QStringLiteral("fr"));
        openLogs(w);
        w.click(QStringLiteral("command_clear"));
        QObject *dialog = w.find(QStringLiteral("clearLogsDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Effacer les journaux"));
        // Accepts the dialog by its own method, without a press on the button. The success message
        // must come even though there was nothing to clear.
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_COMPARE(w.messageTexts(), QStringList{QStringLiteral("Journaux effacés avec succès")});
    }

    // Export diagnostics proposes a dated ZIP in the documents folder, writes the support bundle
    // where the user chose and says where; a place the program refuses (its own folder) gives a
    // failure bar with the reason. (The dialog itself is not drawn: see above.)
    void exportDiagnosticsSavesTheBundleOrSaysWhy_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("failed");
        // The %1 is replaced with the chosen path when the message is compared, so the wording is
        // checked in each language together with the exact place.
        QTest::newRow("English") << u"en"_s << u"Export diagnostics…"_s << u"Diagnostics saved to %1"_s
                                 << u"The diagnostics could not be saved."_s;
        QTest::newRow("French") << u"fr"_s << u"Exporter les diagnostics…"_s
                                << u"Diagnostics enregistrés dans %1"_s
                                << u"Les diagnostics n'ont pas pu être enregistrés."_s;
    }
    void exportDiagnosticsSavesTheBundleOrSaysWhy()
    {
        QFETCH(QString, language);
        QFETCH(QString, command);
        QFETCH(QString, saved);
        QFETCH(QString, failed);
        Window w;
        QVERIFY(w.ready());
        w.locale().setLocale(language);
        ui_test::settings().setLanguage(language);
        openLogs(w);
        QCOMPARE(w.text(u"command_exportDiagnostics"_s), command);

        QObject *dialog = w.find(u"diagnosticsFileDialog"_s);
        QVERIFY(dialog);
        QCOMPARE(dialog->property("fileMode").toInt(), 2); // save
        QCOMPARE(dialog->property("nameFilters").toStringList().size(), 1);
        QVERIFY(dialog->property("nameFilters").toStringList().constFirst().endsWith(u" (*.zip)"_s));
        // The proposal is made by a function of the page, called directly because the dialog is
        // not opened. It leaves its result in the dialog's selectedFile, from where it is read
        // below.
        QVERIFY(QMetaObject::invokeMethod(w.page(), "proposeDiagnosticsFile"));
        const QFileInfo proposed(dialog->property("selectedFile").toUrl().toLocalFile());
        // Just the start of the name and its ending are compared, since the part between them
        // changes with the date.
        QVERIFY2(proposed.fileName().startsWith(u"korvane-diagnostics-"_s) && proposed.suffix() == u"zip",
                 qPrintable(proposed.filePath()));
        QCOMPARE(proposed.absolutePath(),
                 QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                     .absoluteFilePath());

        // The language is part of the name, so each row writes a file of its own and cannot pass
        // on the strength of the one before.
        const QString path = _files.filePath(u"support-"_s + language + u".zip"_s);
        QVERIFY(dialog->setProperty("selectedFile", QUrl::fromLocalFile(path)));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accepted"));
        // The bundle is written after the dialog has closed, so the message may take a while; up
        // to 15 seconds are allowed.
        QTRY_COMPARE_WITH_TIMEOUT(w.messageTexts(), QStringList{saved.arg(path)}, 15000);
        QCOMPARE(w.messageBars().constLast()->property("kind").toInt(), 0);
        QFile zip(path);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        // A ZIP file with content begins with these four bytes. The length is given explicitly so
        // that exactly four are compared.
        QCOMPARE(zip.read(4), QByteArray("PK\x03\x04", 4));

        const QString refused = AppService::instance().config().appDirectory + u"/support.zip"_s;
        QVERIFY(dialog->setProperty("selectedFile", QUrl::fromLocalFile(refused)));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accepted"));
        QTRY_COMPARE_WITH_TIMEOUT(w.messageTexts().size(), 2, 15000);
        QCOMPARE(w.messageTexts().constLast(), failed);
        QObject *bar = w.messageBars().constLast();
        QCOMPARE(bar->property("kind").toInt(), 1);
        // The reason may be worded in any way but must not be empty. No file may be left at the
        // refused place either.
        QVERIFY(!bar->property("detail").toString().isEmpty());
        QVERIFY(!QFile::exists(refused));
        ui_test::settings().setLanguage(u"en"_s);
    }

    void everyVisibleTextReachesAssistiveTechnology_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("page");
        QTest::newRow("settings") << "settings"
                                  << "settingsPage";
        QTest::newRow("logs") << "logs"
                              << "logsPage";
        QTest::newRow("about") << "about"
                               << "aboutPage";
    }
    void everyVisibleTextReachesAssistiveTechnology()
    {
        QFETCH(QString, item);
        QFETCH(QString, page);
        // Automatic sync is switched on so that its note is on screen and gets checked too, and
        // the log holds one entry of each kind so that both badges appear.
        ui_test::settings().setAutoSync(true);
        addLogs(
            {{QStringLiteral("Sync completed"), false}, {QStringLiteral("Sync failed: Exception: x"), true}});
        Window w;
        QVERIFY(w.ready());
        navigate(w, item, page);
        w.settle();
        // The result lists the visible texts that assistive technology would miss. It is joined
        // into the failure message, so a failing run names them.
        const QStringList unreadable = ui_test::unreadableTexts(w);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral(" | "))));

        // Controls are named, and buttons answer the press action.
        QSet<QObject *> visited;
        QStringList unnamed;
        ui_test::collect(
            w.page(),
            [&](QObject *object) {
                auto *control = qobject_cast<QQuickItem *>(object);
                if (!control || !ui_test::shown(control))
                    return;
                // The types are matched by class name because Qt declares them in private headers.
                // Labels, hidden controls and other items are passed over.
                if (!control->inherits("QQuickAbstractButton") && !control->inherits("QQuickComboBox"))
                    return;
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
                // The order of the conditions matters: a missing interface is caught first and
                // nothing is asked of it. Drop-downs have to offer the press action as well as
                // buttons.
                if (!iface || iface->text(QAccessible::Name).isEmpty() || !iface->actionInterface() ||
                    !iface->actionInterface()->actionNames().contains(
                        QAccessibleActionInterface::pressAction()))
                    unnamed << control->objectName() + QLatin1Char('/') +
                                   (iface ? iface->text(QAccessible::Name) : QStringLiteral("no interface"));
            },
            visited);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(" | "))));
    }
};

// The pages need a graphical application, hence QGuiApplication. The moc output is included after
// this because the classes with Q_OBJECT are defined in a source file and not in a header.
KORVANE_TEST_MAIN_WITH(QGuiApplication, TestUiPages)
#include "tst_ui_pages.moc"
