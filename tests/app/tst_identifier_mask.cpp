/*
 * Checks that client identifiers are shortened wherever they turn up: after the korvane_data_
 * prefix, inside base64 and base64url tokens, and standing alone. The two tables feed the
 * comparing slots below them, and each text row is masked twice to show that a second pass changes
 * nothing. The rows together fix one rule: half of the identifier's characters are shown, rounded
 * down, and at most four.
 */
#include "app/identifier_mask.h"
#include "support/test_environment.h"

// Encoded forms worked out with Python's base64 module, not with the code under test.
namespace {

// 26 characters, so half would be 13 and the limit of four applies: p7h3 is what stays readable.
const QString kId = QStringLiteral("p7h3k2m9q4x8w5r6t1z0y3v2ab");
// base64url("Korvane/korvane_data_" + kId + "/0b6f1a52-3c1e-4d7a-9f00-5a1b2c3d4e5f"), unpadded.
const QString kUploadId =
    QStringLiteral("S29ydmFuZS9rb3J2YW5lX2RhdGFfcDdoM2sybTlxNHg4dzVyNnQxejB5M3YyYWIvMGI2ZjFhNTItM2"
                   "MxZS00ZDdhLTlmMDAtNWExYjJjM2Q0ZTVm");
// base64url("Korvane/korvane_data_p7h3").
const QString kMaskedUploadId = QStringLiteral("S29ydmFuZS9rb3J2YW5lX2RhdGFfcDdoMw…");

} // namespace

class TestIdentifierMask : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void identifiersAreMasked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("no identifier")
            << QStringLiteral("Sync failed: Exception: No internet connection available")
            << QStringLiteral("Sync failed: Exception: No internet connection available");
        // The rest of the address stays, so a log line still tells which request failed.
        QTest::newRow("object address")
            << QStringLiteral(
                   "Connection closed, uri=http://127.0.0.1:5/storage/v1/object/Korvane/korvane_data_") +
                   kId
            << QStringLiteral(
                   "Connection closed, uri=http://127.0.0.1:5/storage/v1/object/Korvane/korvane_data_p7h3…");
        // Both names must be masked, not just the first. The space and the colon end an identifier
        // and are kept.
        QTest::newRow("name inside a sentence, twice")
            << QStringLiteral("korvane_data_") + kId + QStringLiteral(" and Korvane/korvane_data_") + kId +
                   QStringLiteral(": refused")
            << QStringLiteral("korvane_data_p7h3… and Korvane/korvane_data_p7h3…: refused");
        // The prefix is matched in either case, and the four visible characters keep the case they
        // came in.
        QTest::newRow("echoed in capitals")
            << QStringLiteral("KORVANE_DATA_") + kId.toUpper() << QStringLiteral("KORVANE_DATA_P7H3…");
        // Never the whole identifier: a short one shows at most half of itself.
        QTest::newRow("six characters")
            << QStringLiteral("korvane_data_shop-5 refused") << QStringLiteral("korvane_data_sho… refused");
        // Half of one character rounds down to none, so the ellipsis stands alone.
        QTest::newRow("one character")
            << QStringLiteral("korvane_data_a") << QStringLiteral("korvane_data_…");
        // No identifier character follows the prefix, so nothing is hidden and no ellipsis is
        // added.
        QTest::newRow("prefix alone")
            << QStringLiteral("korvane_data_ is the prefix") << QStringLiteral("korvane_data_ is the prefix");
        // The token is not simply cut: the shortened name is encoded anew. That is why the masked
        // form ends in cDdoMw where the full one runs on as cDdoM2sy.
        QTest::newRow("resumable upload address")
            << QStringLiteral(
                   "Upload interrupted, resuming: reset, uri=http://h/storage/v1/upload/resumable/") +
                   kUploadId
            << QStringLiteral(
                   "Upload interrupted, resuming: reset, uri=http://h/storage/v1/upload/resumable/") +
                   kMaskedUploadId;
        QTest::newRow("upload id in a body")
            << QStringLiteral("{\"message\":\"Upload not found: ") + kUploadId + QStringLiteral("\"}")
            << QStringLiteral("{\"message\":\"Upload not found: ") + kMaskedUploadId + QStringLiteral("\"}");
        // base64("korvane_data_" + kId + "x"), padded.
        QTest::newRow("padded name in a body")
            << QStringLiteral(
                   "{\"message\":\"a29ydmFuZV9kYXRhX3A3aDNrMm05cTR4OHc1cjZ0MXoweTN2MmFieA== gone\"}")
            << QStringLiteral("{\"message\":\"a29ydmFuZV9kYXRhX3A3aDM… gone\"}");
        QTest::newRow("object name in standard base64")
            << QStringLiteral("objectName a29ydmFuZV9kYXRhX3A3aDNrMm05cTR4OHc1cjZ0MXoweTN2MmFi")
            << QStringLiteral("objectName a29ydmFuZV9kYXRhX3A3aDM…");
        // The characters ahead of the name, plus sign included, are kept as they are, and the
        // comma ends the token.
        QTest::newRow("standard base64 with + in it")
            << QStringLiteral("metadata fn5+a29ydmFuZV9kYXRhX3A3aDNrMm05cTR4OHc1cjZ0MXoweTN2MmFi,x")
            << QStringLiteral("metadata fn5+a29ydmFuZV9kYXRhX3A3aDM…,x");
        // Being base64 is not enough: a token without the prefix inside is left whole, so etags
        // stay usable in a log.
        QTest::newRow("other base64 kept")
            << QStringLiteral("etag dGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcw") // "the quick brown fox jumps"
            << QStringLiteral("etag dGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcw");
        QTest::newRow("already masked") << QStringLiteral("korvane_data_p7h3… and ") + kMaskedUploadId
                                        << QStringLiteral("korvane_data_p7h3… and ") + kMaskedUploadId;
        // One ellipsis comes from the masking, the other was in the text. A trailing ellipsis is
        // therefore no proof that a name has been masked already.
        QTest::newRow("an ellipsis cannot shelter a whole identifier")
            << QStringLiteral("korvane_data_") + kId + QStringLiteral("…")
            << QStringLiteral("korvane_data_p7h3……");
    }

    void identifiersAreMasked()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(maskClientIdentifiers(text), masked);
        // Compared without regard to case, so that the row in capitals is covered too.
        QVERIFY(!maskClientIdentifiers(text).contains(kId, Qt::CaseInsensitive));
        // Masking what is masked changes nothing.
        QCOMPARE(maskClientIdentifiers(masked), masked);
    }

    // What the sinks write: masked, and one line without steering characters.
    void writtenTextMasksAndEscapes()
    {
        // The line break and the right-to-left override must come out as visible escapes, and the
        // name right behind the override must still be found and masked.
        const QString text = QStringLiteral("refused\n\u202Ekorvane_data_") + kId;
        QCOMPARE(writtenText(text), QStringLiteral("refused\\n\\u202ekorvane_data_p7h3…"));
    }

    // The identifier alone (the diagnostics' settings): the same first characters as in a name.
    void identifierAloneIsMasked_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("masked");
        QTest::newRow("made at first start") << kId << QStringLiteral("p7h3…");
        QTest::newRow("six characters") << QStringLiteral("shop-5") << QStringLiteral("sho…");
        QTest::newRow("one character") << QStringLiteral("a") << QStringLiteral("…");
        // The limit holds for long identifiers: half would be 64 characters, but four are shown.
        QTest::newRow("128 characters") << QString(128, QLatin1Char('z')) << QStringLiteral("zzzz…");
    }
    void identifierAloneIsMasked()
    {
        QFETCH(QString, id);
        QFETCH(QString, masked);
        QCOMPARE(maskedClientId(id), masked);
    }
};

KORVANE_TEST_MAIN(TestIdentifierMask)
#include "tst_identifier_mask.moc"
