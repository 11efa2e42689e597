// Every text and icon the pages draw, in both themes, against what is painted beneath it: 4.5:1
// for text (3:1 for large text and icons). The pairs come from the window itself, at rest and in
// the states it passes through (a run under way, done and failed, the cloud down, every message
// bar, every dialog), so a colour a page starts to use cannot escape the check.

#include "database/database_service.h"
#include "store/log_service.h"
#include "support/await.h"
#include "support/test_environment.h"
#include "sync/sync_service.h"
#include "ui_cloud.h"
#include "ui_colours.h"
#include "ui_harness.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <algorithm>
#include <cmath>

using ui_test::Window;

namespace {

// An item's own opacity says nothing of its parents', so the values are multiplied up to the root:
// 0.5 inside a parent at 0.8 gives 0.4. A null item gives 1.
double effectiveOpacity(const QQuickItem *item)
{
    double opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// One disabled ancestor is enough to make the item count as disabled, and lowContrast then leaves
// it out.
bool enabledAll(const QQuickItem *item)
{
    for (; item; item = item->parentItem())
        if (!item->isEnabled())
            return false;
    return true;
}

// The items under `root` in the order the scene graph paints them: children below zero z
// before their parent, the others after it, each group by z.
void paintOrder(QQuickItem *root, QList<QQuickItem *> &order)
{
    // An invisible or fully transparent item hides its whole subtree, so the children are not
    // visited either.
    if (!root->isVisible() || root->opacity() <= 0)
        return;
    QList<QQuickItem *> children = root->childItems();
    // The sort has to be stable: siblings with equal z are painted in child order, and swapping
    // them could put a background after the text it lies under.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (QQuickItem *child : std::as_const(children))
        if (child->z() < 0)
            paintOrder(child, order);
    // The parent goes between its negative-z children and the rest. pairsOf relies on this:
    // whatever has a smaller index than an item was painted before it.
    order << root;
    for (QQuickItem *child : std::as_const(children))
        if (child->z() >= 0)
            paintOrder(child, order);
}

// Being under the point is not enough: an ancestor that clips may cut the item off there, as with
// a row scrolled out of its list.
bool showsAt(const QQuickItem *item, const QPointF &scenePoint)
{
    if (!item->contains(item->mapFromScene(scenePoint)))
        return false;
    for (const QQuickItem *at = item->parentItem(); at; at = at->parentItem())
        if (at->clip() && !at->contains(at->mapFromScene(scenePoint)))
            return false;
    return true;
}

// One sample of a text or icon. Both colours are the blended ones that reach the screen, not those
// the item declares, and `ratio` is computed between these two.
struct Pair {
    QString what;
    QColor front;
    QColor back;
    double ratio;
    double minimum;
};

// What `front` (a text or an icon) is drawn with, and on.
QList<Pair> pairsOf(const QList<QQuickItem *> &order, qsizetype index, const QColor &base)
{
    QQuickItem *front = order[index];
    const bool text = front->inherits("QQuickText");
    const QColor colour = front->property("color").value<QColor>();
    double minimum = 3.0;
    if (text) {
        const QFont font = front->property("font").value<QFont>();
        // Large means 24 px, or 19 px from DemiBold up: a 20 px bold text needs 3:1, a 20 px
        // normal one 4.5:1. A font sized in points reports a pixel size of -1 and so gets the
        // stricter limit.
        const bool large =
            font.pixelSize() >= 24 || (font.pixelSize() >= 19 && font.weight() >= QFont::DemiBold);
        minimum = large ? 3.0 : 4.5;
    }
    QRectF box(0, 0, front->width(), front->height());
    if (text) {
        // A text item is often larger than its glyphs, and a point in its empty part may lie on
        // another background. The minimum keeps the box inside the item when the content overflows
        // it.
        const double width = std::min(front->width(), front->property("contentWidth").toDouble());
        const double height = std::min(front->height(), front->property("contentHeight").toDouble());
        double x = 0;
        // The effective alignment is read because a mirrored layout swaps left and right. For an
        // item 200 wide with content 80 wide, centred text starts at x = 60 and right-aligned text
        // at 120.
        const int alignment = front->property("effectiveHorizontalAlignment").toInt();
        if (alignment & Qt::AlignHCenter)
            x = (front->width() - width) / 2;
        else if (alignment & Qt::AlignRight)
            x = front->width() - width;
        box = QRectF(x, (front->height() - height) / 2, width, height);
    }
    QList<Pair> pairs;
    const double opacity = effectiveOpacity(front);
    // The background can change along a text, so it is sampled in the middle and one pixel inside
    // each end.
    for (const QPointF &local : {box.center(), QPointF(box.left() + 1, box.center().y()),
                                 QPointF(box.right() - 1, box.center().y())}) {
        const QPointF point = front->mapToScene(local);
        // The background is built from the bottom up: the window's colour first, then each
        // rectangle painted earlier that covers the point. Only rectangles count; other kinds of
        // item below leave the colour unchanged.
        QColor back = base;
        for (qsizetype i = 0; i < index; ++i) {
            const QQuickItem *under = order[i];
            if (!under->inherits("QQuickRectangle") || !showsAt(under, point))
                continue;
            back = ui_test::over(under->property("color").value<QColor>(), back, effectiveOpacity(under));
        }
        // The front colour is blended too, so a text faded by its own or a parent's opacity is
        // judged as faded.
        const QColor drawn = ui_test::over(colour, back, opacity);
        QString name = front->objectName().isEmpty() ? QString::fromLatin1(front->metaObject()->className())
                                                     : front->objectName();
        if (text)
            name += QStringLiteral(" \"") + front->property("text").toString().left(40) + QLatin1Char('"');
        pairs << Pair{name, drawn, back, ui_test::contrast(drawn, back), minimum};
    }
    return pairs;
}

QStringList lowContrast(const Window &w)
{
    // Pending events are handled first, so that the items are read after changes already queued
    // have taken effect.
    QCoreApplication::processEvents();
    QList<QQuickItem *> order;
    paintOrder(w.window->contentItem(), order);
    // Laying the window's colour over black gives an opaque base even if that colour is
    // translucent.
    const QColor base = ui_test::over(w.window->color(), Qt::black);
    QStringList faults;
    for (qsizetype i = 0; i < order.size(); ++i) {
        QQuickItem *item = order[i];
        // Blank texts and icons that report themselves as not valid have nothing to measure.
        const bool text =
            item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty();
        const bool icon = item->inherits("SvgIcon") && item->property("valid").toBool();
        if ((!text && !icon) || item->width() <= 0 || !ui_test::shown(item) || !enabledAll(item))
            continue;
        // Disabled controls are exempt, and so is what a page shows only as unavailable.
        for (const Pair &pair : pairsOf(order, i, base)) {
            // The small tolerance keeps a ratio that equals its limit from failing through
            // floating-point rounding.
            if (pair.ratio + 1e-9 < pair.minimum) {
                faults << QStringLiteral("%1: %2 on %3, %4:1 (needs %5)")
                              .arg(pair.what, pair.front.name(), pair.back.name())
                              .arg(pair.ratio, 0, 'f', 2)
                              .arg(pair.minimum);
                // One fault per item is enough; the remaining sample points would mostly repeat
                // it.
                break;
            }
        }
    }
    // Repeated rows of a list produce identical lines, which are reported once.
    faults.removeDuplicates();
    return faults;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT

    EmulatorProcess cloud;
    QTemporaryDir folder;
    // Gathered over all the states of one theme and reported together at the end, so one bad pair
    // does not hide those after it. Cleared at the start of each data row.
    QStringList faults;

    // Bars that come and go are checked once they stand (showBars), not while they fade.
    void check(const Window &w, const QString &where, bool withBars = false)
    {
        // A bar a page makes when its action ends may come after the look: dismissed as they come.
        if (!withBars)
            QTRY_VERIFY([&] {
                // This runs again at each poll, so a bar that appears during the wait is dismissed
                // as well.
                const QList<QObject *> bars = w.messageBars();
                for (QObject *bar : bars)
                    QMetaObject::invokeMethod(bar, "dismiss");
                w.window->update();
                return bars.isEmpty();
            }());
        const QStringList found = lowContrast(w);
        if (!found.isEmpty())
            faults << where + QStringLiteral(":\n  ") + found.join(QStringLiteral("\n  "));
    }

    void showBars(const Window &w, const QString &where)
    {
        // Through the window's own SnackbarHelper, as a page calls it.
        QQmlComponent component(w.engine.get());
        // Only kind 1 is given a detail text, so the bar with a second line is measured too. The
        // URL just names the inline source in error messages.
        component.setData(
            "import QtQml\nimport Korvane\nQtObject { function bar(kind, text) { "
            "SnackbarHelper.show(text, kind, kind === 1 ? 'Upload failed: the reason' : '') } }",
            QUrl(QStringLiteral("qrc:/tests/Bars.qml")));
        std::unique_ptr<QObject> caller(component.create());
        QVERIFY2(caller, qPrintable(component.errorString()));
        // The parameters of an untyped QML function are QVariants, so the arguments must be passed
        // as QVariant for the call to find it.
        for (int kind = 0; kind < 3; ++kind)
            QMetaObject::invokeMethod(caller.get(), "bar", Q_ARG(QVariant, kind),
                                      Q_ARG(QVariant, QStringLiteral("Sync completed successfully!")));
        QTRY_COMPARE(w.messageBars().size(), 3);
        // A bar still fading in would be measured at partial opacity and reported with too low a
        // ratio.
        QTRY_VERIFY([&] {
            const QList<QObject *> bars = w.messageBars();
            return std::all_of(bars.cbegin(), bars.cend(), [](QObject *bar) {
                return qobject_cast<QQuickItem *>(bar)->opacity() == 1.0;
            });
        }());
        check(w, where, true);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(ui_test::startOverInventory(folder.path(), cloud, 60000));
        LogService &logs = AppService::instance().logs();
        // One entry for a success and one for a failure, so both kinds are there to be drawn.
        awaited(logs.addLog(QStringLiteral("Sync completed successfully. Duration: 4s, Size: 1.3MB")));
        awaited(
            logs.addLog(QStringLiteral("Sync failed: Exception: No internet connection available"), true));
        ui_test::settings().setAutoSync(true);
    }

    void everyDrawnPairIsReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void everyDrawnPairIsReadable()
    {
        QFETCH(bool, dark);
        faults.clear();
        // The previous row ends with the cloud stopped, so each row starts it again.
        QVERIFY(cloud.start());
        ui_test::settings().setDarkTheme(dark);
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.waitForReconciliations(dark ? 2 : 1));
        QTRY_VERIFY_WITH_TIMEOUT(w.cloudStatus().isConnected(), 15000);
        w.setMessageBarTimeScale(0.01);

        ui_test::visitEveryPageAndDialog(w, [&](const QString &where, QObject *dialog) {
            check(w, where);
            // The identifier dialog's two verdicts: a guessable identifier, an unusable one.
            if (dialog && dialog->objectName() == u"changeClientIdDialog") {
                // The text is set on the dialog directly, and the look waits until the message
                // below the input is shown.
                for (const QString &entered : {QStringLiteral("short"), QStringLiteral("no/slash")}) {
                    dialog->setProperty("entered", entered);
                    QTRY_VERIFY(ui_test::shown(w.item(QStringLiteral("clientIdInputMessage"))));
                    check(w, where + QStringLiteral(" with \"") + entered + QLatin1Char('"'));
                }
            }
        });
        // A failed QVERIFY or QTRY_VERIFY inside check or the callback leaves only that function,
        // so the test has to ask and stop by itself.
        if (QTest::currentTestFailed())
            return;
        showBars(w, QStringLiteral("message bars"));
        if (QTest::currentTestFailed())
            return;

        // A run under way, done, and failed, as the Sync page and the Dashboard draw them.
        SyncService &sync = AppService::instance().sync();
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        // Slower requests make the upload last long enough to be caught in the middle.
        cloud.slowObjectRequests(300);
        bool sawRunning = false;
        QObject::connect(&sync, &SyncService::changed, w.window, [&] {
            if (!sawRunning && sync.step() == SyncService::Step::Uploading) {
                // Set before the check, because check handles events and `changed` may be emitted
                // again meanwhile; the lambda would then enter itself.
                sawRunning = true;
                check(w, QStringLiteral("sync page while uploading"));
            }
        });
        w.click(QStringLiteral("startSyncButton"));
        QTRY_VERIFY_WITH_TIMEOUT(sync.status() == SyncService::SyncStatus::Success, 30000);
        // The lambda refers to locals of this function, while the sync service lives on after it.
        QObject::disconnect(&sync, &SyncService::changed, w.window, nullptr);
        // Without this, a run whose upload step was missed would pass with that state unchecked.
        QVERIFY(sawRunning);
        cloud.reset();
        check(w, QStringLiteral("sync page after a run"));
        // A run without a client identifier fails, which gives the failed state with the cloud
        // still up. The identifier is put back at once, since later runs need it.
        const QString id = *ui_test::settings().clientId();
        ui_test::settings().remove(SettingsService::kClientId);
        w.click(QStringLiteral("startSyncButton"));
        QTRY_VERIFY_WITH_TIMEOUT(sync.status() == SyncService::SyncStatus::Failed, 30000);
        QVERIFY(ui_test::settings().setClientId(id));
        check(w, QStringLiteral("sync page after a failed run"));
        w.navigate(QStringLiteral("dashboard"), QStringLiteral("dashboardPage"));
        check(w, QStringLiteral("dashboard after a failed run"));

        // The stale copy's bar, and the question before replacing the phone's copy.
        {
            // The block ends the stale state's object before the replace question is raised.
            ui_test::StaleCopy stale;
            QTRY_VERIFY(ui_test::shown(w.item(QStringLiteral("staleCopyBanner"))));
            check(w, QStringLiteral("dashboard with the copy stale"));
        }
        QVERIFY(ui_test::askToReplaceTheCopy(w));
        check(w, QStringLiteral("the replace question"));
        // Closing the question declines the replacement; the run must have ended before the next
        // steps.
        QMetaObject::invokeMethod(w.find(QStringLiteral("replaceCopyDialog")), "close");
        QTRY_VERIFY(sync.status() != SyncService::SyncStatus::Running);
        // The stored row counts are what new data is compared with before a run asks to replace
        // the copy. Removing them keeps later runs, those of the next row included, from asking
        // again.
        ui_test::settings().remove(SettingsService::kLastSyncRows);
        w.navigate(QStringLiteral("sync"), QStringLiteral("syncPage"));
        QTRY_VERIFY(w.findAll(QStringLiteral("recentSync")).size() >= 3);
        check(w, QStringLiteral("sync page with its recent runs"));
        w.navigate(QStringLiteral("dashboard"), QStringLiteral("dashboardPage"));

        // The cloud down: the banner, the header's dot, the cards' states.
        cloud.stop();
        // Stopping the cloud does not by itself change what the window believes, so a connection
        // test is made to notice it.
        awaited(w.cloudStatus().testConnection());
        QTRY_VERIFY(!w.cloudStatus().isConnected());
        QTRY_VERIFY(ui_test::shown(w.item(QStringLiteral("cloudUnavailableBanner"))));
        check(w, QStringLiteral("dashboard with the cloud down"));
        w.navigate(QStringLiteral("settings"), QStringLiteral("settingsPage"));
        check(w, QStringLiteral("settings with the cloud down"));

        if (!faults.isEmpty())
            QFAIL(qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

KORVANE_TEST_MAIN_WITH(QGuiApplication, TestContrast)
#include "tst_contrast.moc"
