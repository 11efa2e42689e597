/*
 * Checks maskClientId with a table of texts and their expected masked forms, each row run through
 * one comparison. The rows cover names in plain text and in addresses, an identifier inside an
 * encoded upload id, and texts that must come back unchanged.
 */
#include "app/client_id_mask.h"
#include "support/test_environment.h"

class TestClientIdMask : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void objectNamesKeepFourCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("nothing to mask") << QStringLiteral("Cannot connect to cloud storage")
                                         << QStringLiteral("Cannot connect to cloud storage");
        // Of "boutique-lyon-2024" the first four characters, "bout", stay and one ellipsis
        // replaces the rest, so the length is not shown either.
        QTest::newRow("an object name") << QStringLiteral("object korvane_data_boutique-lyon-2024 refused")
                                        << QStringLiteral("object korvane_data_bout\u2026 refused");
        // The dot and the underscore belong to the identifier "shop.9_x", while the question mark
        // ends it: the query must survive.
        QTest::newRow("in a URL")
            << QStringLiteral(
                   "PUT http://127.0.0.1:54321/storage/v1/object/Korvane/korvane_data_shop.9_x?a=1 (HTTP "
                   "500)")
            << QStringLiteral(
                   "PUT http://127.0.0.1:54321/storage/v1/object/Korvane/korvane_data_shop\u2026?a=1 (HTTP "
                   "500)");
        // Fails if the replacement stops after the first match.
        QTest::newRow("twice") << QStringLiteral("korvane_data_abcdef and korvane_data_ghijkl")
                               << QStringLiteral("korvane_data_abcd\u2026 and korvane_data_ghij\u2026");
        // Four characters shown out of four would be the whole identifier, so here none is shown.
        QTest::newRow("an identifier of four characters")
            << QStringLiteral("korvane_data_abcd refused") << QStringLiteral("korvane_data_\u2026 refused");
        // base64url of "Korvane/korvane_data_boutique-lyon-2024/8c1f4e1a-2b3c-4d5e-9f60-7a8b9c0d1e2f".
        QTest::newRow("a resumable upload's id")
            << QStringLiteral(
                   "PATCH /upload/resumable/"
                   "S29ydmFuZS9rb3J2YW5lX2RhdGFfYm91dGlxdWUtbHlvbi0yMDI0LzhjMWY0ZTFhLTJiM2MtNGQ1ZS05ZjYwLT"
                   "dhOGI5YzBkMWUyZg== failed")
            << QStringLiteral("PATCH /upload/resumable/[upload of "
                              "Korvane/korvane_data_bout\u2026/8c1f4e1a-2b3c-4d5e-9f60-7a8b9c0d1e2f] failed");
        // Length alone must not trigger the decoding branch: a token that does not hold an object
        // name is kept as it is.
        QTest::newRow("another long token")
            << QStringLiteral("key eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9 kept")
            << QStringLiteral("key eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9 kept");
    }

    void objectNamesKeepFourCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(maskClientId(text), masked);
    }
};

KORVANE_TEST_MAIN(TestClientIdMask)
#include "tst_client_id_mask.moc"
