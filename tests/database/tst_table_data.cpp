/*
 * Writes generated values into a TableRows cell by cell, closing each row with endRow, and reads
 * them back through a cursor to check that type and content are unchanged. Expectations are not
 * stored: valueAt computes the same value from a cell's index on both passes, so writer and reader
 * must number the cells alike. A second test bounds the memory of a one-row table.
 */
#include "database/table_data.h"
#include "support/test_environment.h"

#include <cstring>

namespace {

// A deterministic mix of values; the same generator produces the expectations.
struct Value {
    SqlValue::Type type;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes = {};
};

// Six kinds in rotation; with five columns the pattern shifts by one column per row, so each
// column meets all of them. Indexes stay below 300000 here, so the product in case 1 is at most
// about 3e17 and fits in 64 bits.
Value valueAt(std::int64_t i)
{
    switch (i % 6) {
    case 0:
        return {SqlValue::Type::Integer, (i * 7919) % 100000 - 50000};
    case 1:
        return {SqlValue::Type::Integer, i * 1'000'003'000'003LL};
    case 2:
        return {SqlValue::Type::Real, 0, double(i) / 3.0};
    case 3:
        return {SqlValue::Type::Text, 0, 0, std::string(std::size_t(i % 300), char('a' + i % 26))};
    case 4:
        // Index 700 gives length 0: an empty blob, which must come back as a blob and not as null.
        return {SqlValue::Type::Blob, 0, 0, std::string(std::size_t(i % 700), char(i % 256))};
    default:
        return {SqlValue::Type::Null};
    }
}

} // namespace

class TestTableData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valuesSurviveChunkBoundaries()
    {
        constexpr int kColumns = 5;
        constexpr std::int64_t kRows = 60000;
        TableRows table(QStringLiteral("items"),
                        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                         QStringLiteral("e")});
        const std::string huge(9 << 20, 'h'); // larger than any chunk
        for (std::int64_t r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                const std::int64_t i = r * kColumns + c;
                // Row 24691, column 2, as 24691 * 5 + 2 = 123457. The generator would give an
                // integer here, so the reading loop makes the same exception.
                if (i == 123457) {
                    table.appendBlob(huge);
                    continue;
                }
                const Value v = valueAt(i);
                switch (v.type) {
                case SqlValue::Type::Integer:
                    table.appendInteger(v.integer);
                    break;
                case SqlValue::Type::Real:
                    table.appendReal(v.real);
                    break;
                case SqlValue::Type::Text:
                    table.appendText(v.bytes);
                    break;
                case SqlValue::Type::Blob:
                    table.appendBlob(v.bytes);
                    break;
                case SqlValue::Type::Null:
                    table.appendNull();
                    break;
                }
            }
            table.endRow();
        }
        QCOMPARE(table.rowCount(), kRows);
        QVERIFY(table.arenaBytes() >= huge.size());

        TableRows::Cursor cursor = table.cursor();
        std::vector<SqlValue> row;
        std::int64_t r = 0;
        while (cursor.next(row)) {
            QCOMPARE(row.size(), std::size_t(kColumns));
            for (int c = 0; c < kColumns; ++c) {
                const std::int64_t i = r * kColumns + c;
                const SqlValue &got = row[std::size_t(c)];
                if (i == 123457) {
                    QCOMPARE(got.type, SqlValue::Type::Blob);
                    QVERIFY(got.bytes == huge);
                    continue;
                }
                const Value want = valueAt(i);
                // The type decides which field is compared. Reals are compared by their bytes,
                // because QCOMPARE on doubles tolerates a small difference.
                QCOMPARE(got.type, want.type);
                if (want.type == SqlValue::Type::Integer)
                    QCOMPARE(got.integer, want.integer);
                else if (want.type == SqlValue::Type::Real)
                    QVERIFY(std::memcmp(&got.real, &want.real, sizeof(double)) == 0);
                else if (want.type != SqlValue::Type::Null)
                    QVERIFY(got.bytes == want.bytes);
            }
            ++r;
        }
        // Catches a cursor that ends early, which the loop alone would let pass.
        QCOMPARE(r, kRows);
    }

    void smallTablesStaySmall()
    {
        TableRows table(QStringLiteral("shops"), {QStringLiteral("id")});
        table.appendInteger(1);
        table.endRow();
        QVERIFY(table.arenaBytes() <= 64 * 1024);
    }
};

KORVANE_TEST_MAIN(TestTableData)
#include "tst_table_data.moc"
