/*
 * Checks the archives ZipWriter makes by reading them back with other means than the writer:
 * hand-counted byte offsets, zlib, Python's zipfile and unzip. Small cases write into a QBuffer
 * and compare header fields at fixed positions. Larger ones put input files into one shared
 * temporary directory, pack them with zip_pack::packFiles and compare names, sizes, CRCs and
 * content hashes with the source bytes. Lowered ZipWriter::Limits bring the ZIP64 form within
 * reach of archives of a few kilobytes. The remaining cases join separately compressed pieces into
 * one DEFLATE stream and provoke the writer's errors.
 */
#include "app/korvane_error.h"
#include "payload/zip_writer.h"
#include "support/error_text.h"
#include "support/external_tools.h"
#include "support/test_environment.h"
#include "support/zip_pack.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zlib.h>

#include <unistd.h>

#include <functional>

namespace {

// The second is even because MS-DOS time counts in steps of two seconds: 22 survives the round
// trip through an archive, whereas 23 would be read back as 22.
const QDateTime kStamp(QDate(2024, 5, 1), QTime(14, 3, 22));

// Reads a little-endian number of up to four bytes by starting at the highest one: the bytes 50 4B
// 03 04 give 0x04034B50. A larger size would lose its upper half in the cast, hence le64. The
// caller must make sure that the range lies inside the array.
quint32 le(const QByteArray &bytes, qsizetype offset, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes.at(offset + i));
    return quint32(value);
}
// Joins two four-byte halves, the low one first. The upper half is widened before the shift, since
// shifting a 32-bit value by 32 is undefined.
quint64 le64(const QByteArray &bytes, qsizetype offset)
{
    return quint64(le(bytes, offset, 4)) | (quint64(le(bytes, offset + 4, 4)) << 32);
}

// Raw DEFLATE decoded with zlib, independently of the compressor used.
QByteArray inflateRaw(const QByteArray &deflated, qsizetype expectedSize)
{
    // Zeroed members give zlib its default allocator and an empty input, which must be settled
    // before inflateInit2.
    z_stream stream{};
    // Negative window bits select raw DEFLATE with a 32 KiB window. ZIP entries have no zlib
    // header or checksum around their data, so a positive value would reject them.
    if (inflateInit2(&stream, -15) != Z_OK)
        return "<inflateInit2 failed>";
    // The spare byte keeps the output buffer non-empty for an expected size of 0, and lets a
    // stream that is one byte too long show up as longer output.
    QByteArray out(expectedSize + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.constData()));
    stream.avail_in = uInt(deflated.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const qsizetype produced = qsizetype(stream.total_out);
    // Input left over after the stream's end is an error too: if an early piece of a joined entry
    // carried the final-block mark, inflate would stop there with the later pieces unread.
    const bool consumedAll = stream.avail_in == 0;
    inflateEnd(&stream);
    // Failure comes back as text in place of the content, so the caller's comparison fails without
    // a separate error path.
    if (result != Z_STREAM_END || !consumedAll)
        return "<inflate failed>";
    out.resize(produced);
    return out;
}

// The local headers of an archive, walked from the start as a reader that ignores the central
// directory would: each header's fields and its data (the bytes up to the next header, or to the
// central directory for the last one).
struct LocalEntry {
    QByteArray name;
    // Version needed to extract: the tests expect 20 for the classic form and 45 for ZIP64.
    quint32 version = 0;
    quint32 crc = 0;
    quint64 compressedField = 0; // from the classic field, or the ZIP64 extra field
    quint64 sizeField = 0;
    // The raw extra field, with the tag and length in front: empty for a classic entry, 20 bytes
    // for one with both ZIP64 sizes.
    QByteArray extra;
    QByteArray data;
};
// Returns the entries in file order and, through end, the offset at which the walk stopped. The
// walk depends on the sizes in the headers, so one wrong compressed size makes it miss the entries
// that follow.
QList<LocalEntry> localEntries(const QByteArray &zip, qsizetype *end = nullptr)
{
    qsizetype at = 0;
    QList<LocalEntry> entries;
    // A local header has 30 fixed bytes before the name. The first other signature, normally that
    // of the central directory, ends the loop.
    while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034B50u) {
        LocalEntry entry;
        entry.version = le(zip, at + 4, 2);
        entry.crc = le(zip, at + 14, 4);
        entry.compressedField = le(zip, at + 18, 4);
        entry.sizeField = le(zip, at + 22, 4);
        const qsizetype nameLength = le(zip, at + 26, 2);
        const qsizetype extraLength = le(zip, at + 28, 2);
        entry.name = zip.mid(at + 30, nameLength);
        entry.extra = zip.mid(at + 30 + nameLength, extraLength);
        // The ZIP64 field is tag 1, a two-byte length, then the uncompressed and the compressed
        // size, 4 + 8 + 8 = 20 bytes. Its values replace the classic ones, which hold only
        // 0xFFFFFFFF in that form. It is looked for only at the start of the extra data.
        if (extraLength >= 20 && le(entry.extra, 0, 2) == 1u) {
            entry.sizeField = le64(entry.extra, 4);
            entry.compressedField = le64(entry.extra, 12);
        }
        const qsizetype dataStart = at + 30 + nameLength + extraLength;
        // Without data descriptors, the header's compressed size says where the next header is.
        at = dataStart + qsizetype(entry.compressedField);
        // mid() cuts off at the end of the array, so an entry that claims more than the archive
        // holds gets shorter data, and the comparison of its content fails.
        entry.data = zip.mid(dataStart, qsizetype(entry.compressedField));
        entries << entry;
    }
    // After a complete walk this is where the central directory should begin.
    if (end)
        *end = at;
    return entries;
}

quint32 crcOf(const QByteArray &bytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// The fixed seed makes the bytes the same on every run, so a failure can be repeated. Evenly
// spread values leave DEFLATE nothing to gain, which brings out the cases where the compressed
// data is not smaller than the input.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace

class TestZipWriter : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Aborts the run on failure, since QVERIFY needs a function returning void and would leave
    // only this helper. Truncation matters: data rows of one test reuse the same file names in the
    // shared directory, and a longer older file must not leave its tail behind.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

    // An unreadable file gives an empty array, which the callers notice when they compare its size
    // or its entries.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What Python's zipfile reads: one object per entry, then a summary object.
    static QList<QJsonObject> inspectWithPython(const QString &archive)
    {
        // The script prints one JSON object per line. A failed run gives an empty list, so callers
        // compare the list's size first; that check returns from the test before anything is
        // indexed.
        const ToolRun run = runPython(script("read_zip_headers.py"), {archive});
        QList<QJsonObject> objects;
        if (run.exitCode != 0) {
            qWarning("python3: %s", run.err.constData());
            return objects;
        }
        // The newline at the end of the output leaves an empty last part after the split. Parsed,
        // it would add an empty object and upset both the count and read.last().
        for (const QByteArray &line : run.out.split('\n'))
            if (!line.trimmed().isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        return objects;
    }

private Q_SLOTS:
    // Qt Test runs this first and skips the test functions if it fails, so they can rely on the
    // directory.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void dosTimeAndDate_data()
    {
        QTest::addColumn<QDateTime>("stamp");
        QTest::addColumn<int>("time");
        QTest::addColumn<int>("date");
        // 14*2048 + 3*32 + 22/2 = 28779; (2024-1980)*512 + 5*32 + 1 = 22689.
        QTest::newRow("even second") << kStamp << 28779 << 22689;
        // 23 / 2 is 11 in whole numbers, the same as 22 / 2, and milliseconds have no place in the
        // format, so the result equals that of the even second.
        QTest::newRow("odd second truncated")
            << QDateTime(QDate(2024, 5, 1), QTime(14, 3, 23, 999)) << 28779 << 22689;
        // The earliest date the format can hold is 1 January 1980: 0*512 + 1*32 + 1 = 33, with the
        // time set to midnight rather than kept at 23:00.
        QTest::newRow("before 1980 clamps") << QDateTime(QDate(1979, 12, 31), QTime(23, 0)) << 0 << 33;
        // 23*2048 + 59*32 + 29 = 49021; 127*512 + 12*32 + 31 = 65439.
        QTest::newRow("after 2107 clamps") << QDateTime(QDate(2108, 1, 1), QTime(0, 0)) << 49021 << 65439;
    }
    void dosTimeAndDate()
    {
        QFETCH(QDateTime, stamp);
        QFETCH(int, time);
        QFETCH(int, date);
        const auto [dosTime, dosDate] = ZipWriter::dosTimeDate(stamp);
        QCOMPARE(int(dosTime), time);
        QCOMPARE(int(dosDate), date);
    }

    // Every header field of a one-entry archive, worked out by hand.
    void oneEntryLayout()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ZipWriter writer(buffer);
        writer.addEntry(QStringLiteral("shops.json"), "123456789", kStamp);
        const qint64 total = writer.finish();
        const QByteArray zip = buffer.data();
        QCOMPARE(total, zip.size());

        // The local header starts at 0 and its name at 30; with ten bytes of name and no extra
        // field, the data starts at 40.
        QCOMPARE(le(zip, 0, 4), 0x04034B50u);
        QCOMPARE(le(zip, 4, 2), 20u);
        // Bit 11 marks the name as UTF-8. Bit 3 is clear, so no data descriptor follows the data
        // and the header itself must hold the CRC and sizes.
        QCOMPARE(le(zip, 6, 2), 0x0800u);
        QCOMPARE(le(zip, 8, 2), 8u);
        QCOMPARE(le(zip, 10, 2), 28779u);
        QCOMPARE(le(zip, 12, 2), 22689u);
        QCOMPARE(le(zip, 14, 4), 0xCBF43926u); // CRC-32 check value of "123456789"
        // The compressed length depends on the compressor, so it is read rather than expected. The
        // positions of everything after the data are derived from it, and inflating exactly that
        // many bytes shows it to be right.
        const quint32 compressed = le(zip, 18, 4);
        QCOMPARE(le(zip, 22, 4), 9u);
        QCOMPARE(le(zip, 26, 2), 10u);
        QCOMPARE(le(zip, 28, 2), 0u);
        QCOMPARE(zip.mid(30, 10), QByteArray("shops.json"));
        QCOMPARE(inflateRaw(zip.mid(40, compressed), 9), QByteArray("123456789"));

        const qsizetype central = 40 + compressed;
        // Numbers are little-endian here: 6b70 is 0x706B = 28779, the time, and a158 is 0x58A1 =
        // 22689, the date. The external attributes 0000a401 are 0x01A40000, whose upper half is
        // octal 0644, the Unix file permissions. The last number is the local header's offset, 0
        // for the first entry.
        const QByteArray expectedCentral = QByteArray::fromHex("504b0102"
                                                               "1400"
                                                               "1400"
                                                               "0008"
                                                               "0800"
                                                               "6b70"
                                                               "a158"
                                                               "2639f4cb") +
                                           zip.mid(18, 4) + // compressed size, as in the local header
                                           QByteArray::fromHex("09000000"
                                                               "0a00"
                                                               "0000"
                                                               "0000"
                                                               "0000"
                                                               "0000"
                                                               "0000a401"
                                                               "00000000") +
                                           "shops.json";
        // 46 fixed bytes and ten of name make 56. Both sides are compared as hex so that a failure
        // prints readable bytes.
        QCOMPARE(zip.mid(central, 56).toHex(), expectedCentral.toHex());

        const qsizetype end = central + 56;
        // One entry on this disk and one in total, then the directory's size, 0x38 = 56.
        QByteArray expectedEnd = QByteArray::fromHex("504b0506"
                                                     "0000"
                                                     "0000"
                                                     "0100"
                                                     "0100"
                                                     "38000000");
        // Only the two low bytes of the directory's offset are computed, which is enough while the
        // archive stays under 64 KiB. The zeros appended next are the offset's two high bytes and
        // the length of the empty comment.
        expectedEnd += char(central & 0xFF);
        expectedEnd += char((central >> 8) & 0xFF);
        expectedEnd += QByteArray::fromHex("0000"
                                           "0000");
        QCOMPARE(zip.mid(end).toHex(), expectedEnd.toHex());
        // The end record has 22 bytes, and nothing may follow it.
        QCOMPARE(zip.size(), end + 22);
    }

    // The first row uses the format's real limits. The second lowers the size limit to 2000 so
    // that ordinary entries and offsets pass it; the third lowers only the count limit to 5, which
    // the six entries exceed while their sizes stay classic.
    void limits_data()
    {
        QTest::addColumn<quint64>("sizeLimit");
        QTest::addColumn<quint64>("countLimit");
        QTest::addColumn<bool>("zip64End");
        QTest::newRow("classic") << quint64(0xFFFFFFFFu) << quint64(0xFFFFu) << false;
        QTest::newRow("zip64 sizes and offsets") << quint64(2000) << quint64(0xFFFFu) << true;
        QTest::newRow("zip64 count only") << quint64(0xFFFFFFFFu) << quint64(5) << true;
    }
    // Archives from files, read back by Python's zipfile and checked by unzip -t.
    void limits()
    {
        QFETCH(quint64, sizeLimit);
        QFETCH(quint64, countLimit);
        QFETCH(bool, zip64End);
        const QString python = findTool(QStringLiteral("python3"));
        const QString unzip = findTool(QStringLiteral("unzip"));
        if (python.isEmpty() || unzip.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 or unzip not found (scripts/install-deps installs them)");

        // Forty thousand nearly equal lines: well over the lowered size limit, yet highly
        // compressible, as opposed to random.json.
        QByteArray repetitive;
        for (int i = 0; i < 40000; ++i)
            repetitive += "{\"id\": " + QByteArray::number(i) + ", \"name\": \"item\"},\n";
        // The order matters for the lowered limit. The first three entries are small and start
        // below 2000, so they stay classic; tiny.json has one byte but comes after the big ones,
        // so its offset alone calls for ZIP64. No size lies just under 2000, where the writer
        // decides by what the data might grow to rather than by the values counted below.
        const QList<QPair<QString, QByteArray>> contents{
            {QStringLiteral("shops.json"), QByteArray("{\n  \"table\": \"shops\",\n  \"count\": 0\n}")},
            {QStringLiteral("caf\u00e9.json"),
             QStringLiteral(u"{\"name\": \"Caf\u00e9 \U0001F600\"}").toUtf8()},
            {QStringLiteral("empty.json"), QByteArray()},
            {QStringLiteral("random.json"), randomBytes(300000, 7)},
            {QStringLiteral("items.json"), repetitive},
            {QStringLiteral("tiny.json"), QByteArray("x")},
        };
        std::vector<std::pair<QString, QString>> entries;
        // Files on disk are named by index, input-0 and so on, so an entry's name, the non-ASCII
        // one included, can come only from the list.
        for (const auto &[name, content] : contents)
            entries.emplace_back(name, writeFile(QStringLiteral("input-%1").arg(entries.size()), content));
        const QString archive = dir.filePath(QStringLiteral("data_20240501_140322.zip"));
        const qint64 size =
            zip_pack::packFiles(entries, archive, kStamp, ZipWriter::Limits{sizeLimit, countLimit});
        const QByteArray zip = readFile(archive);
        QCOMPARE(size, zip.size());

        const QList<QJsonObject> read = inspectWithPython(archive);
        // One object per entry and the summary at the end.
        QCOMPARE(read.size(), contents.size() + 1);
        const bool zip64Entries = sizeLimit < 0xFFFFFFFFu;
        int bigEntries = 0;
        for (int i = 0; i < contents.size(); ++i) {
            const QJsonObject &entry = read[i];
            QCOMPARE(entry.value(QStringLiteral("name")).toString(), contents[i].first);
            QCOMPARE(entry.value(QStringLiteral("flags")).toInt(), 0x0800);
            QCOMPARE(entry.value(QStringLiteral("method")).toInt(), 8);
            // Octal 0644 in the upper 16 bits, as in the central directory of oneEntryLayout.
            QCOMPARE(entry.value(QStringLiteral("external")).toDouble(), double(0x01A40000));
            QCOMPARE(entry.value(QStringLiteral("system")).toInt(), 0);
            QCOMPARE(entry.value(QStringLiteral("dateTime")).toArray(), QJsonArray({2024, 5, 1, 14, 3, 22}));
            QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), contents[i].second.size());
            QCOMPARE(entry.value(QStringLiteral("comment")).toString(), QString());
            QCOMPARE(entry.value(QStringLiteral("sha256")).toString().toLatin1(),
                     QCryptographicHash::hash(contents[i].second, QCryptographicHash::Sha256).toHex());
            // Reaching the limit is enough. With the real limit, 0xFFFFFFFF in a classic field is
            // the sign to look into the ZIP64 field, so it cannot also stand for a size or an
            // offset.
            const bool bigEntry =
                quint64(entry.value(QStringLiteral("size")).toInteger()) >= sizeLimit ||
                quint64(entry.value(QStringLiteral("compressedSize")).toInteger()) >= sizeLimit ||
                quint64(entry.value(QStringLiteral("offset")).toInteger()) >= sizeLimit;
            bigEntries += bigEntry ? 1 : 0;
            const int version = bigEntry ? 45 : 20;
            QCOMPARE(entry.value(QStringLiteral("needed")).toInt(), version);
            QCOMPARE(entry.value(QStringLiteral("madeBy")).toInt(), version);
            // Extra fields only where ZIP64 needs them, and then the 0x0001 one.
            const QString extra = entry.value(QStringLiteral("extra")).toString();
            // The extra field arrives as hex, and 0100 is tag 1 in little-endian order.
            if (bigEntry)
                QVERIFY2(extra.startsWith(QStringLiteral("0100")), qPrintable(extra));
            else
                QCOMPARE(extra, QString());
        }
        // The lowered size limit must really have sent entries down the ZIP64 path.
        QCOMPARE(bigEntries > 0, zip64Entries);
        // Python's testzip() gives None when every entry's CRC holds and otherwise the first bad
        // name. A key absent from the object would be undefined, not null, and fail here as well.
        QVERIFY(read.last().value(QStringLiteral("testzip")).isNull());
        QCOMPARE(read.last().value(QStringLiteral("comment")).toString(), QString());

        // The end record: sentinels when the ZIP64 record and locator precede it.
        const qsizetype end = zip.size() - 22;
        QCOMPARE(le(zip, end, 4), 0x06054B50u);
        QCOMPARE(le(zip, end + 20, 2), 0u);
        // The sentinels are expected in all four fields even in the row where only the count
        // passes its limit: the end record changes form as a whole.
        if (zip64End) {
            QCOMPARE(le(zip, end + 8, 2), 0xFFFFu);
            QCOMPARE(le(zip, end + 10, 2), 0xFFFFu);
            QCOMPARE(le(zip, end + 12, 4), 0xFFFFFFFFu);
            QCOMPARE(le(zip, end + 16, 4), 0xFFFFFFFFu);
            // Counted back from the end record: the locator takes 20 bytes and holds the ZIP64
            // record's offset at its byte 8; the record takes 56 and must end where the locator
            // begins.
            const qsizetype locator = end - 20;
            QCOMPARE(le(zip, locator, 4), 0x07064B50u);
            const qsizetype record = qsizetype(le64(zip, locator + 8));
            QCOMPARE(record, locator - 56);
            QCOMPARE(le(zip, record, 4), 0x06064B50u);
            // The record's own length field leaves out the signature and itself: 56 - 12 = 44.
            QCOMPARE(le64(zip, record + 4), quint64(44));
            // The entries on this disk and, eight bytes on, the entries in total; they are equal
            // in a single-file archive.
            QCOMPARE(le64(zip, record + 24), quint64(contents.size()));
            QCOMPARE(le64(zip, record + 32), quint64(contents.size()));
        } else {
            QCOMPARE(le(zip, end + 8, 2), quint32(contents.size()));
            QCOMPARE(le(zip, end + 10, 2), quint32(contents.size()));
        }

        const ToolRun test = runTool(unzip, {QStringLiteral("-t"), archive});
        QVERIFY2(test.exitCode == 0, test.out.constData());
        QVERIFY(test.out.contains("No errors detected"));
    }

    void zip64LocalHeaderCarriesBothSizes()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // Nine bytes of content against a limit of 8 are enough to force the ZIP64 form.
        ZipWriter writer(buffer, ZipWriter::Limits{8, 0xFFFF});
        writer.addEntry(QStringLiteral("a.json"), "123456789", kStamp);
        writer.finish();
        const QByteArray zip = buffer.data();
        QCOMPARE(le(zip, 4, 2), 45u);
        QCOMPARE(le(zip, 18, 4), 0xFFFFFFFFu);
        QCOMPARE(le(zip, 22, 4), 0xFFFFFFFFu);
        QCOMPARE(le(zip, 26, 2), 6u);
        QCOMPARE(le(zip, 28, 2), 20u);
        // The name a.json ends at 30 + 6 = 36, where the extra field starts. Its sizes follow at
        // 40 and 48, the uncompressed one first, and the data begins at 36 + 20 = 56.
        QCOMPARE(le(zip, 36, 2), 1u);  // tag
        QCOMPARE(le(zip, 38, 2), 16u); // two sizes
        QCOMPARE(le64(zip, 40), quint64(9));
        const quint64 compressed = le64(zip, 48);
        QCOMPARE(inflateRaw(zip.mid(56, qsizetype(compressed)), 9), QByteArray("123456789"));
    }

    // Pieces compressed apart and written one after another decode, with zlib, as one stream
    // holding the whole content: over many cut points, so every bit alignment of a piece's end
    // is met, and over stored (incompressible), Huffman-only and match-rich data, taken as text
    // with repeats or as text without (literals only, or stored where those would not shrink it).
    // No piece passes the bound that decides an entry's ZIP64 form.
    void piecesJoinIntoOneStream_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ZipWriter::Content>("kind");
        QByteArray text;
        // Multiplying by 7919 modulo 100003 scatters the ids, so neighbouring lines differ in more
        // than a last digit while the text around the numbers still repeats.
        for (int i = 0; text.size() < 400000; ++i)
            text += "{\"id\": " + QByteArray::number(i * 7919 % 100003) + ", \"name\": \"Caf\xC3\xA9\"},\n";
        const auto repetitive = ZipWriter::Content::Repetitive;
        const auto unrepetitive = ZipWriter::Content::Unrepetitive;
        QTest::newRow("json text") << text << repetitive;
        QTest::newRow("random bytes") << randomBytes(300000, 11) << repetitive;
        // Base64 of random bytes has hardly any repeats but uses only 64 characters, so Huffman
        // coding alone can shrink it, by about a quarter.
        QTest::newRow("base64 text") << randomBytes(240000, 12).toBase64() << repetitive;
        QTest::newRow("one repeated byte") << QByteArray(200000, 'a') << repetitive;
        QTest::newRow("base64 text, unrepetitive") << randomBytes(240000, 13).toBase64() << unrepetitive;
        QTest::newRow("random bytes, unrepetitive") << randomBytes(300000, 14) << unrepetitive;
        // The kind does not fit the data here: the text does repeat. The output must still decode
        // to the same bytes.
        QTest::newRow("json text, unrepetitive") << text << unrepetitive;
    }
    void piecesJoinIntoOneStream()
    {
        QFETCH(QByteArray, content);
        QFETCH(ZipWriter::Content, kind);
        // A fixed seed gives the same cuts on each run, so the round named in a failure message
        // can be reproduced.
        QRandomGenerator random(99);
        for (int round = 0; round < 40; ++round) {
            QByteArray joined;
            qsizetype offset = 0;
            int pieces = 0;
            while (offset < content.size()) {
                // Mostly small cuts, sometimes empty or single-byte pieces.
                const int pick = random.bounded(10);
                // The upper bound is exclusive, so ordinary pieces have 1 to 59999 bytes. One pick
                // in ten gives an empty piece and one a single byte.
                qsizetype size = pick == 0 ? 0 : pick == 1 ? 1 : random.bounded(1, 60000);
                size = std::min(size, content.size() - offset);
                // True for exactly one piece per round: the loop ends once it is written, and an
                // empty piece cut earlier still has content after it. Only that piece may close
                // the DEFLATE stream.
                const bool last = offset + size == content.size();
                const ZipWriter::Piece piece =
                    ZipWriter::compressPiece(content.sliced(offset, size), last, kind);
                QCOMPARE(piece.size, quint64(size));
                QCOMPARE(piece.crc32,
                         quint32(crc32(0, reinterpret_cast<const Bytef *>(content.constData() + offset),
                                       uInt(size))));
                QVERIFY(quint64(piece.deflated.size()) <=
                        ZipWriter::compressedBound(quint64(size), quint64(size)));
                joined += piece.deflated;
                offset += size;
                ++pieces;
            }
            // A plain condition with a message, since the round and the number of pieces say more
            // than two long byte arrays.
            QVERIFY2(inflateRaw(joined, content.size()) == content,
                     qPrintable(QStringLiteral("round %1, %2 pieces").arg(round).arg(pieces)));
        }
    }

    // A file several chunks long, checked by Python (content hash, CRC) and unzip -t.
    void bigFileInSeveralChunks()
    {
        const QString unzip = findTool(QStringLiteral("unzip"));
        if (findTool(QStringLiteral("python3")).isEmpty() || unzip.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 or unzip not found (scripts/install-deps installs them)");
        QByteArray big;
        // Every third part is 4000 characters of base64 from its own seed, the others short JSON
        // lines, so data that compresses badly and well alternates throughout the file.
        for (int i = 0; big.size() < 9 * 1024 * 1024 + 12345; ++i)
            big += (i % 3 == 0) ? randomBytes(3000, quint32(i)).toBase64()
                                : QByteArray("{\"row\": ") + QByteArray::number(i) + "},\n";
        // The entries around the big one show that the writer's position and directory are still
        // right after an entry of several chunks.
        const std::vector<std::pair<QString, QString>> entries{
            {QStringLiteral("small.json"), writeFile(QStringLiteral("small"), "{}")},
            {QStringLiteral("operation_items.json"), writeFile(QStringLiteral("big"), big)},
            {QStringLiteral("after.json"),
             writeFile(QStringLiteral("after"), randomBytes(5 * 1024 * 1024, 5))},
        };
        const QString archive = dir.filePath(QStringLiteral("big.zip"));
        const qint64 size = zip_pack::packFiles(entries, archive, kStamp);
        QCOMPARE(size, QFileInfo(archive).size());
        const QList<QJsonObject> read = inspectWithPython(archive);
        QCOMPARE(read.size(), 4);
        QCOMPARE(read[1].value(QStringLiteral("name")).toString(), QStringLiteral("operation_items.json"));
        // The CRC is an unsigned 32-bit number. Widened to 64 bits, values above 0x7FFFFFFF stay
        // positive on both sides.
        QCOMPARE(read[1].value(QStringLiteral("crc")).toInteger(),
                 qint64(crc32(0, reinterpret_cast<const Bytef *>(big.constData()), uInt(big.size()))));
        QCOMPARE(read[1].value(QStringLiteral("sha256")).toString().toLatin1(),
                 QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
        QVERIFY(read.last().value(QStringLiteral("testzip")).isNull());
        const ToolRun test = runTool(unzip, {QStringLiteral("-t"), archive});
        QVERIFY2(test.exitCode == 0, test.out.constData());
    }

    // Entries streamed in many pieces get their CRC-32 and compressed size written into the local
    // header afterwards: a reader walking the local headers alone finds every entry, its data
    // inflating to the file, and the central directory right after the last one.
    void streamedHeadersArePatched()
    {
        const QString python = findTool(QStringLiteral("python3"));
        const QString unzip = findTool(QStringLiteral("unzip"));
        if (python.isEmpty() || unzip.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 or unzip not found (scripts/install-deps installs them)");
        QByteArray text;
        for (int i = 0; text.size() < 4 * 1024 * 1024 * 2 + 777; ++i)
            text += "{\"id\": " + QByteArray::number(i) + ", \"name\": \"Caf\xC3\xA9\"},\n";
        const QList<QPair<QString, QByteArray>> contents{
            {QStringLiteral("items.json"), text},                             // three pieces
            {QStringLiteral("empty.json"), QByteArray()},                     // no data at all
            {QStringLiteral("exact.json"), randomBytes(4 * 1024 * 1024, 21)}, // exactly one piece
            {QStringLiteral("data.json"), randomBytes(6 * 1024 * 1024, 22).toBase64()},
        };
        std::vector<std::pair<QString, QString>> entries;
        for (const auto &[name, content] : contents)
            entries.emplace_back(name, writeFile(QStringLiteral("streamed-%1").arg(entries.size()), content));
        const QString archive = dir.filePath(QStringLiteral("streamed.zip"));
        const qint64 size = zip_pack::packFiles(entries, archive, kStamp);
        const QByteArray zip = readFile(archive);
        QCOMPARE(size, zip.size());

        qsizetype end = 0;
        const QList<LocalEntry> local = localEntries(zip, &end);
        QCOMPARE(local.size(), contents.size());
        for (int i = 0; i < contents.size(); ++i) {
            const QByteArray &content = contents[i].second;
            QCOMPARE(QString::fromUtf8(local[i].name), contents[i].first);
            // The default limits are far above these sizes, so the entries must have the classic
            // form with no extra field, even though their headers were written before the
            // compressed size was known.
            QCOMPARE(local[i].version, 20u);
            QCOMPARE(local[i].extra, QByteArray());
            QCOMPARE(local[i].crc, crcOf(content));
            QCOMPARE(local[i].sizeField, quint64(content.size()));
            QVERIFY2(inflateRaw(local[i].data, content.size()) == content, qPrintable(contents[i].first));
        }
        // Reaching the central directory's signature exactly shows that the compressed sizes add
        // up, that of the empty entry included.
        QCOMPARE(le(zip, end, 4), 0x02014B50u);

        const QList<QJsonObject> read = inspectWithPython(archive);
        QCOMPARE(read.size(), contents.size() + 1);
        for (int i = 0; i < contents.size(); ++i) {
            // The values in the local headers and those Python takes from the central directory
            // are written at different times, so they are compared with each other too.
            QCOMPARE(read[i].value(QStringLiteral("crc")).toInteger(), qint64(local[i].crc));
            QCOMPARE(read[i].value(QStringLiteral("compressedSize")).toInteger(),
                     qint64(local[i].compressedField));
            QCOMPARE(read[i].value(QStringLiteral("sha256")).toString().toLatin1(),
                     QCryptographicHash::hash(contents[i].second, QCryptographicHash::Sha256).toHex());
        }
        QVERIFY(read.last().value(QStringLiteral("testzip")).isNull());
        const ToolRun test = runTool(unzip, {QStringLiteral("-t"), archive});
        QVERIFY2(test.exitCode == 0, test.out.constData());
        QVERIFY(test.out.contains("No errors detected"));
    }

    // A streamed entry's header precedes its data, so ZIP64 is chosen from the size alone: an
    // entry one byte under the limit may not compress below it (stored DEFLATE adds at least 5
    // bytes), so it takes the ZIP64 form even when it compresses to a few bytes; one well under
    // the limit keeps the classic form. Both headers agree and the sizes patched in are right.
    void zip64ChosenFromSize_data()
    {
        // With a limit of 2000, 1000 random bytes stay below it even with the stored-block
        // overhead, while 1999 + 5 = 2004 may reach it.
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("random");
        QTest::addColumn<bool>("zip64");
        QTest::newRow("half the limit, random") << 1000 << true << false;
        QTest::newRow("one under the limit, random") << 1999 << true << true;
        QTest::newRow("one under the limit, compressible") << 1999 << false << true;
        QTest::newRow("at the limit, compressible") << 2000 << false << true;
        QTest::newRow("over the limit, random") << 2500 << true << true;
    }
    void zip64ChosenFromSize()
    {
        QFETCH(int, size);
        QFETCH(bool, random);
        QFETCH(bool, zip64);
        const QString unzip = findTool(QStringLiteral("unzip"));
        if (findTool(QStringLiteral("python3")).isEmpty() || unzip.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("python3 or unzip not found (scripts/install-deps installs them)");
        // The size serves as the seed too, so the random rows differ in content as well as in
        // length.
        const QByteArray content = random ? randomBytes(size, quint32(size)) : QByteArray(size, 'a');
        const std::vector<std::pair<QString, QString>> entries{
            {QStringLiteral("a.json"), writeFile(QStringLiteral("boundary"), content)}};
        const QString archive = dir.filePath(QStringLiteral("boundary.zip"));
        zip_pack::packFiles(entries, archive, kStamp, ZipWriter::Limits{2000, 0xFFFF});
        const QByteArray zip = readFile(archive);

        const QList<LocalEntry> local = localEntries(zip);
        QCOMPARE(local.size(), 1);
        QCOMPARE(local[0].version, zip64 ? 45u : 20u);
        QCOMPARE(local[0].extra.size(), zip64 ? 20 : 0);
        if (zip64) {
            // localEntries has already replaced these with the ZIP64 values, so the classic fields
            // are read from the archive itself.
            QCOMPARE(le(zip, 18, 4), 0xFFFFFFFFu);
            QCOMPARE(le(zip, 22, 4), 0xFFFFFFFFu);
        }
        QCOMPARE(local[0].crc, crcOf(content));
        QCOMPARE(local[0].sizeField, quint64(size));
        QCOMPARE(inflateRaw(local[0].data, size), content);

        const QList<QJsonObject> read = inspectWithPython(archive);
        QCOMPARE(read.size(), 2);
        // The central directory has to keep the form chosen for the local header. For 1999 equal
        // bytes the final sizes are all under the limit, yet version 45 and the ZIP64 field are
        // still expected.
        QCOMPARE(read[0].value(QStringLiteral("needed")).toInt(), zip64 ? 45 : 20);
        QCOMPARE(read[0].value(QStringLiteral("extra")).toString().startsWith(QStringLiteral("0100")), zip64);
        QCOMPARE(read[0].value(QStringLiteral("size")).toInteger(), qint64(size));
        QCOMPARE(read[0].value(QStringLiteral("compressedSize")).toInteger(), qint64(local[0].data.size()));
        QCOMPARE(read[0].value(QStringLiteral("sha256")).toString().toLatin1(),
                 QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        const ToolRun test = runTool(unzip, {QStringLiteral("-t"), archive});
        QVERIFY2(test.exitCode == 0, test.out.constData());
    }

    void streamingNeedsSeekableDevice()
    {
        QFile pipe;
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        // The QFile now owns the write end and closes it; the read end stays with the test. It is
        // kept open until the check is done, as writing into a pipe without a reader raises
        // SIGPIPE.
        QVERIFY(pipe.open(fds[1], QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        ZipWriter writer(pipe);
        // A pipe cannot go back to fill in the CRC and sizes after the data. The refusal comes
        // from beginEntry; creating a writer on such a device is allowed.
        QCOMPARE(errorText([&] { writer.beginEntry(QStringLiteral("a.json"), kStamp); }),
                 QStringLiteral("Entries can only be streamed into a seekable device"));
        ::close(fds[0]);
    }

    void writerRefusesSecondEntryOfSameName()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ZipWriter writer(buffer);
        writer.addEntry(QStringLiteral("a.json"), "1", kStamp);
        // The second call itself must fail, before finish(), and different content does not make
        // the name acceptable.
        QCOMPARE(errorText([&] { writer.addEntry(QStringLiteral("a.json"), "2", kStamp); }),
                 QStringLiteral("Duplicate entry name: a.json"));
    }

    // A device that refuses the bytes: the error names the file and gives the system's reason.
    void fullDiskFails()
    {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            KORVANE_SKIP_WITHOUT_TOOL("/dev/full is not available");
        QFile full(QStringLiteral("/dev/full"));
        // /dev/full refuses every write for lack of space. Unbuffered mode passes the bytes on at
        // once; otherwise QFile could accept them and meet the error only when flushing.
        QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        ZipWriter writer(full);
        // Random content keeps the compressed data near 100000 bytes. finish() is inside the same
        // call, so the error counts whether it appears while adding the entry or at the end.
        const QString text = errorText([&] {
            writer.addEntry(QStringLiteral("a.json"), randomBytes(100000, 3), kStamp);
            writer.finish();
        });
        // Only the beginning is compared, as the reason after it is the system's own text.
        QVERIFY2(text.startsWith(QStringLiteral(
                     "FileSystemException: Cannot write to file, path = '/dev/full' (OS Error: ")),
                 qPrintable(text));
    }
};

// The Q_OBJECT class is defined in a source file rather than a header, so moc's code for it is
// included below, after the full definition.
KORVANE_TEST_MAIN(TestZipWriter)
#include "tst_zip_writer.moc"
