/*
 * Checks the JSON written for a table byte for byte, along with timestamp forms, failure messages
 * and rendering in batches. Most tests fill a TableRows by appending one value for each column and
 * closing the row with endRow, send it through writeTableJsonFile into a shared temporary
 * directory, and compare the file with text spelled out in the test. Python scripts read some of
 * the files again as independent parsers. Many tests reuse the name t.json, so each has to write
 * the file before it reads it or hands it to a script.
 */
#include "app/korvane_error.h"
#include "payload/json_export.h"
#include "support/error_text.h"
#include "support/external_tools.h"
#include "support/test_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {

// Fixed, so that whole files can be compared as text. oneValueFile and several expected texts
// spell out the same stamp, so they have to change together with this one.
const QString kStamp = QStringLiteral("2024-05-01T14:03:22.123");

// The file of table "t" with one column "v" and one row holding the given JSON value text.
QByteArray oneValueFile(const QByteArray &value)
{
    // The value starts after six spaces of indent. A value that spans several lines has to bring
    // its own indent: blob elements stand at eight spaces and their closing bracket at six. No
    // line feed follows the last brace.
    return "{\n"
           "  \"table\": \"t\",\n"
           "  \"timestamp\": \"2024-05-01T14:03:22.123\",\n"
           "  \"records\": [\n"
           "    {\n"
           "      \"v\": " +
           value +
           "\n"
           "    }\n"
           "  ],\n"
           "  \"count\": 1\n"
           "}";
}

// The callback has to append exactly one value, since the table has one column; the row is closed
// here, not in the callback.
TableRows oneValueTable(const std::function<void(TableRows &)> &append)
{
    TableRows table(QStringLiteral("t"), {QStringLiteral("v")});
    append(table);
    table.endRow();
    return table;
}

// Carries the size along, so zero bytes inside a value are kept. The view borrows the bytes, which
// have to outlive it.
std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// An unreadable file gives a marker that equals no expected JSON, so the comparison fails and
// shows the reason.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

} // namespace

class TestJsonExport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

    // Overwrites the same t.json on each call and leaves it in place, so a script can read it
    // after the comparison.
    QByteArray render(const TableRows &table, const QString &timestamp = kStamp)
    {
        const QString file = path(QStringLiteral("t.json"));
        writeTableJsonFile(table, file, timestamp);
        return readFile(file);
    }

private Q_SLOTS:
    // When this check fails, Qt Test runs none of the test functions, which would otherwise write
    // to a directory that does not exist.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Microseconds come as a separate argument because QDateTime holds whole milliseconds only.
    // The milliseconds take three digits even when zero, and three more digits follow only when
    // the microseconds are not zero: 123 ms with 7 gives .123007, with 0 just .123.
    void timestampForms_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<int>("micros");
        QTest::addColumn<QString>("expected");
        const QDate day(2024, 5, 1);
        QTest::newRow("whole ms") << QDateTime(day, QTime(14, 3, 22, 123)) << 0
                                  << QStringLiteral("2024-05-01T14:03:22.123");
        QTest::newRow("with micros") << QDateTime(day, QTime(14, 3, 22, 123)) << 456
                                     << QStringLiteral("2024-05-01T14:03:22.123456");
        QTest::newRow("small micros padded")
            << QDateTime(day, QTime(14, 3, 22, 123)) << 7 << QStringLiteral("2024-05-01T14:03:22.123007");
        // The year is padded to four digits, so 987 becomes 0987.
        QTest::newRow("padded fields") << QDateTime(QDate(987, 1, 2), QTime(3, 4, 5, 6)) << 0
                                       << QStringLiteral("0987-01-02T03:04:05.006");
        QTest::newRow("zero ms, micros")
            << QDateTime(day, QTime(0, 0, 0, 0)) << 999 << QStringLiteral("2024-05-01T00:00:00.000999");
    }
    void timestampForms()
    {
        QFETCH(QDateTime, local);
        QFETCH(int, micros);
        QFETCH(QString, expected);
        QCOMPARE(formatExportTimestamp(local, micros), expected);
    }

    void currentTimestampIsLocalWithMicroseconds()
    {
        const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"));
        bool sawMicros = false;
        for (int i = 0; i < 20; ++i) {
            // The window is one millisecond wider on each side, so a clock reading cut to whole
            // milliseconds cannot fall just outside it.
            const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
            const QString text = currentExportTimestamp();
            const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
            QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
            // Date, T and time take 19 characters, the point one and the fraction six: 26 with
            // microseconds, 23 without.
            sawMicros = sawMicros || text.size() == 26;
            // Only the first 23 characters are parsed, as QDateTime has no room for microseconds.
            // The text has no zone offset, so it is read as local time and can be compared with
            // currentDateTime.
            const QDateTime parsed = QDateTime::fromString(text.left(23), Qt::ISODateWithMs);
            QVERIFY(parsed.isValid());
            QVERIFY2(parsed >= before && parsed <= after, qPrintable(text));
        }
        // 20 draws with a zero microsecond part each time: odds of 1e-60.
        QVERIFY(sawMicros);
    }

    void emptyTable()
    {
        // No endRow call means no record: the array is written as [] on one line, with no line
        // break inside, and the count is 0.
        TableRows table(QStringLiteral("shops"), {QStringLiteral("id"), QStringLiteral("name")});
        QCOMPARE(render(table, QStringLiteral("2024-05-01T14:03:22.123456")),
                 QByteArray("{\n"
                            "  \"table\": \"shops\",\n"
                            "  \"timestamp\": \"2024-05-01T14:03:22.123456\",\n"
                            "  \"records\": [],\n"
                            "  \"count\": 0\n"
                            "}"));
    }

    void rowsAndColumnsLayout()
    {
        TableRows table(QStringLiteral("shops"),
                        {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("price"),
                         QStringLiteral("logo"), QStringLiteral("note")});
        // Values are matched to columns by the order of the calls alone, so these five calls have
        // to follow the column list above.
        table.appendInteger(1);
        table.appendText("Caf\xC3\xA9 \"L\xC3\xA9o\"\n");
        table.appendReal(3.0);
        // The explicit length makes the view three bytes long whatever the bytes are. The last
        // one, 0xFF, has to come out as 255, not as -1.
        table.appendBlob(std::string_view("\x01\x02\xFF", 3));
        table.appendNull();
        table.endRow();
        // The second row holds an empty text and an empty blob where the first has content. They
        // have to become \"\" and [], distinct from the null in the first row's note, which is
        // written out and not left away.
        table.appendInteger(2);
        table.appendText("");
        table.appendReal(0.1);
        table.appendBlob({});
        table.appendText("x");
        table.endRow();

        const QByteArray expected = QByteArray("{\n"
                                               "  \"table\": \"shops\",\n"
                                               "  \"timestamp\": \"2024-05-01T14:03:22.123\",\n"
                                               "  \"records\": [\n"
                                               "    {\n"
                                               "      \"id\": 1,\n"
                                               "      \"name\": \"Caf\xC3\xA9"
                                               " \\\"L\xC3\xA9"
                                               "o\\\"\\n\",\n"
                                               "      \"price\": 3.0,\n"
                                               "      \"logo\": [\n"
                                               "        1,\n"
                                               "        2,\n"
                                               "        255\n"
                                               "      ],\n"
                                               "      \"note\": null\n"
                                               "    },\n"
                                               "    {\n"
                                               "      \"id\": 2,\n"
                                               "      \"name\": \"\",\n"
                                               "      \"price\": 0.1,\n"
                                               "      \"logo\": [],\n"
                                               "      \"note\": \"x\"\n"
                                               "    }\n"
                                               "  ],\n"
                                               "  \"count\": 2\n"
                                               "}");
        QCOMPARE(render(table), expected);

        // An independent reader sees the same values, members in order.
        const QString python = findTool(QStringLiteral("python3"));
        // The exact text has already been compared above, so the layout is checked even where
        // Python is absent.
        if (python.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 not found (scripts/install-deps installs it)");
        // The script reads the t.json that render has just left behind; nothing may write to that
        // name in between.
        const ToolRun run = runPython(script("check_rows_and_columns.py"), {path(QStringLiteral("t.json"))});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out.trimmed(), QByteArray("ok"));
    }

    void recordWithoutColumns()
    {
        // endRow alone makes a record, even with no columns: it is written as {} on one line and
        // counted, unlike the table with no rows above.
        TableRows table(QStringLiteral("t"), {});
        table.endRow();
        QCOMPARE(render(table), QByteArray("{\n"
                                           "  \"table\": \"t\",\n"
                                           "  \"timestamp\": \"2024-05-01T14:03:22.123\",\n"
                                           "  \"records\": [\n"
                                           "    {}\n"
                                           "  ],\n"
                                           "  \"count\": 1\n"
                                           "}"));
    }

    void nullValue()
    {
        QCOMPARE(render(oneValueTable([](TableRows &t) { t.appendNull(); })), oneValueFile("null"));
    }

    void integers_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("zero") << qint64(0) << QByteArray("0");
        QTest::newRow("negative") << qint64(-1) << QByteArray("-1");
        // 2^53 + 1 has no exact double. A detour through double would print 9007199254740992, so
        // integers have to be formatted as integers.
        QTest::newRow("beyond 2^53") << qint64(9007199254740993) << QByteArray("9007199254740993");
        QTest::newRow("max") << std::numeric_limits<qint64>::max() << QByteArray("9223372036854775807");
        // The magnitude is one more than the largest qint64, so a formatter that negates the value
        // first would overflow.
        QTest::newRow("min") << std::numeric_limits<qint64>::min() << QByteArray("-9223372036854775808");
    }
    void integers()
    {
        QFETCH(qint64, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(render(oneValueTable([&](TableRows &t) { t.appendInteger(value); })),
                 oneValueFile(expected));
    }

    void reals_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("expected");
        // The .0 keeps a real apart from an integer for readers that distinguish the two, such as
        // Python.
        QTest::newRow("integral keeps .0") << 3.0 << QByteArray("3.0");
        QTest::newRow("zero") << 0.0 << QByteArray("0.0");
        // -0.0 compares equal to 0.0, so the sign has to come from the sign bit, not from a test
        // for less than zero.
        QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
        QTest::newRow("0.1") << 0.1 << QByteArray("0.1");
        // The digits are the fewest that read back as the same double. 0.1 needs one, while this
        // sum is a different double from 0.3 and needs seventeen.
        QTest::newRow("0.1+0.2") << (0.1 + 0.2) << QByteArray("0.30000000000000004");
        QTest::newRow("-1.5") << -1.5 << QByteArray("-1.5");
        QTest::newRow("100") << 100.0 << QByteArray("100.0");
        QTest::newRow("123.456") << 123.456 << QByteArray("123.456");
        QTest::newRow("1e20 spelled out") << 1e20 << QByteArray("100000000000000000000.0");
        // The last double before the exponent form starts at 1e21. Its exact value is
        // 999999999999999868928; sixteen digits are enough to identify it, and the places up to
        // the point are filled with zeros.
        QTest::newRow("largest below 1e21")
            << 999999999999999900000.0 << QByteArray("999999999999999900000.0");
        QTest::newRow("1.2345678901234568e20")
            << 123456789012345680000.0 << QByteArray("123456789012345680000.0");
        QTest::newRow("1e21") << 1e21 << QByteArray("1e+21");
        QTest::newRow("-1e21") << -1e21 << QByteArray("-1e+21");
        QTest::newRow("1.5e300") << 1.5e300 << QByteArray("1.5e+300");
        QTest::newRow("max double") << std::numeric_limits<double>::max()
                                    << QByteArray("1.7976931348623157e+308");
        // The lower limit of the plain form: 1e-6 is spelled out, 1e-7 gets an exponent. The
        // exponent has no padding zeros, and a plus sign appears only on positive ones.
        QTest::newRow("1e-6 spelled out") << 1e-6 << QByteArray("0.000001");
        QTest::newRow("1.234e-6") << 0.000001234 << QByteArray("0.000001234");
        QTest::newRow("1e-7") << 1e-7 << QByteArray("1e-7");
        QTest::newRow("1.5e-7") << 1.5e-7 << QByteArray("1.5e-7");
        QTest::newRow("-1.2345e-7") << -1.2345e-7 << QByteArray("-1.2345e-7");
        QTest::newRow("smallest subnormal") << 5e-324 << QByteArray("5e-324");
        // The literal lies halfway between two doubles and becomes the even one, 9007199254740992,
        // before the table sees it.
        QTest::newRow("2^53 + 1 rounds") << 9007199254740993.0 << QByteArray("9007199254740992.0");
        QTest::newRow("0.5") << 0.5 << QByteArray("0.5");
        QTest::newRow("12.0") << 12.0 << QByteArray("12.0");
    }
    void reals()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(render(oneValueTable([&](TableRows &t) { t.appendReal(value); })), oneValueFile(expected));
    }

    void nonFiniteRealFails_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // JSON numbers have no form for infinity or NaN, so the export has to fail and name the
        // value.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity()
                                  << QStringLiteral(
                                         "Converting object to an encodable object failed: Infinity");
        QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity()
                                   << QStringLiteral(
                                          "Converting object to an encodable object failed: -Infinity");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN()
                             << QStringLiteral("Converting object to an encodable object failed: NaN");
    }
    void nonFiniteRealFails()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        // The table is built outside errorText: appendReal has to accept such a value, and the
        // error is expected from writing the file.
        const TableRows table = oneValueTable([&](TableRows &t) { t.appendReal(value); });
        QCOMPARE(errorText([&] { writeTableJsonFile(table, path(QStringLiteral("t.json")), kStamp); }),
                 expected);
    }

    void texts_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray("") << QByteArray("\"\"");
        QTest::newRow("line feed") << QByteArray("a\nb") << QByteArray("\"a\\nb\"");
        QTest::newRow("quote and backslash")
            << QByteArray("say \"hi\" \\ ok") << QByteArray("\"say \\\"hi\\\" \\\\ ok\"");
        QTest::newRow("short escapes") << QByteArray("\b\t\n\f\r") << QByteArray("\"\\b\\t\\n\\f\\r\"");
        QTest::newRow("other controls")
            << QByteArray("\x00\x01\x0B\x1F", 4) << QByteArray("\"\\u0000\\u0001\\u000b\\u001f\"");
        // Neither DEL nor the slash needs an escape in JSON, so both pass through unchanged.
        QTest::newRow("DEL and slash raw") << QByteArray("\x7F/") << QByteArray("\"\x7F/\"");
        QTest::newRow("accents raw") << QByteArray("Caf\xC3\xA9 \xC3\xA0 l'\xC5\x93uvre")
                                     << QByteArray("\"Caf\xC3\xA9 \xC3\xA0 l'\xC5\x93uvre\"");
        QTest::newRow("emoji raw") << QByteArray("\xF0\x9F\x98\x80") << QByteArray("\"\xF0\x9F\x98\x80\"");
        QTest::newRow("line separator raw") << QByteArray("\xE2\x80\xA8") << QByteArray("\"\xE2\x80\xA8\"");
        // EF BF BD is U+FFFD in UTF-8. The literal is split before b because b is a hex digit and
        // would be taken into the \\xFF escape.
        QTest::newRow("invalid byte replaced") << QByteArray("a\xFF"
                                                             "b")
                                               << QByteArray("\"a\xEF\xBF\xBD"
                                                             "b\"");
        // E2 82 starts a three-byte character that the end of the text cuts off. The two bytes
        // together give one replacement, not two.
        QTest::newRow("truncated sequence at end")
            << QByteArray("a\xE2\x82") << QByteArray("\"a\xEF\xBF\xBD\"");
    }
    void texts()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(render(oneValueTable([&](TableRows &t) { t.appendText(view(value)); })),
                 oneValueFile(expected));
    }

    // Each byte is an unsigned decimal number on its own line, with commas between elements but
    // none after the last. 0x0A and 0x63 give 10 and 99, without leading zeros.
    void blobs_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("1,2,255") << QByteArray("\x01\x02\xFF")
                                 << QByteArray("[\n        1,\n        2,\n        255\n      ]");
        QTest::newRow("empty") << QByteArray() << QByteArray("[]");
        QTest::newRow("single zero") << QByteArray(1, '\0') << QByteArray("[\n        0\n      ]");
        QTest::newRow("two digits") << QByteArray("\x0A\x63")
                                    << QByteArray("[\n        10,\n        99\n      ]");
    }
    void blobs()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(render(oneValueTable([&](TableRows &t) { t.appendBlob(view(value)); })),
                 oneValueFile(expected));
    }

    void namesAreEscaped()
    {
        // Table and column names pass through the same escaping as text values: quotes and
        // backslashes are escaped, while accents are written raw in UTF-8, here C3 A9.
        TableRows table(QStringLiteral("t\"1"), {QStringLiteral("a\\b"), QStringLiteral("\u00e9t\u00e9")});
        table.appendInteger(1);
        table.appendInteger(2);
        table.endRow();
        QCOMPARE(render(table), QByteArray("{\n"
                                           "  \"table\": \"t\\\"1\",\n"
                                           "  \"timestamp\": \"2024-05-01T14:03:22.123\",\n"
                                           "  \"records\": [\n"
                                           "    {\n"
                                           "      \"a\\\\b\": 1,\n"
                                           "      \"\xC3\xA9t\xC3\xA9\": 2\n"
                                           "    }\n"
                                           "  ],\n"
                                           "  \"count\": 1\n"
                                           "}"));
    }

    // Invalid UTF-8 becomes U+FFFD the way standard decoders do it (one per maximal ill-formed
    // subsequence); Python's "replace" decoding is the reference.
    void invalidUtf8MatchesStandardReplacement()
    {
        // The number beside each input is its count of replacements. E2 82 is a valid beginning
        // and counts once, but A0 cannot follow ED, so ED A0 80 has no valid beginning longer than
        // one byte and counts three times.
        const QList<QByteArray> inputs{
            QByteArray("\xFF"),             // 1
            QByteArray("a\xC3"),            // 1
            QByteArray("\xE2\x82"),         // 1
            QByteArray("\xED\xA0\x80"),     // 3: encoded surrogate
            QByteArray("\xF0\x9F\x98"),     // 1
            QByteArray("\xC0\xAF"),         // 2: overlong
            QByteArray("\xF4\x90\x80\x80"), // 4: beyond U+10FFFF
            QByteArray("\xE0\x80\x80"),     // 3: overlong
            QByteArray("\x80"
                       "abc"),                  // 1
            QByteArray("\xF8\x88\x80\x80\x80"), // 5
            QByteArray("ok\xE2\x82\xAC"
                       "ok"),               // valid
            QByteArray("\xF0\x9F\x98\x80"), // valid
        };
        TableRows table(QStringLiteral("t"), {QStringLiteral("v")});
        QStringList hex;
        for (const QByteArray &input : inputs) {
            table.appendText(view(input));
            table.endRow();
            // The script gets the original bytes as hex, in row order, since invalid UTF-8 would
            // not survive as ordinary text arguments.
            hex << QString::fromLatin1(input.toHex());
        }
        const QString file = path(QStringLiteral("t.json"));
        const JsonExportStats stats = writeTableJsonFile(table, file, kStamp);
        // Values and characters are counted apart. Ten of the twelve inputs are invalid, and their
        // replacements add up as 1+1+1+3+1+2+4+3+1+5 = 22.
        QCOMPARE(stats.invalidTextValues, qint64(10));
        QCOMPARE(stats.replacementCharacters, qint64(22));

        if (findTool(QStringLiteral("python3")).isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 not found (scripts/install-deps installs it)");
        const ToolRun run = runPython(script("check_replacement.py"), QStringList{file} + hex);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out.trimmed(), QByteArray("ok"));
    }

    // Doubles read back exactly by an independent parser, over many bit patterns.
    void doublesRoundTrip()
    {
        // Checked first, because without the script this test has nothing to compare with.
        if (findTool(QStringLiteral("python3")).isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 not found (scripts/install-deps installs it)");
        QList<double> values{0.1,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             1e-5,
                             1e-6,
                             1e-7,
                             1e21,
                             1e22,
                             9.5e20,
                             4.35,
                             5e-324,
                             2.2250738585072014e-308,
                             std::numeric_limits<double>::max(),
                             -0.0};
        // Three values for each of 61 powers of ten, which covers both places where the form
        // changes between plain and exponent. With the list above that makes 197 values.
        for (int e = -30; e <= 30; ++e)
            values << std::pow(10.0, e) << 1.5 * std::pow(10.0, e) << 7.0 / 3.0 * std::pow(10.0, e);
        // The fixed seed gives the same values on every run, so a failure can be repeated.
        QRandomGenerator random(20240501);
        while (values.size() < 3000) {
            // Random bits, not random numbers in a range, spread the values over all exponents.
            // Infinities and NaN are dropped because the export refuses them.
            const quint64 bits = random.generate64();
            double value = 0;
            std::memcpy(&value, &bits, 8);
            if (std::isfinite(value))
                values << value;
        }
        TableRows table(QStringLiteral("t"), {QStringLiteral("v")});
        QByteArray expected;
        for (double value : values) {
            table.appendReal(value);
            table.endRow();
            // Comparing bits also tells -0.0 from 0.0. The eight bytes are in memory order, so on
            // a little-endian machine 0.1 gives 9a9999999999b93f; the script has to print the same
            // order, one value to a line.
            expected += QByteArray(reinterpret_cast<const char *>(&value), 8).toHex() + '\n';
        }
        const QString file = path(QStringLiteral("t.json"));
        writeTableJsonFile(table, file, kStamp);
        const ToolRun run = runPython(script("print_double_bits.py"), {file});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, expected);
    }

    void existingFileIsReplaced()
    {
        const QString file = path(QStringLiteral("shops.json"));
        {
            // The inner scope closes the old file, and so flushes it, before the export opens the
            // same path.
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The old content is far longer than the new, so any part of it left behind would show
            // after the closing brace.
            old.write(QByteArray(10000, 'x'));
        }
        TableRows table(QStringLiteral("shops"), {QStringLiteral("id")});
        writeTableJsonFile(table, file, kStamp);
        QCOMPARE(readFile(file), QByteArray("{\n"
                                            "  \"table\": \"shops\",\n"
                                            "  \"timestamp\": \"2024-05-01T14:03:22.123\",\n"
                                            "  \"records\": [],\n"
                                            "  \"count\": 0\n"
                                            "}"));
    }

    void unwritablePathFails()
    {
        // The directory named missing is not created, so opening fails before any text can be
        // written.
        const QString file = path(QStringLiteral("missing/shops.json"));
        TableRows table(QStringLiteral("shops"), {QStringLiteral("id")});
        const QString text = errorText([&] { writeTableJsonFile(table, file, kStamp); });
        QVERIFY2(
            text.startsWith(
                QStringLiteral("FileSystemException: Cannot open file, path = '%1' (OS Error: ").arg(file)),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No such file or directory")), qPrintable(text));
    }

    void fullDiskFails()
    {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            KORVANE_SKIP_WITHOUT_TOOL("/dev/full is not available");
        TableRows table(QStringLiteral("shops"), {QStringLiteral("id")});
        // /dev/full opens normally and refuses writes, so the error comes after the open. The text
        // is short, and a buffering writer may meet the error only at its final flush, whose
        // result therefore matters as well.
        const QString text =
            errorText([&] { writeTableJsonFile(table, QStringLiteral("/dev/full"), kStamp); });
        QVERIFY2(text.startsWith(QStringLiteral(
                     "FileSystemException: Cannot write to file, path = '/dev/full' (OS Error: ")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No space left on device")), qPrintable(text));
    }

    // A table handed over in batches, cut anywhere (a batch may be empty), renders exactly as
    // when handed over whole, and the text arrives in blocks no larger than the renderer's.
    void batchesRenderAsOneTable()
    {
        const QStringList columns{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("price"),
                                  QStringLiteral("photo"), QStringLiteral("note")};
        // The values depend on the row number alone, so a row is the same whether it lands in the
        // whole table or in a batch. The view into the temporary 300000-byte text is valid only
        // until appendText returns.
        const auto fill = [](TableRows &rows, int row) {
            rows.appendInteger(row);
            rows.appendText(row % 7 == 0 ? std::string_view("Caf\xC3\xA9 \"bio\"\n")
                                         : std::string_view("Savon"));
            rows.appendReal(row * 0.25);
            if (row % 5 == 0)
                rows.appendBlob(std::string_view("\x01\x02\xff", 3));
            else
                rows.appendNull();
            // Long values cross the renderer's blocks.
            rows.appendText(row % 1000 == 0 ? std::string_view(QByteArray(300000, 'n').constData(), 300000)
                                            : std::string_view());
            rows.endRow();
        };
        const int total = 20000;
        TableRows whole(QStringLiteral("items"), columns);
        for (int row = 0; row < total; ++row)
            fill(whole, row);
        const QByteArray expected = render(whole);

        QRandomGenerator random(5);
        for (int round = 0; round < 4; ++round) {
            QByteArray text;
            std::size_t largestBlock = 0;
            // The renderer hands its text to this callback piece by piece; the pieces are joined
            // here in the order they come, and the largest size is kept for the check below.
            TableJsonRenderer renderer(QStringLiteral("items"), columns, kStamp,
                                       [&](const char *data, std::size_t size) {
                                           text.append(data, qsizetype(size));
                                           largestBlock = std::max(largestBlock, size);
                                       });
            for (int row = 0; row < total;) {
                // bounded gives 0 to 2999. A zero makes an empty batch and leaves row where it is,
                // so the loop simply tries again; std::min trims the last batch to the rows that
                // remain.
                const int count = std::min(total - row, random.bounded(0, 3000));
                TableRows batch(QStringLiteral("items"), columns);
                for (int i = 0; i < count; ++i)
                    fill(batch, row + i);
                // The batch is destroyed at the end of this turn while the renderer goes on, so
                // nothing rendered later may depend on the batch's memory.
                renderer.append(batch);
                row += count;
            }
            // The record count closes the file and is known only after the last batch, so the text
            // is complete, and fit to compare, only after finish.
            renderer.finish();
            QCOMPARE(renderer.rowCount(), total);
            QVERIFY(text == expected);
            QVERIFY(largestBlock <= TableJsonRenderer::kBlockSize);
        }
    }

    // Large text values cross the write buffer; several threads render at once without sharing state.
    void largeValuesFromSeveralThreads()
    {
        QByteArray big;
        // 300 of the pieces are a line feed and an accent, three bytes each, and 299700 are two
        // letters: 600300 bytes in all. Only the line feeds need escaping, which adds 300 bytes.
        for (int i = 0; i < 300000; ++i)
            big += (i % 1000 == 0) ? QByteArray("\n\xC3\xA9") : QByteArray("ab");
        QByteArray escaped = big;
        escaped.replace("\n", "\\n");
        // The four threads share this one const table and only read it, while each writes to a
        // file of its own.
        const TableRows table = oneValueTable([&](TableRows &t) { t.appendText(view(big)); });
        const QByteArray expected = oneValueFile('"' + escaped + '"');
        std::vector<std::thread> threads;
        // i is captured by value, since the loop changes it while earlier threads are still
        // running; the table is captured by reference and outlives them.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back(
                [&, i] { writeTableJsonFile(table, path(QStringLiteral("thread%1.json").arg(i)), kStamp); });
        // All threads are joined before the first comparison: a failed QCOMPARE returns from the
        // function, and destroying a thread that is still joinable ends the program.
        for (std::thread &thread : threads)
            thread.join();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(readFile(path(QStringLiteral("thread%1.json").arg(i))), expected);
    }
};

KORVANE_TEST_MAIN(TestJsonExport)
#include "tst_json_export.moc"
