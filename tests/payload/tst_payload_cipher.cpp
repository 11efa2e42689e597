/*
 * Checks the payload encryption: SHA-256 key derivation, AES-256 in counter mode over
 * PKCS#7-padded text, and a two-member JSON envelope carrying the IV and ciphertext as Base64.
 * Most tests encrypt a known plaintext, take the envelope apart with parseEnvelope(), then compare
 * the data with an expected length or with what the openssl command line makes of it. The tool's
 * path is looked up once in initTestCase() and shared; tests that need the tool look at it before
 * doing anything else. The streaming writer is held to the same result as the in-memory function.
 */
#include "app/korvane_error.h"
#include "payload/payload_cipher.h"
#include "support/error_text.h"
#include "support/external_tools.h"
#include "support/test_environment.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

namespace {

// Key bytes 0..31 and IV bytes 0..15: easy to write out by hand.
QByteArray sequenceBytes(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(i));
    return bytes;
}

// Padding is always added, 1 to 16 bytes, each holding the pad length. 50 bytes leave remainder 2
// and get 14 bytes of value 14; 16 bytes leave remainder 0 and get a whole extra block of value
// 16. That way the last byte can always be read as the number of bytes to drop.
QByteArray pkcs7(const QByteArray &plaintext)
{
    const int pad = 16 - int(plaintext.size() % 16);
    return plaintext + QByteArray(pad, char(pad));
}

// Mixed multi-byte text of the given UTF-8 length (cut on a character boundary, padded with ASCII).
QByteArray utf8Text(int size)
{
    const QByteArray unit = QStringLiteral(u"Caf\u00e9 na\u00efve \u20ac \U0001F600 \u0153uvre\n").toUtf8();
    QByteArray text;
    // Only whole units are added, so no character is ever split. The unit is 29 bytes in UTF-8, so
    // a size of 50 gives one unit and 21 'x' bytes, and a size of 0 gives an empty result.
    while (text.size() + unit.size() <= size)
        text += unit;
    text += QByteArray(size - text.size(), 'x');
    return text;
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot with the _data suffix first to get
// the rows. Helpers therefore stay above the Q_SLOTS section, and each QFETCH has to use the name
// and type of a column added in the matching _data slot.
class TestPayloadCipher : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Empty when the tool was not found. The tests that run it check for that first; the others do
    // not depend on it.
    QString openssl;

    // Decrypts with the OpenSSL command line (no padding removal) and returns the raw result.
    QByteArray decryptWithCli(const QByteArray &ciphertext, const QByteArray &key, const QByteArray &iv)
    {
        // The key and IV go in as hex, so no password-based derivation takes place in the tool.
        // The padding bytes stay in the output, which is why callers compare it with
        // pkcs7(plaintext) and not with the plaintext.
        const ToolRun run =
            runTool(openssl,
                    {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ctr"),
                     QStringLiteral("-nopad"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()),
                     QStringLiteral("-iv"), QString::fromLatin1(iv.toHex())},
                    ciphertext);
        // The tool's error text is returned in place of the plaintext, so the comparison in the
        // caller fails and can show the reason.
        if (run.exitCode != 0)
            return "<openssl failed: " + run.err + '>';
        return run.out;
    }

    // Splits an envelope into its decoded iv and data, checking its exact textual form.
    static bool parseEnvelope(const QByteArray &envelope, QByteArray &iv, QByteArray &data)
    {
        const QByteArray head = "{\"iv\":\"";
        const QByteArray middle = "\",\"data\":\"";
        const QByteArray tail = "\"}";
        // The 24 is the Base64 length of a 16-byte IV: five groups of three bytes and one left
        // over make six groups of four characters, the last ending in "==". This fixed width is
        // what lets the middle part be looked for at an exact position.
        if (!envelope.startsWith(head) || envelope.mid(head.size() + 24, middle.size()) != middle ||
            !envelope.endsWith(tail))
            return false;
        const QByteArray ivText = envelope.mid(head.size(), 24);
        const QByteArray dataText =
            envelope.mid(head.size() + 24 + middle.size(),
                         envelope.size() - head.size() - 24 - middle.size() - tail.size());
        if (!ivText.endsWith("==") || dataText.size() % 4 != 0)
            return false;
        // Strict standard Base64: padded, standard alphabet, nothing else.
        const auto strict = QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors;
        const auto ivDecoded = QByteArray::fromBase64Encoding(ivText, strict);
        const auto dataDecoded = QByteArray::fromBase64Encoding(dataText, strict);
        // Encoding again catches text that decodes but is not canonical: "Dw==" and "Dx==" differ
        // only in unused bits and both stand for the byte 0f, yet only the first comes back from
        // toBase64().
        if (!ivDecoded || !dataDecoded || ivDecoded.decoded.toBase64() != ivText ||
            dataDecoded.decoded.toBase64() != dataText)
            return false;
        // The outputs are set before the JSON check below, so they can hold values even when the
        // result is false. Callers verify the result before using them.
        iv = ivDecoded.decoded;
        data = dataDecoded.decoded;
        // A standard JSON reader sees the same two members.
        const QJsonObject object = QJsonDocument::fromJson(envelope).object();
        return object.keys().size() == 2 &&
               object.value(QStringLiteral("iv")).toString().toLatin1() == ivText &&
               object.value(QStringLiteral("data")).toString().toLatin1() == dataText;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        openssl = findTool(QStringLiteral("openssl"));
    }

    void keyDerivation_data()
    {
        QTest::addColumn<QString>("encryptionKey");
        QTest::addColumn<QByteArray>("expectedHex");
        // FIPS 180-2 test vectors.
        QTest::newRow("abc") << QStringLiteral("abc")
                             << QByteArray(
                                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("empty") << QString()
                               << QByteArray(
                                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
    void keyDerivation()
    {
        QFETCH(QString, encryptionKey);
        QFETCH(QByteArray, expectedHex);
        QCOMPARE(derivePayloadKey(encryptionKey).toHex(), expectedHex);
    }

    void keyDerivationUsesUtf8Bytes()
    {
        // Qt's own SHA-256 as the independent reference, over the UTF-8 bytes.
        const QString key = QStringLiteral(u"Y2xpZW50LcOpw6AtMQ==\u00e9\U0001F600");
        // The accented letter and the emoji make the encoding matter: they are c3 a9 and f0 9f 98
        // 80 in UTF-8, so hashing Latin-1 or UTF-16 bytes would give another digest. The key text
        // is hashed as it stands, without Base64 decoding.
        const QByteArray expected = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
        QCOMPARE(derivePayloadKey(key), expected);
        QCOMPARE(derivePayloadKey(key).size(), 32);
    }

    void randomIvsDiffer()
    {
        const QByteArray first = randomIv();
        const QByteArray second = randomIv();
        QCOMPARE(first.size(), 16);
        QCOMPARE(second.size(), 16);
        QVERIFY(first != second);
    }

    void envelopeForm()
    {
        const QByteArray envelope = encryptToEnvelope("hello", sequenceBytes(32), sequenceBytes(16));
        // Base64 of bytes 0..15 worked out by hand: 000102 -> AAEC, 030405 -> AwQF, ... 0f -> Dw==.
        QVERIFY2(envelope.startsWith("{\"iv\":\"AAECAwQFBgcICQoLDA0ODw==\",\"data\":\""),
                 envelope.constData());
        QVERIFY(envelope.endsWith("\"}"));
        QVERIFY(!envelope.contains(' ') && !envelope.contains('\n'));
        QByteArray iv;
        QByteArray data;
        QVERIFY2(parseEnvelope(envelope, iv, data), envelope.constData());
        QCOMPARE(iv, sequenceBytes(16));
        // Five bytes of "hello" and 11 of padding fill one block.
        QCOMPARE(data.size(), 16);
    }

    void paddedLengths_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<int>("cipherSize");
        // The expected size is (plainSize / 16 + 1) * 16. The edges are the multiples of 16, where
        // a full block of padding is added: 47 gives 48, but 48 gives 64.
        QTest::newRow("0") << 0 << 16;
        QTest::newRow("1") << 1 << 16;
        QTest::newRow("15") << 15 << 16;
        QTest::newRow("16") << 16 << 32;
        QTest::newRow("32") << 32 << 48;
        QTest::newRow("33") << 33 << 48;
        QTest::newRow("47") << 47 << 48;
        QTest::newRow("48") << 48 << 64;
    }
    void paddedLengths()
    {
        QFETCH(int, plainSize);
        QFETCH(int, cipherSize);
        QByteArray iv;
        QByteArray data;
        QVERIFY(parseEnvelope(encryptToEnvelope(QByteArray(plainSize, 'a'), sequenceBytes(32), randomIv()),
                              iv, data));
        QCOMPARE(data.size(), cipherSize);
    }

    void decryptsWithOpenSslCli_data()
    {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::newRow("non-ASCII")
            << QStringLiteral(u"{\"name\": \"Caf\u00e9 \u2014 na\u00efve \U0001F600\"}").toUtf8();
        QTest::newRow("one block exactly") << QByteArray(16, 'z');
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("many blocks") << utf8Text(1000);
    }
    void decryptsWithOpenSslCli()
    {
        if (openssl.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("openssl not found (scripts/install-deps installs it)");
        QFETCH(QByteArray, plaintext);
        const QByteArray key = derivePayloadKey(QStringLiteral("Y2xpZW50LTE="));
        const QByteArray iv = randomIv();
        QByteArray envelopeIv;
        QByteArray data;
        QVERIFY(parseEnvelope(encryptToEnvelope(plaintext, key, iv), envelopeIv, data));
        QCOMPARE(envelopeIv, iv);
        const QByteArray decrypted = decryptWithCli(data, key, iv);
        // A failed comparison leaves the test here, so the next check can rely on at least one
        // full block being present when it reads the last byte.
        QCOMPARE(decrypted, pkcs7(plaintext));
        // The reader's rule: the last byte says how many bytes to drop.
        QCOMPARE(decrypted.left(decrypted.size() - int(uchar(decrypted.back()))), plaintext);
    }

    // The counter is one 128-bit big-endian number: carries run through all 16 bytes. The keystream
    // is rebuilt from AES-256-ECB over the counter blocks written out by hand.
    void counterCarries_data()
    {
        QTest::addColumn<QByteArray>("ivHex");
        QTest::addColumn<QByteArrayList>("countersHex");
        // A counter of only 32 bits would restart at zero in the third block without raising the
        // upper 96 bits. The next row does the same for a 64-bit counter, already at the second
        // block.
        QTest::newRow("carry across 32 bits")
            << QByteArray("000000000000000000000000fffffffe")
            << QByteArrayList{"000000000000000000000000fffffffe", "000000000000000000000000ffffffff",
                              "00000000000000000000000100000000", "00000000000000000000000100000001"};
        QTest::newRow("carry across 64 bits")
            << QByteArray("0000000000000000ffffffffffffffff")
            << QByteArrayList{"0000000000000000ffffffffffffffff", "00000000000000010000000000000000",
                              "00000000000000010000000000000001", "00000000000000010000000000000002"};
        QTest::newRow("wrap of all 128 bits")
            << QByteArray("ffffffffffffffffffffffffffffffff")
            << QByteArrayList{"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000",
                              "00000000000000000000000000000001", "00000000000000000000000000000002"};
        // Here ...aeff becomes ...af00: the carry moves from the last byte into its neighbour and
        // leaves the upper 14 bytes alone.
        QTest::newRow("carry inside one byte")
            << QByteArray("a0a1a2a3a4a5a6a7a8a9aaabacadaefe")
            << QByteArrayList{"a0a1a2a3a4a5a6a7a8a9aaabacadaefe", "a0a1a2a3a4a5a6a7a8a9aaabacadaeff",
                              "a0a1a2a3a4a5a6a7a8a9aaabacadaf00", "a0a1a2a3a4a5a6a7a8a9aaabacadaf01"};
    }
    void counterCarries()
    {
        if (openssl.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("openssl not found (scripts/install-deps installs it)");
        QFETCH(QByteArray, ivHex);
        QFETCH(QByteArrayList, countersHex);
        const QByteArray key = sequenceBytes(32);
        const QByteArray plaintext = utf8Text(50); // 50 bytes + 14 pad bytes: four blocks
        QByteArray iv;
        QByteArray data;
        QVERIFY(parseEnvelope(encryptToEnvelope(plaintext, key, QByteArray::fromHex(ivHex)), iv, data));
        QCOMPARE(data.size(), 64);

        // ECB encrypts each counter block on its own, which is exactly how counter mode makes its
        // keystream. Without -nopad the tool would add a fifth block and the size check below
        // would fail.
        const ToolRun ecb =
            runTool(openssl,
                    {QStringLiteral("enc"), QStringLiteral("-aes-256-ecb"), QStringLiteral("-nopad"),
                     QStringLiteral("-K"), QString::fromLatin1(key.toHex())},
                    QByteArray::fromHex(countersHex.join()));
        QCOMPARE(ecb.exitCode, 0);
        const QByteArray keystream = ecb.out;
        QCOMPARE(keystream.size(), 64);
        const QByteArray padded = pkcs7(plaintext);
        // Counter mode is an XOR of padded text and keystream. The loop bound is good for both
        // arrays: the keystream size was just checked, and 50 bytes pad to 64.
        QByteArray expected(64, '\0');
        for (int i = 0; i < 64; ++i)
            expected[i] = char(padded[i] ^ keystream[i]);
        QCOMPARE(data.toHex(), expected.toHex());
    }

    // Sizes around the internal chunk of 196,608 bytes, handed over in pieces of several sizes,
    // so that every way a piece can meet a chunk boundary is exercised.
    void streamedEnvelope_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        // The first piece size exceeds every total, so the text arrives in one call. 196608 fills
        // a chunk in one piece and 65536 in three, while 4093 does not divide it: after 48 pieces
        // 144 bytes are still free, so the next piece straddles the boundary.
        for (const int piece : {1 << 20, 196608, 65536, 4093}) {
            QTest::addRow("small, pieces of %d", piece) << 33 << piece;
            QTest::addRow("one chunk exactly, pieces of %d", piece) << 196608 << piece;
            QTest::addRow("one chunk and a byte, pieces of %d", piece) << 196609 << piece;
            QTest::addRow("two chunks and a bit, pieces of %d", piece) << 393221 << piece;
        }
        // With size 0 the loop makes no append() call, so finish() alone has to yield a valid
        // envelope with one block of padding.
        QTest::newRow("nothing") << 0 << 1;
    }
    void streamedEnvelope()
    {
        if (openssl.isEmpty())
            KORVANE_SKIP_WITHOUT_TOOL("openssl not found (scripts/install-deps installs it)");
        QFETCH(int, size);
        QFETCH(int, piece);
        const QByteArray plaintext = utf8Text(size);
        const QByteArray key = derivePayloadKey(QStringLiteral("Y2xpZW50LTE="));
        const QByteArray iv = randomIv();
        QByteArray envelope;
        int handedOn = 0;
        {
            // The callback copies the text at once and counts its calls for the last check. The
            // writer is never told the total size, so the padding can only be settled in finish(),
            // which must come after the last append().
            EnvelopeWriter writer(key, iv, [&](const char *text, std::size_t length) {
                envelope.append(text, qsizetype(length));
                ++handedOn;
            });
            for (qsizetype at = 0; at < plaintext.size(); at += piece)
                writer.append(plaintext.constData() + at,
                              std::size_t(std::min<qsizetype>(piece, plaintext.size() - at)));
            writer.finish();
        }
        QByteArray envelopeIv;
        QByteArray data;
        QVERIFY(parseEnvelope(envelope, envelopeIv, data));
        QCOMPARE(envelopeIv, iv);
        // 196608 is a multiple of 16, so "one chunk exactly" still grows by a whole block, to
        // 196624 bytes.
        QCOMPARE(data.size(), (size / 16 + 1) * 16);
        QVERIFY(decryptWithCli(data, key, iv) == pkcs7(plaintext));
        // Streamed and built in memory, the envelope is the same.
        QVERIFY(envelope == encryptToEnvelope(plaintext, key, iv));
        // The text is handed on as it is produced, not gathered to the end.
        QVERIFY(handedOn >= 2 + size / 196608);
    }

    void badKeyOrIvIsRefused()
    {
        const auto ignore = [](const char *, std::size_t) {};
        // Neither append() nor finish() is called, so a wrong key length has to be reported
        // without them. The second case uses a valid 32-byte key, leaving the IV as the only thing
        // to refuse.
        QCOMPARE(errorText([&] { EnvelopeWriter(sequenceBytes(31), sequenceBytes(16), ignore); }),
                 QStringLiteral("Invalid key length: 31 bytes"));
        QCOMPARE(errorText([&] { encryptToEnvelope("x", sequenceBytes(32), sequenceBytes(8)); }),
                 QStringLiteral("Invalid IV length: 8 bytes"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output is included after it,
// where the full class definition is visible.
KORVANE_TEST_MAIN(TestPayloadCipher)
#include "tst_payload_cipher.moc"
