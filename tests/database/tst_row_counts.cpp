// The rows per table as the settings keep them: JSON written and read back, in the inventory's
// table order, and what is not such JSON read as nothing.

#include "database/row_counts.h"
#include "support/test_environment.h"

using namespace Qt::StringLiterals;

class TestRowCounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writtenAndReadBack()
    {
        const RowCounts counts{{{u"shops"_s, 2}, {u"users"_s, 5}, {u"items"_s, 1'000'000'007}}};
        QCOMPARE(counts.total(), 1'000'000'014);
        const QString json = counts.toJson();
        QCOMPARE(json, u"{\"items\":1000000007,\"shops\":2,\"users\":5}"_s);
        const auto read = RowCounts::fromJson(json);
        QVERIFY(read);
        // Back in the inventory's order: shops, users, …, items.
        QCOMPARE(*read, counts);
    }

    void unknownTablesComeLast()
    {
        const auto read = RowCounts::fromJson(u"{\"zebra\":1,\"items\":4,\"shops\":1}"_s);
        QVERIFY(read);
        QCOMPARE(read->tables,
                 (QList<std::pair<QString, qint64>>{{u"shops"_s, 1}, {u"items"_s, 4}, {u"zebra"_s, 1}}));
        QCOMPARE(read->of(u"users"_s), 0);
    }

    void notRowCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not JSON") << u"shops=2"_s;
        QTest::newRow("a list") << u"[1,2]"_s;
        QTest::newRow("a text count") << u"{\"shops\":\"2\"}"_s;
        QTest::newRow("negative") << u"{\"shops\":-1}"_s;
    }

    void notRowCounts()
    {
        QFETCH(QString, text);
        QVERIFY(!RowCounts::fromJson(text));
    }
};

KORVANE_TEST_MAIN(TestRowCounts)
#include "tst_row_counts.moc"
