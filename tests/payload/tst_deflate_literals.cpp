/*
 * Checks that what deflateLiterals produces is valid raw DEFLATE, by decoding it with zlib and
 * comparing the bytes. The tests cover single final streams, non-final pieces joined to a later
 * final one, and the size reached on Base64 text. The compressed bytes themselves are not fixed by
 * the tests, so the encoder may change its block layout as long as the content survives.
 */
#include "payload/deflate_literals.h"
#include "support/test_environment.h"

#include <QRandomGenerator>
#include <QTest>

#include <zlib.h>

namespace {

// zlib's raw inflate of a whole stream; none when zlib finds it invalid or unfinished.
std::optional<QByteArray> inflateRaw(const QByteArray &deflated)
{
    z_stream stream{};
    // Negative window bits mean raw DEFLATE, with no zlib header or checksum; 15 allows the full
    // 32 KB window.
    if (inflateInit2(&stream, -15) != Z_OK)
        return std::nullopt;
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.constData()));
    stream.avail_in = uInt(deflated.size());
    int result = Z_OK;
    char buffer[65536];
    // A cut stream also leaves the loop: with no input left inflate makes no progress and returns
    // Z_BUF_ERROR.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    // Input left over after the final block counts as failure too, so a piece wrongly marked final
    // in a joined stream is caught.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional(out) : std::nullopt;
}

// The global generator gives other bytes on each run, so callers can rely on sizes and round
// trips, not on fixed output.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

class TestDeflateLiterals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inflatesBack_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("one value many times") << QByteArray(100'000, 'a');
        QByteArray every;
        for (int value = 0; value < 256; ++value)
            every.append(char(value));
        QTest::newRow("every byte value once") << every;
        QTest::newRow("random bytes") << randomBytes(70'000);
        // Frequencies like Fibonacci numbers: Huffman's code would be deeper than DEFLATE's 15 bits.
        QByteArray skewed;
        // Counts run 1, 2, 3, 5, 8 for A to E and reach 196418 for Z.
        qsizetype count = 1;
        qsizetype previous = 1;
        for (int value = 0; value < 26; ++value) {
            skewed.append(QByteArray(count, char('A' + value)));
            const qsizetype next = count + previous;
            previous = count;
            count = next;
        }
        QTest::newRow("skewed, longer than 15 bits unlimited") << skewed;
        QTest::newRow("base64 of ciphertext") << randomBytes(1 << 20).toBase64();
    }

    void inflatesBack()
    {
        QFETCH(QByteArray, input);
        for (const bool last : {true, false}) {
            QByteArray deflated = deflateLiterals(input.constData(), std::size_t(input.size()), last);
            if (!last) {
                // Not final, and on a byte boundary: a final empty block ends the stream.
                QVERIFY(deflated.endsWith(QByteArray("\x00\x00\xff\xff", 4)));
                // No input with last set still has to give a complete final block.
                deflated.append(deflateLiterals(nullptr, 0, true));
            }
            const std::optional<QByteArray> back = inflateRaw(deflated);
            QVERIFY(back.has_value());
            QCOMPARE(*back, input);
        }
    }

    // Pieces made apart, written one after another, are one stream of all their bytes.
    void piecesJoin()
    {
        const QByteArray first = randomBytes(5000).toBase64();
        const QByteArray second("{\"iv\":\"\",\"data\":\"\"}");
        const QByteArray third = randomBytes(3000);
        const QByteArray joined = deflateLiterals(first.constData(), std::size_t(first.size()), false) +
                                  deflateLiterals(second.constData(), std::size_t(second.size()), false) +
                                  deflateLiterals(third.constData(), std::size_t(third.size()), true);
        QCOMPARE(inflateRaw(joined), std::optional(first + second + third));
    }

    // Base64 carries six bits a character: Huffman codes bring it close to that.
    void base64ShrinksToItsBits()
    {
        const QByteArray text = randomBytes(1 << 20).toBase64();
        const QByteArray deflated = deflateLiterals(text.constData(), std::size_t(text.size()), true);
        // Six bits of eight are 75%; the remaining two points leave room for block headers and
        // code tables. Here 1398104 characters must take less than 1076540 bytes.
        QVERIFY2(deflated.size() < text.size() * 77 / 100,
                 qPrintable(QStringLiteral("%1 of %2").arg(deflated.size()).arg(text.size())));
    }
};

KORVANE_TEST_MAIN(TestDeflateLiterals)
#include "tst_deflate_literals.moc"
