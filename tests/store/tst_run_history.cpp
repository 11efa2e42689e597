// The run history: the owner-only file in the program's folder, read with Qt's JSON reader
// rather than the code under test; the last 50 kept, newest first; two programs adding at once;
// and a file that is not a history.

#include "store/run_history.h"
#include "support/await.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// 2024-05-01 12:00:00 UTC.
constexpr qint64 kT0 = 1'714'564'800'000;

// Gives a run that starts the given minutes after kT0. The other values are fixed, so two records
// made with the same arguments are equal and the start time tells the runs of a test apart.
RunRecord record(qint64 minutes, RunRecord::Trigger trigger = RunRecord::Trigger::Window,
                 RunRecord::Result result = RunRecord::Result::Succeeded)
{
    RunRecord run;
    run.start = QDateTime::fromMSecsSinceEpoch(kT0 + minutes * 60'000);
    run.trigger = trigger;
    run.result = result;
    run.durationMs = 4200;
    // 1'363'148 divided by 1'048'576 is about 1.3, which is why the model is expected to show
    // 1.3MB.
    run.archiveSize = 1'363'148;
    // Two tables with 1 and 120 rows: the model's total is expected to be 121.
    run.rows = RowCounts{{{u"shops"_s, 1}, {u"items"_s, 120}}};
    return run;
}

// A file that cannot be opened, text that is not JSON and a "runs" that is no array all come back
// as an empty array. Tests therefore compare with the size they expect, not just with emptiness.
QJsonArray fileRuns(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(u"runs"_s).toArray();
}

} // namespace

class TestRunHistory : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString folder;

    // Every call gives a separate history over the same folder, which is how the tests stand in
    // for a second program. The lambda holds its own copy of the path, so it does not depend on
    // this object.
    std::unique_ptr<RunHistory> make() const
    {
        const QString at = folder;
        return std::make_unique<RunHistory>([at] { return at; });
    }

private Q_SLOTS:
    void init()
    {
        folder = work.filePath(u"Korvane Cloud Sync"_s);
        // The temporary folder lasts for the whole class, so what the previous test left, be it a
        // file or a FIFO, has to go first. On the first run there is nothing to remove.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
    }

    void runsAreKeptInAnOwnerOnlyFile()
    {
        auto history = make();
        // There is no file yet: loading ends normally with an empty history.
        awaited(history->load());
        QCOMPARE(history->count(), 0);
        QCOMPARE(history->filePath(), folder + u"/run-history.json"_s);
        QSignalSpy counted(history.get(), &RunHistory::countChanged);

        RunRecord failed = record(1, RunRecord::Trigger::Automatic, RunRecord::Result::Failed);
        // A failed run has a reason but neither an archive nor row counts. Resetting the optional
        // is different from a count of zero, and both the file and the model must keep that
        // difference.
        failed.reason = u"No internet connection available"_s;
        failed.archiveSize = 0;
        failed.rows.reset();
        awaited(history->add(record(0, RunRecord::Trigger::CommandLine)));
        awaited(history->add(failed));
        QCOMPARE(history->count(), 2);
        // The spy was attached after load(), so these two signals come from the two adds.
        QCOMPARE(counted.size(), 2);

        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(history->filePath()).constData(), &status), 0);
        // The mask takes off the file type bits; 0600 leaves reading and writing to the owner.
        QCOMPARE(status.st_mode & 0777, 0600u);

        const QJsonArray runs = fileRuns(history->filePath());
        QCOMPARE(runs.size(), 2);
        const QJsonObject newest = runs.at(0).toObject();
        QCOMPARE(newest.value(u"trigger"_s).toString(), u"automatic"_s);
        QCOMPARE(newest.value(u"result"_s).toString(), u"failed"_s);
        QCOMPARE(newest.value(u"reason"_s).toString(), u"No internet connection available"_s);
        // JSON numbers are doubles. A millisecond time of this size lies far below 2^53, so it
        // comes back exact.
        QCOMPARE(qint64(newest.value(u"start_ms"_s).toDouble()), kT0 + 60'000);
        // Without counts the key is left out altogether.
        QVERIFY(!newest.contains(u"rows"_s));
        const QJsonObject oldest = runs.at(1).toObject();
        QCOMPARE(oldest.value(u"trigger"_s).toString(), u"command line"_s);
        QCOMPARE(oldest.value(u"result"_s).toString(), u"succeeded"_s);
        QCOMPARE(qint64(oldest.value(u"duration_ms"_s).toDouble()), 4200);
        QCOMPARE(qint64(oldest.value(u"archive_size"_s).toDouble()), 1'363'148);
        QCOMPARE(oldest.value(u"rows"_s).toObject().value(u"items"_s).toInt(), 120);
        // The text is in local time, and so is the expected value made here, so the check holds in
        // whatever time zone the test runs.
        QCOMPARE(oldest.value(u"start"_s).toString(),
                 QDateTime::fromMSecsSinceEpoch(kT0).toString(u"yyyy-MM-dd HH:mm:ss"_s));

        // The model, as the Synchronization page reads it: newest first.
        const auto role = [&](int row, const QByteArray &name) {
            // Finds the role number from its name. An unknown name gives 0, the display role, so a
            // renamed role shows up as a failed comparison.
            return history->data(history->index(row), history->roleNames().key(name));
        };
        QCOMPARE(history->rowCount(), 2);
        QCOMPARE(role(0, "trigger").toString(), u"automatic"_s);
        QCOMPARE(role(0, "result").toString(), u"failed"_s);
        QCOMPARE(role(0, "reason").toString(), u"No internet connection available"_s);
        // -1 says that no counts are known, which a total of 0 could not say. An archive size of 0
        // likewise reads as an empty text.
        QCOMPARE(role(0, "rows").toLongLong(), -1);
        QCOMPARE(role(0, "archiveSizeText").toString(), QString());
        QCOMPARE(role(1, "trigger").toString(), u"command line"_s);
        QCOMPARE(role(1, "archiveSizeText").toString(), u"1.3MB"_s);
        QCOMPARE(role(1, "rows").toLongLong(), 121);
        QCOMPARE(role(1, "durationMs").toLongLong(), 4200);
        QCOMPARE(role(1, "tables").toMap().value(u"items"_s).toLongLong(), 120);
        QCOMPARE(role(1, "startText").toString(),
                 QDateTime::fromMSecsSinceEpoch(kT0).toString(u"yyyy-MM-dd HH:mm:ss"_s));

        // Another history over the same folder (the other program) reads the same.
        auto other = make();
        awaited(other->load());
        QCOMPARE(other->runs(), history->runs());
    }

    void keepsTheLastFifty()
    {
        auto history = make();
        for (int i = 0; i < 55; ++i)
            awaited(history->add(record(i)));
        QCOMPARE(history->count(), 50);
        QCOMPARE(fileRuns(history->filePath()).size(), 50);
        // The runs added are numbered 0 to 54. With 50 kept, 0 to 4 have dropped out, so the first
        // is 54 and the last is 5.
        QCOMPARE(history->runs().first().start, QDateTime::fromMSecsSinceEpoch(kT0 + 54 * 60'000));
        QCOMPARE(history->runs().last().start, QDateTime::fromMSecsSinceEpoch(kT0 + 5 * 60'000));
    }

    // The window and korvane-sync adding at the same moment: the lock keeps both.
    void twoProgramsAddingAtOnceLoseNothing()
    {
        auto window = make();
        auto commandLine = make();
        std::vector<QCoro::Task<>> adds;
        for (int i = 0; i < 3; ++i) {
            // A QCoro task starts running when it is called, so all six adds are under way before
            // the loop below waits for the first. Awaiting each one here would put them in a row
            // and leave nothing for the lock to do.
            adds.push_back(window->add(record(i, RunRecord::Trigger::Window)));
            adds.push_back(commandLine->add(record(100 + i, RunRecord::Trigger::CommandLine)));
        }
        for (QCoro::Task<> &add : adds)
            awaited(std::move(add));
        // The window's list may lack what the other history wrote after the window's own last add,
        // so it is read again from the file. 3 + 3 gives 6.
        awaited(window->load());
        QCOMPARE(window->count(), 6);
        QCOMPARE(fileRuns(window->filePath()).size(), 6);
    }

    // What is not a history reads as none, and the next run's record takes its place.
    void notAHistory_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("[2024-05-01 12:00:00] INFO: hello");
        QTest::newRow("another shape") << QByteArray("{\"runs\": 5}");
        QTest::newRow("truncated") << QByteArray("{\"runs\": [{\"start_ms\": 1714564800000, \"trig");
    }

    void notAHistory()
    {
        QFETCH(QByteArray, content);
        auto history = make();
        {
            // The inner scope closes the file, and so flushes the content, before load() reads it.
            QFile file(history->filePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        awaited(history->load());
        QCOMPARE(history->count(), 0);
        awaited(history->add(record(0)));
        QCOMPARE(history->count(), 1);
        // The file was replaced as a whole: it is valid JSON again and holds just the new run.
        QCOMPARE(fileRuns(history->filePath()).size(), 1);
    }

    // One entry it cannot read (another version's, a hand edit) is left out, not the rest.
    void anUnreadableEntryIsLeftOut()
    {
        const QByteArray text = RunHistory::toJson({record(2), record(1), record(0)});
        QJsonObject document = QJsonDocument::fromJson(text).object();
        QJsonArray runs = document.value(u"runs"_s).toArray();
        QJsonObject middle = runs.at(1).toObject();
        middle.insert(u"trigger"_s, u"telepathy"_s);
        // Qt's JSON values are copies, so the changed entry has to be put back into the array, and
        // the array into the document. Without both steps the text parsed below would be the
        // unchanged one.
        runs.replace(1, middle);
        document.insert(u"runs"_s, runs);
        const auto read = RunHistory::fromJson(QJsonDocument(document).toJson());
        QVERIFY(read);
        QCOMPARE(read->size(), 2);
        // Of the entries 2, 1 and 0 the middle one is gone, and the other two keep their order and
        // their values.
        QCOMPARE(read->at(0), record(2));
        QCOMPARE(read->at(1), record(0));
    }

    // A FIFO where the file goes would hold the program until someone writes to it.
    void somethingElseInItsPlace()
    {
        auto history = make();
        // Nobody opens the writing end, so a plain blocking open for reading would hang here. That
        // load() comes back at all is half of what is tested.
        QCOMPARE(::mkfifo(QFile::encodeName(history->filePath()).constData(), 0600), 0);
        awaited(history->load());
        QCOMPARE(history->count(), 0);
        awaited(history->add(record(0)));
        // The add has put a regular file where the FIFO was; writing into the FIFO would have left
        // it in place.
        QVERIFY(QFileInfo(history->filePath()).isFile());
        QCOMPARE(history->count(), 1);
    }
};

KORVANE_TEST_MAIN(TestRunHistory)
#include "tst_run_history.moc"
