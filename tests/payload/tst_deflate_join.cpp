#include "payload/deflate_join.h"
#include "support/error_text.h"
#include "support/test_environment.h"

#include <QRandomGenerator>
#include <QTest>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// Raw DEFLATE decoded with zlib, independently of the compressor used.
QByteArray inflateRaw(const QByteArray &deflated, qsizetype expectedSize)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return "<inflateInit2 failed>";
    QByteArray out(expectedSize + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.constData()));
    stream.avail_in = uInt(deflated.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const qsizetype produced = qsizetype(stream.total_out);
    const bool consumedAll = stream.avail_in == 0;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || !consumedAll)
        return "<inflate failed>";
    out.resize(produced);
    return out;
}

// The join as zlib itself sees it: inflate stops at each block boundary (Z_BLOCK) and tells
// where the final block's header lies; that bit is cleared and an empty stored block follows.
QByteArray joinWithZlib(QByteArray stream)
{
    auto *bytes = reinterpret_cast<unsigned char *>(stream.data());
    const auto size = std::size_t(stream.size());
    QByteArray sink(1 << 16, '\0');
    z_stream inflater{};
    if (inflateInit2(&inflater, -15) != Z_OK)
        return "<inflateInit2 failed>";
    inflater.next_in = bytes;
    inflater.avail_in = uInt(size);
    std::size_t headerByte = 0;
    int headerBit = 0;
    bool finished = false;
    for (;;) {
        inflater.next_out = reinterpret_cast<Bytef *>(sink.data());
        inflater.avail_out = uInt(sink.size());
        if (inflate(&inflater, Z_BLOCK) != Z_OK)
            break;
        if (inflater.data_type & 128) {
            if (inflater.data_type & 64) {
                finished = true;
                break;
            }
            const auto used = std::size_t(inflater.next_in - bytes);
            const int unused = inflater.data_type & 7;
            headerByte = unused > 0 ? used - 1 : used;
            headerBit = unused > 0 ? 8 - unused : 0;
        }
    }
    const auto used = std::size_t(inflater.next_in - bytes);
    const int unused = inflater.data_type & 7;
    inflateEnd(&inflater);
    if (!finished || used != size)
        return "<not one stream>";
    bytes[headerByte] &= static_cast<unsigned char>(~(1u << headerBit));
    if (unused >= 3)
        stream.append("\x00\x00\xFF\xFF", 4);
    else
        stream.append("\x00\x00\x00\xFF\xFF", 5);
    return stream;
}

QByteArray deflateWithLibdeflate(const QByteArray &content, int level)
{
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
    QByteArray out(qsizetype(libdeflate_deflate_compress_bound(compressor, std::size_t(content.size()))),
                   '\0');
    const std::size_t size = libdeflate_deflate_compress(
        compressor, content.constData(), std::size_t(content.size()), out.data(), std::size_t(out.size()));
    libdeflate_free_compressor(compressor);
    out.resize(qsizetype(size));
    return out;
}

// The same content through zlib's own compressor, which makes blocks of other shapes.
QByteArray deflateWithZlib(const QByteArray &content, int level, int strategy)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return "<deflateInit2 failed>";
    QByteArray out(qsizetype(deflateBound(&stream, uLong(content.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.constData()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray("<deflate failed>");
}

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace

class TestDeflateJoin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The join finds the final block as zlib's own decoder does, whatever kind of blocks the
    // stream holds: stored (levels 0 and incompressible data), fixed and dynamic Huffman codes,
    // long and short, with every padding length at the end.
    void joinMatchesZlib_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("compressor");
        QTest::addColumn<int>("level");
        QByteArray text;
        for (int i = 0; text.size() < 300000; ++i)
            text += "{\"id\": " + QByteArray::number(i * 7919 % 100003) + ", \"name\": \"Caf\xC3\xA9\"},\n";
        const QList<QPair<const char *, QByteArray>> contents{
            {"empty", QByteArray()},
            {"one byte", QByteArray("x")},
            {"short text", QByteArray("{\"table\": \"shops\"}")},
            {"json text", text},
            {"random bytes", randomBytes(200000, 31)},
            {"base64 text", randomBytes(150000, 32).toBase64()},
            {"one repeated byte", QByteArray(100000, 'a')},
        };
        for (const auto &[name, content] : contents) {
            for (const int level : {0, 1, 6, 12})
                QTest::addRow("%s, libdeflate level %d", name, level)
                    << content << QStringLiteral("libdeflate") << level;
            // zlib's many small blocks, and its Huffman-only blocks.
            QTest::addRow("%s, zlib level 1", name) << content << QStringLiteral("zlib") << 1;
            QTest::addRow("%s, zlib Huffman only", name) << content << QStringLiteral("zlib huffman") << 1;
        }
    }
    void joinMatchesZlib()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, compressor);
        QFETCH(int, level);
        const auto compress = [&](const QByteArray &part) {
            if (compressor == QStringLiteral("libdeflate"))
                return deflateWithLibdeflate(part, level);
            return deflateWithZlib(
                part, level, compressor == QStringLiteral("zlib") ? Z_DEFAULT_STRATEGY : Z_HUFFMAN_ONLY);
        };
        // Many lengths, so that the stream ends at every bit position of its last byte.
        QRandomGenerator random(7);
        for (int round = 0; round < 12; ++round) {
            const QByteArray part =
                content.left(round == 0 ? content.size() : random.bounded(content.size() + 1));
            const QByteArray stream = compress(part);
            QByteArray joined = stream;
            makeDeflateJoinable(joined);
            QCOMPARE(joined.toHex(), joinWithZlib(stream).toHex());
            // What follows the join is read as part of the same stream.
            QCOMPARE(inflateRaw(joined + deflateWithLibdeflate("tail", 1), part.size() + 4), part + "tail");
        }
    }

    void joinRefusesWhatIsNotOneStream_data()
    {
        QTest::addColumn<QByteArray>("stream");
        const QByteArray valid = deflateWithLibdeflate(randomBytes(5000, 3).toBase64(), 1);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << valid.left(valid.size() / 2);
        QTest::newRow("bytes after the end") << valid + "x";
        QTest::newRow("reserved block type") << QByteArray("\x07", 1);
        QTest::newRow("stored length mismatch") << QByteArray("\x01\x05\x00\x00\x00", 5);
        // A dynamic block whose code-length code gives all 19 symbols one bit: over-subscribed.
        QTest::newRow("over-subscribed code") << QByteArray::fromHex("05e093244992244992000000");
        // A fixed-code block that uses literal/length symbol 286, which no valid stream holds.
        QTest::newRow("length symbol 286") << QByteArray::fromHex("1b030000");
    }
    void joinRefusesWhatIsNotOneStream()
    {
        QFETCH(QByteArray, stream);
        // zlib agrees that none of these is one whole stream.
        QCOMPARE(joinWithZlib(stream), QByteArray("<not one stream>"));
        QCOMPARE(errorText([&] { makeDeflateJoinable(stream); }),
                 QStringLiteral("DEFLATE stream could not be joined"));
    }
};

KORVANE_TEST_MAIN(TestDeflateJoin)
#include "tst_deflate_join.moc"
