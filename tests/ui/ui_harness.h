#pragma once

// Shared by the window tests: one real window (KorvaneApp) over the process's registry, and
// ways to find its items by objectName, read what they show and press them like a user.

#include "app/app_service.h"
#include "config/app_config.h"
#include "database/row_counts.h"
#include "database/table_data.h"
#include "providers/cloud_status_provider.h"
#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "store/settings_service.h"
#include "support/await.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"
#include "ui/ui_session.h"
#include "ui/window_setup.h"

#include <QAccessible>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QHostAddress>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(KorvanePlugin)

namespace ui_test {

// A loopback address where nothing listens: a port the system just handed out and took back.
inline QString unreachableCloudUrl()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return QStringLiteral("http://127.0.0.1:1");
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The style, the registry and the QML services are process-wide: set up once, by the first
// caller, with the cloud it names (by default one where nothing answers).
inline void startRegistry(const QString &cloudUrl = unreachableCloudUrl(),
                          const QString &anonKey = QStringLiteral("no-key"))
{
    static bool started = false;
    if (started)
        return;
    WindowSetup::prepareApplication(*qGuiApp);
    AppConfig config = AppConfig::fromBuild();
    config.supabaseUrl = cloudUrl;
    config.supabaseAnonKey = anonKey;
    config.probeHost = QStringLiteral("127.0.0.1");
    awaited(AppService::instance().initialize(config));
    started = true;
}

inline SettingsService &settings()
{
    return AppService::instance().settings();
}

// Every object under `root` (QObject children and visual children), depth first.
inline void collect(QObject *root, const std::function<void(QObject *)> &visit, QSet<QObject *> &seen)
{
    if (!root || seen.contains(root))
        return;
    seen.insert(root);
    visit(root);
    for (QObject *child : root->children())
        collect(child, visit, seen);
    if (auto *item = qobject_cast<QQuickItem *>(root))
        for (QQuickItem *child : item->childItems())
            collect(child, visit, seen);
}

// Whether the item and all its ancestors are visible and not fully transparent.
inline bool shown(const QQuickItem *item)
{
    for (; item; item = item->parentItem())
        if (!item->isVisible() || item->opacity() <= 0.0)
            return false;
    return true;
}

class Window {
public:
    // Builds the window; shows it unless told to wait (then call show()).
    explicit Window(bool showNow = true)
    {
        startRegistry();
        engine = std::make_unique<QQmlApplicationEngine>();
        window = WindowSetup::loadRoot(*engine);
        if (window && showNow)
            show();
    }
    void show()
    {
        // Tall enough that every element of the pages is on screen without scrolling.
        WindowSetup::applyWindowOptions(*window);
        window->resize(1100, 1800);
        window->show();
        exposed = QTest::qWaitForWindowExposed(window);
        settle();
    }
    // Waits for the page-change animation to finish.
    void settle() const
    {
        QQuickItem *loader = item(QStringLiteral("pageLoader"));
        QTRY_VERIFY(loader && loader->opacity() == 1.0 && loader->y() == 0.0);
    }
    ~Window()
    {
        // Hidden first: the software scene graph releases its textures when its last window hides.
        if (window)
            window->hide();
        QCoreApplication::processEvents();
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool ready() const { return window && exposed; }
    UiSession &session() const { return *UiSession::of(engine.get()); }
    ThemeProvider &theme() const { return *session().themeProvider(); }
    LocaleProvider &locale() const { return *session().localeProvider(); }
    CloudStatusProvider &cloudStatus() const { return *session().cloudStatusProvider(); }

    bool waitForReconciliations(int count, int timeout = 5000) const
    {
        return QTest::qWaitFor([&] { return session().reconciliationCount() >= count; }, timeout);
    }

    QList<QObject *> findAll(const QString &name) const
    {
        QList<QObject *> found;
        QSet<QObject *> seen;
        collect(
            window,
            [&](QObject *object) {
                if (object->objectName() == name)
                    found.append(object);
            },
            seen);
        return found;
    }
    QObject *find(const QString &name) const
    {
        const auto all = findAll(name);
        return all.isEmpty() ? nullptr : all.constFirst();
    }
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(find(name)); }
    QString text(const QString &name) const
    {
        QObject *object = find(name);
        return object ? object->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }

    QObject *mainWindow() const { return find(QStringLiteral("mainWindow")); }
    QQuickItem *page() const { return mainWindow()->property("currentPage").value<QQuickItem *>(); }
    QString pageName() const { return page() ? page()->objectName() : QString(); }

    // Presses an item with the mouse at its centre, as a user would.
    void click(QQuickItem *target) const
    {
        QVERIFY2(target, "nothing to click");
        QVERIFY2(shown(target), qPrintable(target->objectName() + QStringLiteral(" is not shown")));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void click(const QString &name) const { click(item(name)); }

    // Clicks a control of the page, scrolled into view first where it lies below the fold.
    void press(const QString &name) const
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(QStringLiteral("no ") + name));
        QQuickItem *column = page() ? page()->findChild<QQuickItem *>(QStringLiteral("pageColumn")) : nullptr;
        if (column && column->isAncestorOf(target))
            QMetaObject::invokeMethod(column, "reveal", Q_ARG(QVariant, QVariant::fromValue(target)));
        click(target);
    }

    // Selects a navigation item by clicking it and waits for its page.
    void navigate(const QString &item, const QString &pageName) const
    {
        click(QStringLiteral("nav_") + item);
        QTRY_COMPARE(this->pageName(), pageName);
        settle();
    }

    // Runs every message bar's schedule `scale` times as fast (1: as the program does).
    void setMessageBarTimeScale(double scale) const
    {
        // Through QML: the engine gives the module's file singletons to the code that imports it.
        QQmlComponent setter(engine.get());
        setter.setData("import QtQml\nimport Korvane\nQtObject { function set(scale) { "
                       "SnackbarHelper.timeScale = scale; "
                       "return SnackbarHelper.timeScale } }",
                       QUrl(QStringLiteral("qrc:/tests/TimeScale.qml")));
        std::unique_ptr<QObject> object(setter.create());
        QVariant applied;
        if (object)
            QMetaObject::invokeMethod(object.get(), "set", Q_RETURN_ARG(QVariant, applied),
                                      Q_ARG(QVariant, scale));
        if (applied.toDouble() != scale)
            qWarning() << "the message bars' time scale could not be set:" << setter.errorString();
    }

    QList<QObject *> messageBars() const { return findAll(QStringLiteral("messageBar")); }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (QObject *bar : messageBars())
            texts << bar->property("message").toString();
        return texts;
    }

    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    bool exposed = false;
};

// What the last successful sync left on the phone, far more than any test inventory holds: the
// next run from the window asks before replacing it.
inline RowCounts largerCopy(qint64 items = 50'000, qint64 eachOther = 10'000)
{
    RowCounts kept;
    for (const QString &table : TableData::tableNames())
        kept.tables.append({table, table == QLatin1String("items") ? items : eachOther});
    return kept;
}

// The phone's copy gone stale, as days of failed automatic runs leave it: the scheduler's clock
// ten days ahead, its run failing for want of the client identifier. Undone as it goes.
class StaleCopy {
public:
    StaleCopy()
    {
        SettingsService &store = AppService::instance().settings();
        _id = store.clientId().value_or(QString());
        store.setAutoSync(true);
        store.remove(SettingsService::kClientId);
        scheduler().setClock([] { return QDateTime::currentDateTime().addDays(10); });
        settle();
    }
    ~StaleCopy()
    {
        if (!_id.isEmpty())
            AppService::instance().settings().setClientId(_id);
        scheduler().setClock([] { return QDateTime::currentDateTime(); });
        settle();
    }
    StaleCopy(const StaleCopy &) = delete;
    StaleCopy &operator=(const StaleCopy &) = delete;

private:
    static SyncScheduler &scheduler() { return AppService::instance().scheduler(); }
    static void settle()
    {
        awaited(scheduler().check());
        if (!QTest::qWaitFor(
                [] { return AppService::instance().sync().status() != SyncService::SyncStatus::Running; },
                30'000))
            qWarning("the automatic run did not end");
    }
    QString _id;
};

// Starts a run that asks whether to replace a far larger copy on the phone; true once the
// question is open. Closing the question keeps the copy (and ends the run).
inline bool askToReplaceTheCopy(const Window &w)
{
    AppService::instance().settings().setLastSyncRows(largerCopy());
    QCoro::connect(AppService::instance().sync().performSync(), w.window, [](bool) {});
    return QTest::qWaitFor(
        [&w] {
            QObject *dialog = w.find(QStringLiteral("replaceCopyDialog"));
            return dialog && dialog->property("opened").toBool();
        },
        30'000);
}

// Every page (by its navigation item and its objectName), in the pane's order, and the dialogs
// each one opens with a button of its own (button, dialog), its help first.
struct PageVisit {
    QString item;
    QString page;
    QList<std::pair<QString, QString>> dialogs;
};
inline QList<PageVisit> everyPage()
{
    const std::pair<QString, QString> help{QStringLiteral("helpCommand"), QStringLiteral("helpDialog")};
    return {
        {QStringLiteral("dashboard"), QStringLiteral("dashboardPage"), {help}},
        {QStringLiteral("sync"), QStringLiteral("syncPage"), {help}},
        {QStringLiteral("settings"),
         QStringLiteral("settingsPage"),
         {help, {QStringLiteral("changeClientIdButton"), QStringLiteral("changeClientIdDialog")}}},
        {QStringLiteral("logs"),
         QStringLiteral("logsPage"),
         {help, {QStringLiteral("command_clear"), QStringLiteral("clearLogsDialog")}}},
        {QStringLiteral("about"), QStringLiteral("aboutPage"), {help}},
    };
}

// Goes to every page and opens each of its dialogs: `visit` sees the page (dialog null), then each
// open dialog, named by `where`. Stops at the first failure.
inline void visitEveryPageAndDialog(const Window &w,
                                    const std::function<void(const QString &where, QObject *dialog)> &visit)
{
    for (const PageVisit &page : everyPage()) {
        // A language change re-makes the navigation items; the old ones go at the deferred delete.
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.navigate(page.item, page.page);
        visit(page.page, nullptr);
        for (const auto &[button, name] : page.dialogs) {
            QQuickItem *opener = w.item(button);
            QVERIFY2(opener, qPrintable(QStringLiteral("no ") + button));
            // A button below the fold is scrolled to first, as a user would.
            QQuickItem *column = w.page()->findChild<QQuickItem *>(QStringLiteral("pageColumn"));
            if (column && column->isAncestorOf(opener))
                QMetaObject::invokeMethod(column, "reveal", Q_ARG(QVariant, QVariant::fromValue(opener)));
            w.click(opener);
            QObject *dialog = w.find(name);
            QVERIFY2(dialog, qPrintable(QStringLiteral("no ") + name));
            QTRY_VERIFY2(dialog->property("opened").toBool(), qPrintable(name));
            visit(page.page + QLatin1Char(' ') + name, dialog);
            QMetaObject::invokeMethod(dialog, "close");
            QTRY_VERIFY(!dialog->property("visible").toBool());
            if (QTest::currentTestFailed())
                return;
        }
    }
}

// The shown texts that assistive technology cannot read: neither by themselves nor as the
// name of a control that holds them.
inline QStringList unreadableTexts(const Window &w)
{
    QStringList unreadable;
    QSet<QObject *> seen;
    collect(
        w.window->contentItem(),
        [&](QObject *object) {
            auto *text = qobject_cast<QQuickItem *>(object);
            if (!text || !text->inherits("QQuickText") || text->window() != w.window || !shown(text))
                return;
            const QString shownText = text->property("text").toString();
            if (shownText.trimmed().isEmpty())
                return;
            for (QQuickItem *at = text; at; at = at->parentItem()) {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(at);
                if (!iface || iface->state().invisible)
                    continue;
                const QString name = iface->text(QAccessible::Name);
                // An alert is read whole: its name says all its texts.
                if (name == shownText ||
                    (iface->role() == QAccessible::AlertMessage && name.contains(shownText)))
                    return;
            }
            unreadable << shownText;
        },
        seen);
    return unreadable;
}

} // namespace ui_test
