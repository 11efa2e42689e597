// The Logs page's "Export diagnostics…" as the page will call it: App.exportDiagnostics(page, path)
// from QML, its PendingCall's result the archive's size, or the reason it was not written.

#include "app/app_service.h"
#include "store/settings_service.h"
#include "support/external_tools.h"
#include "support/test_environment.h"
#include "ui_harness.h"

#include <QFile>
#include <QQmlComponent>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using ui_test::Window;

namespace {

// Distinctive enough that finding it anywhere in the exported bytes means the setting leaked, not
// that some other text happened to match.
const QString kId = u"window-diagnostics-8x2k5q"_s;

} // namespace

// Both tests go through exportFrom and tell the outcomes apart by the result's type: a number is
// the archive's size, a string is the reason for refusal. The client id stored in initTestCase
// must be in place before writesTheBundle looks for its shortened form.
class TestWindowDiagnostics : public QObject {
    Q_OBJECT

    QTemporaryDir work;

    // What the page does: the call with the page as context, the result kept when it comes.
    QVariant exportFrom(const Window &w, const QString &path)
    {
        QQmlComponent component(w.engine.get());
        component.setData(
            "import QtQml\nimport Korvane\nQtObject {\n"
            "    id: page\n"
            "    property var result\n"
            "    property bool done: false\n"
            "    function run(path) {\n"
            "        App.exportDiagnostics(page, path).then(r => { page.result = r; page.done = true })\n"
            "    }\n"
            "}\n",
            QUrl(u"qrc:/logs-probe.qml"_s));
        // The callback writes into this object, so it has to stay alive through the wait below; it
        // is destroyed on return.
        std::unique_ptr<QObject> page(component.create());
        if (!page) {
            qWarning() << component.errorString();
            return {};
        }
        QMetaObject::invokeMethod(page.get(), "run", Q_ARG(QVariant, path));
        // The wait runs the event loop, which lets the pending result arrive. A separate done flag
        // is polled because result alone can't show whether an answer has come. A timeout gives an
        // invalid QVariant, the same as a component that fails to load.
        if (!QTest::qWaitFor([&] { return page->property("done").toBool(); }, 60'000))
            return {};
        return page->property("result");
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (findTool(u"python3"_s).isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 is not installed");
        ui_test::startRegistry();
        QVERIFY(ui_test::settings().setClientId(kId));
    }

    void writesTheBundle()
    {
        Window w;
        QVERIFY(w.ready());
        const QString zip = work.filePath(UiSession::diagnosticsFileName());
        QVERIFY(zip.endsWith(u".zip"_s) && QFileInfo(zip).fileName().startsWith(u"korvane-diagnostics-"_s));
        const QVariant result = exportFrom(w, zip);
        // A string here is a refusal, so its text becomes the failure message.
        QVERIFY2(result.typeId() != QMetaType::QString, qPrintable(result.toString()));
        QCOMPARE(result.toLongLong(), QFileInfo(zip).size());
        const ToolRun names =
            runTool(findTool(u"python3"_s),
                    {u"-c"_s,
                     u"import sys,zipfile; print(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))"_s, zip});
        // Compares the order of the entries as well as their names; trimmed() drops the newline
        // that print adds.
        QCOMPARE(QString::fromUtf8(names.out).trimmed(),
                 u"about.txt settings.txt activity-log.txt run-history.json"_s);
        // Entries are unpacked before the search, since compressed data would not show the id as
        // plain text.
        const ToolRun all = runTool(findTool(u"python3"_s),
                                    {u"-c"_s,
                                     u"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                     "sys.stdout.buffer.write(b''.join(z.read(n) for n in z.namelist()))"_s,
                                     zip});
        // Only the first four characters of the id remain: "window-diagnostics-8x2k5q" becomes
        // "wind…".
        QVERIFY(all.out.contains("client_id=wind…"));
        QVERIFY(!all.out.contains(kId.toUtf8()));
        // The raw bytes also cover what lies outside the entries' contents, such as names and
        // archive metadata.
        QFile raw(zip);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains(kId.toUtf8()));
    }

    // The program's own folder is no place for it: the page gets the reason.
    void refusedPlaceGivesTheReason()
    {
        Window w;
        QVERIFY(w.ready());
        const QString inside = AppService::instance().appDirectory() + u"/support.zip"_s;
        const QVariant result = exportFrom(w, inside);
        // An invalid QVariant from a timeout fails here too, so only a real answer passes.
        QCOMPARE(result.typeId(), QMetaType::QString);
        QVERIFY2(result.toString().contains(u"is inside the program's own folder"_s),
                 qPrintable(result.toString()));
        QVERIFY2(result.toString().endsWith(u"; choose another file"_s), qPrintable(result.toString()));
        // A refusal must also leave no file behind, not even an empty one.
        QVERIFY(!QFile::exists(inside));
    }
};

KORVANE_TEST_MAIN_WITH(QGuiApplication, TestWindowDiagnostics)
#include "tst_window_diagnostics.moc"
