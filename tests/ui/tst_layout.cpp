// Every page and dialog at the smallest window and on full-HD and 1440p screens, in both languages: no
// text wider than its own box (unless it elides on purpose), nothing outside its card, cut by
// what clips it, or outside the window; the navigation pane folds to icons on a small window and
// the content keeps a readable width on a large one.

#include "store/log_service.h"
#include "support/await.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"
#include "ui_cloud.h"
#include "ui_harness.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QRectF>

using ui_test::Window;

namespace {

constexpr double kSlack = 1.0;

bool derivesFrom(const QObject *object, const char *qmlType)
{
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass())
        if (QByteArray(meta->className()).startsWith(qmlType))
            return true;
    return false;
}

// What a user reads or operates: texts, controls and icons. Decorations (focus rings, shadows,
// the dialog's dimming) may lie outside on purpose.
bool isContent(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
           item->inherits("QQuickControl") || item->inherits("SvgIcon") || item->inherits("AssetImage");
}

// What holds content within its own bounds: a card, and a page's column inside its margins.
bool isContainer(const QQuickItem *item)
{
    return derivesFrom(item, "Card_QMLTYPE") || item->objectName() == u"pageContent";
}

// Where a text's glyphs are, in scene coordinates, as far as what clips them lets them show.
QRectF paintedRect(const QQuickItem *text)
{
    const double width = text->property("contentWidth").toDouble();
    const double height = text->property("contentHeight").toDouble();
    // Where content of `size` starts in a box of `box` under the alignment flags.
    const auto start = [](double box, double size, int alignment, int centre, int end) {
        return alignment & centre ? (box - size) / 2 : alignment & end ? box - size : 0.0;
    };
    const double x = start(text->width(), width, text->property("effectiveHorizontalAlignment").toInt(),
                           Qt::AlignHCenter, Qt::AlignRight);
    const double y = start(text->height(), height, text->property("verticalAlignment").toInt(),
                           Qt::AlignVCenter, Qt::AlignBottom);
    QRectF shown = text->mapRectToScene(QRectF(x, y, width, height));
    for (const QQuickItem *at = text->parentItem(); at; at = at->parentItem())
        if (at->clip())
            shown &= at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
    return shown;
}

bool inFlickable(const QQuickItem *item, const QQuickItem *upTo)
{
    for (const QQuickItem *at = item->parentItem(); at && at != upTo; at = at->parentItem())
        if (at->inherits("QQuickFlickable"))
            return true;
    return false;
}

QString describe(const QQuickItem *item)
{
    const QString text = item->property("text").toString();
    QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                : item->objectName();
    if (!text.isEmpty())
        name += QStringLiteral(" \"") + text.left(60) + QLatin1Char('"');
    return name;
}

// Whether `inner` lies within `outer` horizontally (and vertically when asked), as the window
// draws them.
bool within(const QQuickItem *inner, const QQuickItem *outer, bool vertically)
{
    const QRectF box = inner->mapRectToItem(outer, QRectF(0, 0, inner->width(), inner->height()));
    if (box.left() < -kSlack || box.right() > outer->width() + kSlack)
        return false;
    return !vertically || (box.top() >= -kSlack && box.bottom() <= outer->height() + kSlack);
}

QStringList faultsUnder(QQuickItem *root, const QQuickWindow *window)
{
    QStringList faults;
    QList<QQuickItem *> texts;
    QSet<QObject *> seen;
    ui_test::collect(
        root,
        [&](QObject *object) {
            auto *item = qobject_cast<QQuickItem *>(object);
            if (!item || item->window() != window || !ui_test::shown(item) || !isContent(item))
                return;
            if (item->width() <= 0 || item->height() <= 0)
                return;
            const QString what = describe(item);
            if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
                const bool elides = item->property("elide").toInt() != Qt::ElideNone;
                const double painted = item->property("contentWidth").toDouble();
                if (!elides && painted > item->width() + kSlack)
                    faults << QStringLiteral("%1: painted %2 px wide in %3 px")
                                  .arg(what)
                                  .arg(painted)
                                  .arg(item->width());
                if (!elides && item->property("truncated").toBool())
                    faults << QStringLiteral("%1: cut short").arg(what);
                texts << item;
            }
            // A value shown in a field must be seen whole, unless the field scrolls on purpose.
            if (item->inherits("QQuickTextInput") && item->property("readOnly").toBool() &&
                !item->property("scrollsOnPurpose").toBool()) {
                const double room = item->width() - item->property("leftPadding").toDouble() -
                                    item->property("rightPadding").toDouble();
                const double painted = item->property("contentWidth").toDouble();
                if (painted > room + kSlack)
                    faults << QStringLiteral("%1: %2 px of text in %3 px").arg(what).arg(painted).arg(room);
            }
            for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
                if (isContainer(at)) {
                    if (!within(item, at, derivesFrom(at, "Card_QMLTYPE")))
                        faults << QStringLiteral("%1: outside its %2").arg(what, describe(at));
                    break;
                }
            }
            for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
                if (at->clip() &&
                    !within(item, at, !inFlickable(item, at) && !at->inherits("QQuickFlickable"))) {
                    faults << QStringLiteral("%1: cut by %2").arg(what, describe(at));
                    break;
                }
            }
            if (!within(item, window->contentItem(), !inFlickable(item, window->contentItem())))
                faults << QStringLiteral("%1: outside the window").arg(what);
        },
        seen);
    // Texts on one line keep a gap: a label must not run into its value.
    constexpr double kGap = 4.0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QRectF a = paintedRect(texts[i]);
        if (a.isEmpty())
            continue;
        for (qsizetype j = i + 1; j < texts.size(); ++j) {
            const QRectF b = paintedRect(texts[j]);
            if (b.isEmpty())
                continue;
            const bool sameLines = a.top() < b.bottom() - kSlack && b.top() < a.bottom() - kSlack;
            const bool apart = a.right() + kGap <= b.left() + kSlack || b.right() + kGap <= a.left() + kSlack;
            if (sameLines && !apart)
                faults << QStringLiteral("%1 and %2: overlap or touch")
                              .arg(describe(texts[i]), describe(texts[j]));
        }
    }
    faults.removeDuplicates();
    return faults;
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

    EmulatorProcess cloud;
    QTemporaryDir folder;

    // Every fault of every place, so that one run names them all.
    QStringList faults;

    // The window's own layer, or (with `layer`) a dialog's: what lies behind a dialog is checked
    // without it.
    void check(const Window &w, const QString &where, QQuickItem *layer = nullptr)
    {
        QCoreApplication::processEvents();
        QStringList found;
        if (layer)
            found = faultsUnder(layer, w.window);
        else
            found = faultsUnder(w.item(QStringLiteral("mainWindow")), w.window);
        if (!found.isEmpty())
            faults << where + QStringLiteral(":\n  ") + found.join(QStringLiteral("\n  "));
    }

    // Both languages at the smallest size and full HD, and 1440p where asked.
    static void sizesAndLanguages(bool largest)
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("fr")}) {
            QTest::newRow(qPrintable(language + QStringLiteral(" smallest"))) << language << QSize(800, 600);
            QTest::newRow(qPrintable(language + QStringLiteral(" full HD"))) << language << QSize(1920, 1080);
            if (largest)
                QTest::newRow(qPrintable(language + QStringLiteral(" 1440p")))
                    << language << QSize(2560, 1440);
        }
    }

    // The window connected, at `size`, in `language`; what names the place in a fault (empty when
    // it could not be brought there).
    static QString openAt(Window &w, const QString &language, const QSize &size)
    {
        if (!w.ready() || !w.waitForReconciliations(1) ||
            !QTest::qWaitFor([&] { return w.cloudStatus().isConnected(); }, 15000))
            return {};
        w.window->resize(size);
        if (!QTest::qWaitFor([&] { return w.window->size() == size; }, 5000))
            return {};
        w.locale().setLocale(language);
        ui_test::settings().setLanguage(language);
        return language + QStringLiteral(" at ") + QString::number(size.width()) + QLatin1Char('x') +
               QString::number(size.height());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(ui_test::startOverInventory(folder.path(), cloud));
        LogService &logs = AppService::instance().logs();
        awaited(logs.addLog(QStringLiteral("Sync completed successfully. Duration: 4s, Size: 1.3MB")));
        awaited(
            logs.addLog(QStringLiteral("Sync failed: Exception: Upload failed: StorageException(message: new "
                                       "row violates row-level security policy, statusCode: 403, error: "
                                       "Unauthorized)"),
                        true));
        ui_test::settings().setLastSyncSize(1363148);
        ui_test::settings().setLastSyncDuration(4);
        ui_test::settings().setLastSyncTime(QDateTime::currentDateTime());
        ui_test::settings().setLastSyncSuccess(true);
        ui_test::settings().setAutoSync(true);
        // As long as the identifiers the program makes.
        QVERIFY(ui_test::settings().setClientId(SettingsService::generateClientId()));
    }

    void everyPageAndDialogFits_data() { sizesAndLanguages(true); }
    void everyPageAndDialogFits()
    {
        faults.clear();
        QFETCH(QString, language);
        QFETCH(QSize, size);
        Window w;
        const QString at = openAt(w, language, size);
        QVERIFY(!at.isEmpty());

        ui_test::visitEveryPageAndDialog(w, [&](const QString &where, QObject *dialog) {
            if (!dialog) {
                check(w, where + QStringLiteral(", ") + at);
                return;
            }
            auto *content = dialog->property("contentItem").value<QQuickItem *>();
            QVERIFY(content && content->parentItem());
            check(w, where + QStringLiteral(", ") + at, content->parentItem());
        });
        if (QTest::currentTestFailed())
            return;

        // A failure's bar with its reason, as long as a server's refusal makes it.
        QQmlComponent component(w.engine.get());
        component.setData("import QtQml\nimport Korvane\nQtObject { function fail(text, detail) { "
                          "SnackbarHelper.showError(text, detail) } }",
                          QUrl(QStringLiteral("qrc:/tests/Bars.qml")));
        std::unique_ptr<QObject> caller(component.create());
        QVERIFY2(caller, qPrintable(component.errorString()));
        QMetaObject::invokeMethod(
            caller.get(), "fail",
            Q_ARG(QVariant, language == u"fr" ? QStringLiteral("Échec de la synchronisation !")
                                              : QStringLiteral("Sync failed!")),
            Q_ARG(QVariant,
                  QStringLiteral("Upload failed: StorageException(message: new row violates row-level "
                                 "security policy, statusCode: 403, error: Unauthorized)")));
        QTRY_COMPARE(w.messageBars().size(), 1);
        auto *bar = qobject_cast<QQuickItem *>(w.messageBars().constFirst());
        QTRY_COMPARE(bar->findChild<QQuickItem *>(QStringLiteral("messageBarBox"))->opacity(), 1.0);
        const QStringList found = faultsUnder(bar, w.window);
        if (!found.isEmpty())
            faults << QStringLiteral("failure bar, ") + at + QStringLiteral(":\n  ") +
                          found.join(QStringLiteral("\n  "));
        QMetaObject::invokeMethod(bar, "dismiss");
        QTRY_VERIFY(w.messageBars().isEmpty());

        if (!faults.isEmpty())
            QFAIL(qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // What only weeks alone or a run bring: the stale copy's bar on the Dashboard, the question
    // before replacing the phone's copy, the Sync page's recent runs with their reasons.
    void alertsAndQuestionsFit_data() { sizesAndLanguages(false); }
    void alertsAndQuestionsFit()
    {
        faults.clear();
        QFETCH(QString, language);
        QFETCH(QSize, size);
        Window w;
        const QString at = openAt(w, language, size);
        QVERIFY(!at.isEmpty());
        {
            ui_test::StaleCopy stale;
            QTRY_VERIFY(ui_test::shown(w.item(QStringLiteral("staleCopyBanner"))));
            QVERIFY(!w.text(QStringLiteral("staleCopyReason")).isEmpty());
            check(w, QStringLiteral("stale copy, ") + at);
        }
        QVERIFY(ui_test::askToReplaceTheCopy(w));
        QObject *dialog = w.find(QStringLiteral("replaceCopyDialog"));
        auto *content = dialog->property("contentItem").value<QQuickItem *>();
        check(w, QStringLiteral("replace question, ") + at, content->parentItem());
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(AppService::instance().sync().status() != SyncService::SyncStatus::Running);
        ui_test::settings().remove(SettingsService::kLastSyncRows);

        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        QTRY_VERIFY(w.findAll(QStringLiteral("recentSync")).size() >= 2);
        QQuickItem *card = w.item(QStringLiteral("recentSyncsCard"));
        QMetaObject::invokeMethod(w.page()->findChild<QQuickItem *>(QStringLiteral("pageColumn")), "reveal",
                                  Q_ARG(QVariant, QVariant::fromValue(card)));
        check(w, QStringLiteral("recent syncs, ") + at);
        if (!faults.isEmpty())
            QFAIL(qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // Below about 1,000 px the pane shows its icons only, each named for assistive technology and
    // with its label as a tool tip; above, icons and labels. Content stays readable when wide.
    void navigationFoldsAndContentKeepsItsWidth()
    {
        ui_test::settings().setLanguage(QStringLiteral("en"));
        Window w;
        QVERIFY(w.ready());
        w.window->resize(800, 600);
        QQuickItem *pane = w.item(QStringLiteral("navigationPane"));
        QTRY_VERIFY(pane->width() < 100);
        for (QObject *label : w.findAll(QStringLiteral("navigationLabel")))
            QVERIFY(!ui_test::shown(qobject_cast<QQuickItem *>(label)));
        QQuickItem *settings = w.item(QStringLiteral("nav_settings"));
        QAccessibleInterface *named = QAccessible::queryAccessibleInterface(settings);
        QVERIFY(named);
        QCOMPARE(named->text(QAccessible::Name), QStringLiteral("Settings"));
        QCOMPARE(settings->property("toolTipText").toString(), QStringLiteral("Settings"));
        w.navigate(QStringLiteral("settings"), QStringLiteral("settingsPage"));

        w.window->resize(1920, 1080);
        QTRY_COMPARE(pane->width(), 320.0);
        QVERIFY(ui_test::shown(qobject_cast<QQuickItem *>(w.find(QStringLiteral("navigationLabel")))));
        QCOMPARE(settings->property("toolTipText").toString(), QString());
        QQuickItem *column = w.item(QStringLiteral("pageContent"));
        QVERIFY(column);
        QTRY_VERIFY(column->width() <= 1000.0);
        QVERIFY(column->width() >= 900.0);
    }
};

KORVANE_TEST_MAIN_WITH(QGuiApplication, TestLayout)
#include "tst_layout.moc"
