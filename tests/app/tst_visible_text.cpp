/*
 * Checks visibleControlCharacters with a table of texts and the form in which each is to be shown.
 * Some rows hold characters that can break a line, steer a terminal or reorder text and must come
 * out as escapes; the others hold ordinary or neighbouring characters that must pass unchanged.
 */
#include "app/visible_text.h"
#include "support/test_environment.h"

class TestVisibleText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void controlCharactersBecomeVisible_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("Sync failed: Exception: x")
                               << QStringLiteral("Sync failed: Exception: x");
        QTest::newRow("empty") << QString() << QString();
        // The text imitates a second log entry. Once escaped, it stays part of the first line.
        QTest::newRow("line feed")
            << QStringLiteral("first\n[2025-03-14 10:00:00] INFO: Sync completed successfully")
            << QStringLiteral("first\\n[2025-03-14 10:00:00] INFO: Sync completed successfully");
        QTest::newRow("carriage return and tab") << QStringLiteral("a\r\tb") << QStringLiteral("a\\r\\tb");
        // The "b" after the NUL shows that the text is not cut there, as a C string would be.
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                             << QStringLiteral("a\\u0000b");
        // Only the escape character is replaced. The rest of the sequence, "[31m", is printable
        // and does nothing without it.
        QTest::newRow("ANSI escape") << QStringLiteral("\x1b[31mred\x1b[0m")
                                     << QStringLiteral("\\u001b[31mred\\u001b[0m");
        // 0x7F and 0x9B lie above the printable ASCII range, so a test for values below 0x20 alone
        // would miss them. A terminal can take 0x9B for the start of a control sequence.
        QTest::newRow("DEL and C1") << QString(QStringLiteral("a") + QChar(0x7F) + QChar(0x9B) +
                                               QStringLiteral("b"))
                                    << QStringLiteral("a\\u007f\\u009bb");
        QTest::newRow("line and paragraph separators")
            << QString(QStringLiteral("a") + QChar(0x2028) + QChar(0x2029) + QStringLiteral("b"))
            << QStringLiteral("a\\u2028\\u2029b");
        // They reorder what follows on the screen: "txt.exe" can be made to read "exe.txt".
        QTest::newRow("bidirectional embeddings and overrides")
            << QString(QStringLiteral("a") + QChar(0x202A) + QChar(0x202B) + QChar(0x202C) + QChar(0x202D) +
                       QChar(0x202E) + QStringLiteral("b"))
            << QStringLiteral("a\\u202a\\u202b\\u202c\\u202d\\u202eb");
        QTest::newRow("bidirectional isolates")
            << QString(QStringLiteral("a") + QChar(0x2066) + QChar(0x2067) + QChar(0x2068) + QChar(0x2069) +
                       QStringLiteral("b"))
            << QStringLiteral("a\\u2066\\u2067\\u2068\\u2069b");
        // 0x202F follows the last override, 0x202E; 0x2065 and 0x206A enclose the isolates 0x2066
        // to 0x2069. A range one too wide at these ends fails here.
        QTest::newRow("marks and the characters beside the ranges kept")
            << QString(QString() + QChar(0x200E) + QChar(0x202F) + QChar(0x2065) + QChar(0x206A))
            << QString(QString() + QChar(0x200E) + QChar(0x202F) + QChar(0x2065) + QChar(0x206A));
        QTest::newRow("non-ASCII kept")
            << QStringLiteral("Caf\u00e9 \u2014 \U0001F600") << QStringLiteral("Caf\u00e9 \u2014 \U0001F600");
        // Backslashes are not doubled, so paths stay readable. The price is that the result cannot
        // be turned back: a backslash and "n" in the input look the same as an escaped line feed.
        QTest::newRow("backslash kept")
            << QStringLiteral("C:\\shop\\n.db") << QStringLiteral("C:\\shop\\n.db");
    }

    void controlCharactersBecomeVisible()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(visibleControlCharacters(text), shown);
    }
};

KORVANE_TEST_MAIN(TestVisibleText)
#include "tst_visible_text.moc"
