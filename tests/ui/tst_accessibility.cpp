// The window as assistive technology meets it, through the QAccessible interfaces a screen
// reader's bridge reads: switches and drop-downs operated by their accessible actions write the
// store, titles are headings, drawings are left out, the focus keeps itself in view and lands on
// a control when the one that held it goes, and message bars are alerts whose Dismiss the
// keyboard reaches. Over the storage emulator and a generated inventory, for the run of Stop.

#include "database/database_service.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"
#include "ui_cloud.h"
#include "ui_harness.h"

#include <QPointer>
#include <QQmlComponent>
#include <QSettings>

using namespace Qt::StringLiterals;

using ui_test::Window;

namespace {

SyncService &syncService()
{
    return AppService::instance().sync();
}

// The accessible tree under the window, depth first, as a screen reader walks it.
QList<QAccessibleInterface *> accessibleTree(const Window &w)
{
    QList<QAccessibleInterface *> nodes;
    std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        if (!node)
            return;
        nodes << node;
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(w.window));
    return nodes;
}

QStringList namesOf(const QList<QAccessibleInterface *> &nodes, QAccessible::Role role)
{
    QStringList names;
    for (QAccessibleInterface *node : nodes)
        if (node->role() == role)
            names << node->text(QAccessible::Name);
    return names;
}

QAccessibleInterface *interfaceOf(QObject *object)
{
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

void doAction(QObject *object, const QString &action)
{
    QAccessibleInterface *iface = interfaceOf(object);
    QVERIFY(iface && iface->actionInterface());
    QVERIFY2(iface->actionInterface()->actionNames().contains(action),
             qPrintable(iface->actionInterface()->actionNames().join(u' ')));
    iface->actionInterface()->doAction(action);
}

// What the focus is on, for messages.
QString focusName(const Window &w)
{
    QQuickItem *item = w.window->activeFocusItem();
    if (!item)
        return QStringLiteral("nothing");
    QAccessibleInterface *iface = interfaceOf(item);
    return item->objectName() + u'/' + QString::fromLatin1(item->metaObject()->className()) + u'/' +
           (iface ? iface->text(QAccessible::Name) : QString());
}

QString stored(const QString &key)
{
    return QSettings().value(key).toString();
}

// Calls SnackbarHelper.<function>(message) the way a page does.
QObject *showMessage(const Window &w, const QString &function, const QString &message)
{
    QQmlComponent caller(w.engine.get());
    caller.setData(QStringLiteral("import QtQuick\nimport Korvane\nQtObject {\n    property var bar\n"
                                  "    function call(m) { bar = SnackbarHelper.%1(m) }\n}")
                       .arg(function)
                       .toUtf8(),
                   QUrl(QStringLiteral("qrc:/tests/Caller.qml")));
    std::unique_ptr<QObject> object(caller.create());
    if (!object)
        return nullptr;
    QMetaObject::invokeMethod(object.get(), "call", Q_ARG(QVariant, message));
    return object->property("bar").value<QObject *>();
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    EmulatorProcess cloud;
    QTemporaryDir folder;

    // The page left behind goes at once, as it does in the program's event loop (a test's
    // waits leave deferred deletions for later, and a late one takes the focus with it).
    static void openPage(Window &w, const QString &item, const QString &page)
    {
        QVERIFY(w.ready());
        if (w.pageName() != page)
            w.navigate(item, page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(ui_test::startOverInventory(folder.path(), cloud, 200)); }

    void init()
    {
        SettingsService &settings = ui_test::settings();
        settings.setAutoSync(false);
        settings.setEncryptionEnabled(true);
        settings.setDarkTheme(false);
        settings.setSyncInterval(6);
        settings.setLanguage(QStringLiteral("en"));
    }

    void cleanup()
    {
        cloud.reset();
        QTRY_COMPARE_WITH_TIMEOUT(syncService().status(), SyncService::SyncStatus::Idle, 15000);
    }

    // However the switch is operated, it writes the store and shows what the store holds.
    void switchesWriteTheStoreHoweverOperated_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("way");
        for (const auto &[control, key] : {std::pair{"autoSyncSwitch", "auto_sync"},
                                           {"encryptionSwitch", "encryption_enabled"},
                                           {"darkThemeSwitch", "dark_theme"}})
            for (const char *way : {"mouse", "keyboard", "Toggle action", "Press action"})
                QTest::addRow("%s by %s", control, way) << control << key << way;
    }
    void switchesWriteTheStoreHoweverOperated()
    {
        QFETCH(QString, control);
        QFETCH(QString, key);
        QFETCH(QString, way);
        Window w;
        openPage(w, u"settings"_s, u"settingsPage"_s);
        QQuickItem *toggle = w.item(control);
        QVERIFY(toggle);
        QAccessibleInterface *iface = interfaceOf(toggle);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::CheckBox);
        QVERIFY(iface->state().checkable);

        for (const bool before :
             {toggle->property("checked").toBool(), !toggle->property("checked").toBool()}) {
            const QString expected = before ? u"false"_s : u"true"_s;
            if (way == QLatin1String("mouse")) {
                w.click(toggle);
            } else if (way == QLatin1String("keyboard")) {
                toggle->forceActiveFocus(Qt::TabFocusReason);
                QTest::keyClick(w.window, Qt::Key_Space);
            } else {
                doAction(toggle, way == QLatin1String("Toggle action")
                                     ? QAccessibleActionInterface::toggleAction()
                                     : QAccessibleActionInterface::pressAction());
            }
            QTRY_COMPARE(stored(key), expected);
            QCOMPARE(toggle->property("checked").toBool(), !before);
            QCOMPARE(bool(iface->state().checked), !before);
        }
        if (key == QLatin1String("dark_theme"))
            QCOMPARE(w.theme().isDarkMode(), false); // flipped twice: back to light
    }

    // A drop-down is named by its label; its open list's entries by their text, the chosen one
    // selected; pressing an entry chooses it as a click does.
    void dropDownsAreNamedByTheirLabel_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("interval") << "syncIntervalChoice"
                                  << "Sync Interval"
                                  << "6 hours"
                                  << QStringList{u"1 hour"_s, u"3 hours"_s, u"6 hours"_s, u"12 hours"_s,
                                                 u"24 hours"_s}
                                  << "12 hours"
                                  << "sync_interval"
                                  << "12";
        QTest::newRow("language") << "languageChoice"
                                  << "Language"
                                  << "English" << QStringList{u"English"_s, u"French"_s} << "French"
                                  << "language"
                                  << "fr";
    }
    void dropDownsAreNamedByTheirLabel()
    {
        QFETCH(QString, control);
        QFETCH(QString, label);
        QFETCH(QString, shown);
        QFETCH(QStringList, entries);
        QFETCH(QString, pick);
        QFETCH(QString, key);
        QFETCH(QString, storedAfter);
        Window w;
        openPage(w, u"settings"_s, u"settingsPage"_s);
        QQuickItem *box = w.item(control);
        QAccessibleInterface *iface = interfaceOf(box);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QCOMPARE(iface->text(QAccessible::Name), label);
        QCOMPARE(iface->text(QAccessible::Description), shown);

        doAction(box, QAccessibleActionInterface::pressAction());
        QObject *popup = box->property("popup").value<QObject *>();
        QTRY_VERIFY(popup->property("opened").toBool());
        QStringList listed;
        QStringList selected;
        QAccessibleInterface *picked = nullptr;
        for (QAccessibleInterface *node : accessibleTree(w)) {
            if (node->role() != QAccessible::ListItem || node->state().invisible)
                continue;
            const QString text = node->text(QAccessible::Name);
            if (!entries.contains(text))
                continue;
            listed << text;
            QVERIFY(node->state().selectable);
            if (node->state().selected)
                selected << text;
            if (text == pick)
                picked = node;
        }
        QCOMPARE(listed, entries);
        QCOMPARE(selected, QStringList{shown});
        QVERIFY(picked);
        QVERIFY(picked->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        picked->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(stored(key), storedAfter);
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

    // Tab and Shift+Tab through a page taller than the window: every control that takes the
    // focus is whole inside the page's view when it has it.
    void focusScrollsIntoView()
    {
        Window w;
        openPage(w, u"settings"_s, u"settingsPage"_s);
        w.window->resize(1100, 680);
        auto *column = qobject_cast<QQuickItem *>(w.page()->findChild<QObject *>(u"pageColumn"_s));
        QVERIFY(column);
        QTRY_VERIFY(column->height() < 600);
        auto *view = column->property("contentItem").value<QQuickItem *>();
        QVERIFY(view);
        const auto inView = [&](QQuickItem *item) {
            const QRectF box = item->mapRectToItem(column, QRectF(0, 0, item->width(), item->height()));
            return box.top() >= 0 && box.bottom() <= column->height();
        };

        QQuickItem *first = w.item(u"browseButton"_s);
        first->forceActiveFocus(Qt::TabFocusReason);
        QStringList reached;
        qreal deepest = 0;
        for (int step = 0; step < 30 && w.window->activeFocusItem() != w.item(u"darkThemeSwitch"_s); ++step) {
            QTest::keyClick(w.window, Qt::Key_Tab);
            QQuickItem *now = w.window->activeFocusItem();
            QVERIFY(now);
            reached << now->objectName();
            QTRY_VERIFY2(inView(now), qPrintable(focusName(w)));
            deepest = std::max(deepest, view->property("contentY").toReal());
        }
        QCOMPARE(w.window->activeFocusItem(), w.item(u"darkThemeSwitch"_s));
        QVERIFY2(deepest > 0, qPrintable(reached.join(u' '))); // the page did scroll
        for (int step = 0; step < 30 && w.window->activeFocusItem() != first; ++step) {
            QTest::keyClick(w.window, Qt::Key_Tab, Qt::ShiftModifier);
            QTRY_VERIFY2(inView(w.window->activeFocusItem()), qPrintable(focusName(w)));
        }
        QCOMPARE(w.window->activeFocusItem(), first);
    }

    // Titles are headings (and not read a second time as plain text); drawings are left out,
    // the QR code being the one picture that says something; the scrolling panel is named.
    void titlesAreHeadingsAndDrawingsAreLeftOut_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QString>("panel");
        QTest::newRow("dashboard") << "dashboard"
                                   << "dashboardPage"
                                   << QStringList{u"Dashboard"_s, u"Welcome to Korvane Cloud Sync"_s,
                                                  u"Database Connection"_s, u"Cloud Connection"_s,
                                                  u"Last Synchronization"_s}
                                   << QStringList{} << "Dashboard";
        QTest::newRow("sync") << "sync"
                              << "syncPage"
                              << QStringList{u"Synchronization"_s, u"Sync Status"_s, u"Data Tables"_s}
                              << QStringList{} << "Synchronization";
        QTest::newRow("settings") << "settings"
                                  << "settingsPage"
                                  << QStringList{u"Settings"_s,   u"Database Settings"_s, u"Cloud Settings"_s,
                                                 u"Mobile App"_s, u"Sync Settings"_s,     u"UI Settings"_s}
                                  << QStringList{u"QR code of the client identifier"_s} << "Settings";
        QTest::newRow("logs") << "logs"
                              << "logsPage" << QStringList{u"Logs"_s} << QStringList{} << "";
        QTest::newRow("about") << "about"
                               << "aboutPage" << QStringList{u"About"_s,           u"Key Principles"_s,
                                                             u"Features"_s,        u"Security & Privacy"_s,
                                                             u"Getting Started"_s, u"Need Help?"_s}
                               << QStringList{} << "About";
    }
    void titlesAreHeadingsAndDrawingsAreLeftOut()
    {
        QFETCH(QString, item);
        QFETCH(QString, page);
        QFETCH(QStringList, headings);
        QFETCH(QStringList, pictures);
        QFETCH(QString, panel);
        Window w;
        openPage(w, item, page);
        const QList<QAccessibleInterface *> tree = accessibleTree(w);
        const QStringList found = namesOf(tree, QAccessible::Heading);
        for (const QString &heading : headings)
            QVERIFY2(found.contains(heading), qPrintable(heading + u" not in " + found.join(u'|')));
        const QStringList texts = namesOf(tree, QAccessible::StaticText);
        for (const QString &heading : found)
            QVERIFY2(!texts.contains(heading), qPrintable(heading + u" is read twice"));
        QCOMPARE(namesOf(tree, QAccessible::Graphic), pictures);
        const QStringList panes = namesOf(tree, QAccessible::Pane);
        QVERIFY2(!panes.contains(QString()), qPrintable(panes.join(u'|')));
        if (!panel.isEmpty())
            QVERIFY2(panes.contains(panel), qPrintable(panes.join(u'|')));
    }

    // The table rows' marks are drawn only; the card's heading says their state, once.
    void tableMarksAreDrawnOnly()
    {
        Window w;
        openPage(w, u"sync"_s, u"syncPage"_s);
        const QList<QObject *> marks = w.findAll(u"tableMark"_s);
        QCOMPARE(marks.size(), 11);
        QAccessibleInterface *tables = nullptr;
        for (QAccessibleInterface *node : accessibleTree(w)) {
            QVERIFY2(!marks.contains(node->object()), qPrintable(node->text(QAccessible::Name)));
            if (node->role() == QAccessible::Heading &&
                node->text(QAccessible::Name) == QLatin1String("Data Tables"))
                tables = node;
        }
        QVERIFY(tables);
        QCOMPARE(tables->text(QAccessible::Description), u"Connected"_s);
    }

    // Start and Stop hand the focus to each other as they become unavailable, whether pressed
    // from the keyboard or by the accessible action; then the "stopped" bar is an alert whose
    // Dismiss is the next Tab stop, Space dismisses it, and the focus comes back to Start.
    void stopHandsTheFocusToStart_data()
    {
        QTest::addColumn<bool>("byAction");
        QTest::newRow("keyboard") << false;
        QTest::newRow("accessible action") << true;
    }
    void stopHandsTheFocusToStart()
    {
        QFETCH(bool, byAction);
        Window w;
        QVERIFY(w.ready());
        w.setMessageBarTimeScale(10); // the bar shows within 2.5 s and stays while the test reaches it
        QTRY_VERIFY_WITH_TIMEOUT(w.cloudStatus().isConnected(), 15000);
        openPage(w, u"sync"_s, u"syncPage"_s);
        QQuickItem *start = w.item(u"startSyncButton"_s);
        QQuickItem *stop = w.item(u"stopSyncButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 15000);
        cloud.slowObjectRequests(600000);
        const auto press = [&](QQuickItem *button) {
            if (byAction)
                doAction(button, QAccessibleActionInterface::pressAction());
            else
                QTest::keyClick(w.window, Qt::Key_Space);
        };

        start->forceActiveFocus(Qt::TabFocusReason);
        press(start);
        QTRY_VERIFY(stop->isEnabled());
        QTRY_VERIFY2(stop->hasActiveFocus(), qPrintable(focusName(w)));
        QVERIFY(stop->property("visualFocus").toBool());

        press(stop);
        QTRY_VERIFY_WITH_TIMEOUT(!stop->isEnabled(), 15000);
        QTRY_VERIFY2(start->hasActiveFocus(), qPrintable(focusName(w)));
        QVERIFY(start->property("visualFocus").toBool());
        QCOMPARE(interfaceOf(w.window->activeFocusItem())->text(QAccessible::Name), u"Start Sync"_s);

        const QString message = u"Sync stopped. The cloud copy was left as it was."_s;
        QTRY_COMPARE(w.messageTexts(), QStringList{message});
        QObject *bar = w.messageBars().constFirst();
        auto *box = bar->findChild<QQuickItem *>(u"messageBarBox"_s);
        QAccessibleInterface *alert = interfaceOf(box);
        QVERIFY(alert);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), message);
        // The message is said once: by the alert, not again by a text inside it.
        QCOMPARE(namesOf(accessibleTree(w), QAccessible::StaticText).count(message), 0);

        QTRY_VERIFY(box->isVisible());
        auto *dismiss = bar->findChild<QQuickItem *>(u"messageBarDismiss"_s);
        QTest::keyClick(w.window, Qt::Key_Tab);
        QTRY_VERIFY2(dismiss->hasActiveFocus(), qPrintable(focusName(w)));
        QCOMPARE(interfaceOf(dismiss)->text(QAccessible::Name), u"Dismiss"_s);
        QQuickItem *ring = nullptr;
        for (auto *candidate : dismiss->findChildren<QQuickItem *>(u"focusRing"_s))
            ring = candidate;
        QVERIFY(ring && ring->isVisible());
        QPointer<QObject> watched(bar);
        QTest::keyClick(w.window, Qt::Key_Space);
        QTRY_VERIFY(watched.isNull());
        QTRY_VERIFY2(start->hasActiveFocus(), qPrintable(focusName(w)));
    }

    // The question before a run replaces the phone's copy with a much smaller one, as a screen
    // reader meets it: its title a heading read once, each number said with what it counts, the
    // focus on Keep (the choice that loses nothing), both answers named and pressed by their
    // action; then the run's bar is an alert.
    void replaceQuestionIsReadAndAnswered_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("Keep") << false;
        QTest::newRow("Replace") << true;
    }
    void replaceQuestionIsReadAndAnswered()
    {
        QFETCH(bool, replace);
        Window w;
        QVERIFY(w.ready());
        w.setMessageBarTimeScale(10); // the bar stays while the test reads it
        QTRY_VERIFY_WITH_TIMEOUT(w.cloudStatus().isConnected(), 15000);
        openPage(w, u"sync"_s, u"syncPage"_s);
        QQuickItem *start = w.item(u"startSyncButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 15000);
        ui_test::settings().setLastSyncRows(ui_test::largerCopy(50'000, 10'000));
        doAction(start, QAccessibleActionInterface::pressAction());
        QObject *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = w.find(u"replaceCopyDialog"_s)) && dialog->property("opened").toBool(), 30000);

        const QString title = u"Replace the phone's copy?"_s;
        QList<QAccessibleInterface *> tree = accessibleTree(w);
        QCOMPARE(namesOf(tree, QAccessible::Heading).count(title), 1);
        QVERIFY(!namesOf(tree, QAccessible::StaticText).contains(title));
        QStringList numbers;
        for (QAccessibleInterface *node : tree)
            if (node->role() == QAccessible::StaticText && !node->state().invisible &&
                !node->text(QAccessible::Description).isEmpty())
                numbers << node->text(QAccessible::Name) + u'/' + node->text(QAccessible::Description);
        QVERIFY2(numbers.contains(u"50,000/Items in the phone's copy"_s), qPrintable(numbers.join(u'|')));
        QVERIFY2(numbers.contains(u"150,000/Rows of all tables in the phone's copy"_s),
                 qPrintable(numbers.join(u'|')));
        QTRY_COMPARE(interfaceOf(w.window->activeFocusItem())->text(QAccessible::Name), u"Keep the copy"_s);
        QStringList buttons;
        for (QAccessibleInterface *node : tree)
            if (node->role() == QAccessible::Button && !node->state().invisible &&
                dialog->property("contentItem")
                    .value<QQuickItem *>()
                    ->isAncestorOf(qobject_cast<QQuickItem *>(node->object())))
                buttons << node->text(QAccessible::Name);
        QCOMPARE(buttons, (QStringList{u"Keep the copy"_s, u"Replace the copy"_s}));

        doAction(dialog->property(replace ? "primaryButton" : "secondaryButton").value<QQuickItem *>(),
                 QAccessibleActionInterface::pressAction());
        const QString message = replace ? u"Sync completed successfully!"_s
                                        : u"Sync cancelled. The phone's copy was kept as it was."_s;
        QTRY_COMPARE_WITH_TIMEOUT(w.messageTexts(), QStringList{message}, 30000);
        auto *box = w.messageBars().constFirst()->findChild<QQuickItem *>(u"messageBarBox"_s);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(interfaceOf(box)->role(), QAccessible::AlertMessage);
        QCOMPARE(interfaceOf(box)->text(QAccessible::Name), message);
        QCOMPARE(syncService().lastRunDeclined(), !replace);
        ui_test::settings().remove(SettingsService::kLastSyncRows);
    }

    // A bar is shown, and so announced, from its fade-in on, named by its message; before
    // that it is not there for assistive technology. Every kind is an alert.
    void messageBarsAreAlertsOnceTheyShow_data()
    {
        QTest::addColumn<QString>("function");
        QTest::newRow("success") << "showSuccess";
        QTest::newRow("error") << "showError";
        QTest::newRow("info") << "showInfo";
    }
    void messageBarsAreAlertsOnceTheyShow()
    {
        QFETCH(QString, function);
        Window w;
        QVERIFY(w.ready());
        QObject *bar = showMessage(w, function, u"Done"_s);
        QVERIFY(bar);
        auto *box = bar->findChild<QQuickItem *>(u"messageBarBox"_s);
        QVERIFY(box);
        QAccessibleInterface *alert = interfaceOf(box);
        QVERIFY(alert);
        // No event has been handled since the call: the fade-in cannot have begun.
        QVERIFY(!box->isVisible());
        QVERIFY(alert->state().invisible);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 2000);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), u"Done"_s);
        QVERIFY(!alert->state().invisible);
        QVERIFY(namesOf(accessibleTree(w), QAccessible::AlertMessage).contains(u"Done"_s));
    }
};

KORVANE_TEST_MAIN_WITH(QGuiApplication, TestAccessibility)
#include "tst_accessibility.moc"
