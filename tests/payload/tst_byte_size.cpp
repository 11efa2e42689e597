/*
 * Checks the text formatBytes gives for byte counts from zero to five gigabytes. Each row of
 * formats_data pairs a count with its expected text, and formats runs once for each row. The rows
 * sit on both sides of the unit limits and the rounding points, so a moved limit or another
 * rounding rule fails a named row.
 */
#include "payload/byte_size.h"
#include "support/test_environment.h"

class TestByteSize : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formats_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0B");
        QTest::newRow("512") << qint64(512) << QStringLiteral("512B");
        QTest::newRow("below KB") << qint64(1023) << QStringLiteral("1023B");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1.0KB");
        QTest::newRow("1.5KB") << qint64(1536) << QStringLiteral("1.5KB");
        // 1280 / 1024 = 1.25 exactly: half-way rounds up.
        QTest::newRow("half-way up") << qint64(1280) << QStringLiteral("1.3KB");
        // 1075 / 1024 = 1.0498...: rounds down.
        QTest::newRow("just below half") << qint64(1075) << QStringLiteral("1.0KB");
        // 1076 / 1024 = 1.0507...
        QTest::newRow("just above half") << qint64(1076) << QStringLiteral("1.1KB");
        // 3328 / 1024 = 3.25 exactly.
        QTest::newRow("3.25KB") << qint64(3328) << QStringLiteral("3.3KB");
        // 1048575 / 1024 = 1023.999, which rounds to 1024.0: the unit is chosen from the byte
        // count, before rounding.
        QTest::newRow("below MB") << qint64(1048575) << QStringLiteral("1024.0KB");
        QTest::newRow("one MB") << qint64(1048576) << QStringLiteral("1.0MB");
        QTest::newRow("1.3MB") << qint64(1363148) << QStringLiteral("1.3MB");
        // 2.25 MB exactly = 2359296 bytes.
        QTest::newRow("2.25MB half-way") << qint64(2359296) << QStringLiteral("2.3MB");
        // 10433332 / 1048576 = 9.9500008: the rounding carries into the units.
        QTest::newRow("carry into units") << qint64(10433332) << QStringLiteral("10.0MB");
        // One byte less gives 9.9499998, which rounds down.
        QTest::newRow("just below 9.95") << qint64(10433331) << QStringLiteral("9.9MB");
        // 5368709120 / 1048576 = 5120: the count grows, the unit does not.
        QTest::newRow("gigabytes stay MB") << qint64(5368709120) << QStringLiteral("5120.0MB");
    }

    void formats()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(formatBytes(bytes), expected);
    }
};

KORVANE_TEST_MAIN(TestByteSize)
#include "tst_byte_size.moc"
