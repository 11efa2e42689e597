// When a run's data may replace the phone's copy without asking: the rule alone, on counts
// written out by hand.

#include "support/test_environment.h"
#include "sync/copy_guard.h"

using namespace Qt::StringLiterals;

// Lets the optional travel as a test data column. The macro has to stand at global scope, so it
// stays outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<RowCounts>)

namespace {

// A copy of three tables: shops, items, users.
RowCounts copy(qint64 shops, qint64 items, qint64 users)
{
    return RowCounts{{{u"shops"_s, shops}, {u"items"_s, items}, {u"users"_s, users}}};
}

} // namespace

class TestCopyGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void check_data()
    {
        QTest::addColumn<std::optional<RowCounts>>("kept");
        QTest::addColumn<RowCounts>("fresh");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("itemsEmptied");
        // Half of these 400 rows is 200, the limit that the rows below lie around.
        const std::optional<RowCounts> good = copy(2, 300, 98); // 400 rows
        // An empty optional means there is no earlier copy to lose, so even empty items are let
        // through.
        QTest::newRow("first sync ever, items empty")
            << std::optional<RowCounts>() << copy(2, 0, 98) << false << false;
        QTest::newRow("first sync ever, nothing at all")
            << std::optional<RowCounts>() << copy(0, 0, 0) << false << false;
        QTest::newRow("copy had no rows") << std::optional(copy(0, 0, 0)) << copy(0, 0, 0) << false << false;
        QTest::newRow("items emptied") << good << copy(2, 0, 98) << true << true;
        // A table absent from the fresh counts is expected to be judged like one that has lost all
        // its rows.
        QTest::newRow("items table gone")
            << good << RowCounts{{{u"shops"_s, 2}, {u"users"_s, 98}}} << true << true;
        QTest::newRow("everything gone") << good << copy(0, 0, 0) << true << true;
        // 2 + 150 + 47 = 199, one row under half of 400. Items still has rows, so the total alone
        // holds the run back.
        QTest::newRow("below half") << good << copy(2, 150, 47) << true << false;
        // 2 + 150 + 48 = 200: exactly half still passes, so the limit is strict.
        QTest::newRow("exactly half") << good << copy(2, 150, 48) << false << false;
        QTest::newRow("small change") << good << copy(2, 295, 93) << false << false;
        QTest::newRow("grown") << good << copy(4, 900, 100) << false << false;
        // Items had no rows to lose, and the total only goes from 100 to 99.
        QTest::newRow("items were empty already")
            << std::optional(copy(2, 0, 98)) << copy(2, 0, 97) << false << false;
        QTest::newRow("items kept, others gone") << good << copy(0, 150, 0) << true << false;
    }

    void check()
    {
        QFETCH(std::optional<RowCounts>, kept);
        QFETCH(RowCounts, fresh);
        QFETCH(bool, held);
        QFETCH(bool, itemsEmptied);
        const std::optional<CopyShrinkage> shrinkage = CopyGuard::check(kept, fresh);
        QCOMPARE(shrinkage.has_value(), held);
        // With nothing held there is no shrinkage to read, and kept may be empty too, so the
        // comparisons below must not run.
        if (!held)
            return;
        QCOMPARE(shrinkage->itemsEmptied(), itemsEmptied);
        QCOMPARE(shrinkage->itemsBefore, kept->of(u"items"_s));
        // The fixed 400 fits because every held row starts from `good`. A held row with another
        // kept copy would need its own total here.
        QCOMPARE(shrinkage->totalBefore, 400);
        QCOMPARE(shrinkage->itemsAfter, fresh.of(u"items"_s));
        QCOMPARE(shrinkage->totalAfter, fresh.total());
    }

    void describedWithItsNumbers()
    {
        // The fresh total is 2 + 0 + 33 = 35, the figure the description has to give.
        const auto shrinkage = CopyGuard::check(copy(2, 300, 98), copy(2, 0, 33));
        QVERIFY(shrinkage);
        QCOMPARE(shrinkage->description(), u"items: 0 rows, before 300; all tables: 35 rows, before 400"_s);
        const QVariantList tables = shrinkage->tableList();
        QCOMPARE(tables.size(), 3);
        // Items is second because copy() lists it second. The list is expected to keep that order,
        // not sort by name, which would put items first.
        const QVariantMap items = tables.at(1).toMap();
        QCOMPARE(items.value(u"table"_s).toString(), u"items"_s);
        QCOMPARE(items.value(u"before"_s).toLongLong(), 300);
        QCOMPARE(items.value(u"after"_s).toLongLong(), 0);
    }
};

KORVANE_TEST_MAIN(TestCopyGuard)
#include "tst_copy_guard.moc"
