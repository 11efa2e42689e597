/*
 * Drives a LogListModel over a real LogService and compares what the model shows with what the log
 * holds. Before each test init() empties the shared folder and builds a new service on it, so a
 * test counts its entries from zero. The test then builds its model on that service, adds or
 * clears entries through the service, and reads back the model's rows, counts and signals. An item
 * model tester watches the model meanwhile and fails the test when its signals and rows contradict
 * each other.
 */
#include "store/log_service.h"
#include "support/await.h"
#include "support/test_environment.h"
#include "ui/log_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

// The Logs page's list model follows the activity log row by row: what the log holds, in its
// order, with the counts, after additions, past the cap and after a clear.
class TestLogListModel : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // The models in the tests are built on this object and are locals, so they are gone before
    // init() replaces it.
    std::unique_ptr<LogService> logs;

    // Reads through row indexes and a role, as a view would, so comparing the result checks data()
    // and the row order together.
    static QStringList messages(const LogListModel &model)
    {
        QStringList all;
        for (int row = 0; row < model.rowCount(); ++row)
            all << model.data(model.index(row), LogListModel::MessageRole).toString();
        return all;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(folder.isValid());
        // This deletes the folder itself, not only its content, so the service starts on a path
        // where nothing exists.
        QDir(folder.path()).removeRecursively();
        logs = std::make_unique<LogService>([this] { return folder.path(); });
        awaited(logs->initialize());
    }

    void followsAdditionsAndClears()
    {
        // Added before the model exists: the model must take over what the log already holds, not
        // just later additions.
        awaited(logs->addLog(QStringLiteral("earlier"), true));
        LogListModel model(*logs);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.count(), 1);
        QCOMPARE(model.errorCount(), 1);

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy counts(&model, &LogListModel::countsChanged);
        awaited(logs->addLog(QStringLiteral("Sync completed successfully. Duration: 4s, Size: 1.3MB")));
        QCOMPARE(inserted.size(), 1);
        // Argument 1 is the first inserted row. It is 0, as the newest entry goes on top.
        QCOMPARE(inserted.constFirst().at(1).toInt(), 0);
        QVERIFY(!counts.isEmpty());
        QCOMPARE(messages(model),
                 (QStringList{QStringLiteral("Sync completed successfully. Duration: 4s, Size: 1.3MB"),
                              QStringLiteral("earlier")}));
        QCOMPARE(model.count(), 2);
        QCOMPARE(model.errorCount(), 1);
        QCOMPARE(model.infoCount(), 1);
        const QModelIndex newest = model.index(0);
        QCOMPARE(model.data(newest, LogListModel::IsErrorRole).toBool(), false);
        QCOMPARE(model.data(newest, LogListModel::FormattedTimestampRole).toString(),
                 logs->logs().constFirst().formattedTimestamp());
        QCOMPARE(model.data(newest, LogListModel::TimestampRole).toDateTime(),
                 logs->logs().constFirst().timestamp());

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        awaited(logs->clearLogs());
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.count(), 0);
        QCOMPARE(model.errorCount(), 0);
        QCOMPARE(model.rowCount(), 0);
    }

    // Past the log's cap the oldest row goes as the newest comes.
    void keepsTheLogsCap()
    {
        LogListModel model(*logs);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < LogService::kMaxEntries; ++i)
            awaited(logs->addLog(QStringLiteral("entry %1").arg(i), i % 3 == 0));
        QCOMPARE(model.count(), LogService::kMaxEntries);
        // The errors are entries 0, 3, 6 and so on up to 99, which makes 34 of 100.
        QCOMPARE(model.errorCount(), 34);

        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        awaited(logs->addLog(QStringLiteral("entry 100")));
        QCOMPARE(removed.size(), 1);
        // The new entry went in at row 0 first, which pushed the oldest from row 99 to row 100;
        // then that row went.
        QCOMPARE(removed.constFirst().at(1).toInt(), LogService::kMaxEntries);
        QCOMPARE(model.count(), LogService::kMaxEntries);
        // "entry 0", an error, has gone.
        QCOMPARE(model.errorCount(), 33);
        const QStringList shown = messages(model);
        QCOMPARE(shown.constFirst(), QStringLiteral("entry 100"));
        QCOMPARE(shown.constLast(), QStringLiteral("entry 1"));
        QStringList logged;
        for (const LogEntry &entry : logs->logs())
            logged << entry.message();
        QCOMPARE(shown, logged);
    }
};

KORVANE_TEST_MAIN(TestLogListModel)
#include "tst_log_list_model.moc"
