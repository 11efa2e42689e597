/*
 * Checks how a reply's status line and headers are read when they arrive one line at a time, and
 * which header values pass as a count. lines() cuts each raw head at its newlines, feeds the
 * pieces in order to one AnswerHead and compares what that holds at the end, finished or not.
 * counts() goes through the free function headerCount() and needs no AnswerHead. The rows share no
 * state.
 */
#include "cloud/answer_head.h"
#include "support/test_environment.h"

#include <QTest>

class TestAnswerHead : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("head"); // lines as the network gives them
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("headers"); // "name=value;" each

        QTest::newRow("answer") << QByteArray("HTTP/1.1 204 No Content\r\nUpload-Offset: 6291456\r\n"
                                              "Tus-Resumable:1.0.0\r\n\r\n")
                                << true << 204 << QByteArray("No Content")
                                << QByteArray("Upload-Offset=6291456;Tus-Resumable=1.0.0;");
        QTest::newRow("no reason phrase")
            << QByteArray("HTTP/1.1 200\r\n\r\n") << true << 200 << QByteArray() << QByteArray();
        // The blank line after 100 ends only the interim answer. The 413 head replaces its status,
        // reason and headers, so X-Early must not turn up in the result.
        QTest::newRow("interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 413 Payload Too Large\r\n"
                          "Connection: close\r\n\r\n")
            << true << 413 << QByteArray("Payload Too Large") << QByteArray("Connection=close;");
        QTest::newRow("interim answer only") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << false << 100
                                             << QByteArray("Continue") << QByteArray();
        QTest::newRow("headers not ended") << QByteArray("HTTP/1.1 200 OK\r\nX-Slow: 1\r\n") << false << 200
                                           << QByteArray("OK") << QByteArray("X-Slow=1;");
        QTest::newRow("value folded onto the next line")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Long: first\r\n\t second\r\n\r\n") << true << 200
            << QByteArray("OK") << QByteArray("X-Long=first second;");
        // A refused status reads as 0 and keeps the head incomplete although its blank line has
        // come. The next row does have three digits, but 082 is below 100, the lowest HTTP status.
        QTest::newRow("status not three digits")
            << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << false << 0 << QByteArray("OK") << QByteArray();
        QTest::newRow("status out of range") << QByteArray("HTTP/1.1 082 No Content\r\n\r\n") << false << 0
                                             << QByteArray("No Content") << QByteArray();
        // Bad lines are dropped one by one without spoiling the head; a bare carriage return
        // inside a value makes the line bad.
        QTest::newRow("lines that are no headers")
            << QByteArray("HTTP/1.1 200 OK\r\nno colon\r\n: no name\r\nX-Cut: a\rb\r\nX-Kept: c\r\n\r\n")
            << true << 200 << QByteArray("OK") << QByteArray("X-Kept=c;");
    }

    void lines()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, complete);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, headers);
        AnswerHead answer;
        qsizetype start = 0;
        while (start < head.size()) {
            // Each piece keeps its newline. A tail without one would run to the end of the buffer,
            // so start moves forward on every pass.
            qsizetype end = head.indexOf('\n', start);
            end = end < 0 ? head.size() : end + 1;
            answer.feed(QByteArrayView(head).sliced(start, end - start));
            start = end;
        }
        QCOMPARE(answer.complete(), complete);
        QCOMPARE(answer.status(), status);
        QCOMPARE(answer.reason(), reason);
        QByteArray seen;
        // Joined into one string, the headers are compared by number, order, spelling and value at
        // once.
        for (const auto &[name, value] : answer.headers())
            seen += name + '=' + value + ';';
        QCOMPARE(seen, headers);
    }

    void counts_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("count"); // -1: none
        QTest::newRow("digits") << QByteArray("6291456") << qint64(6291456);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
        QTest::newRow("sign") << QByteArray("-5") << qint64(-1);
        QTest::newRow("plus") << QByteArray("+5") << qint64(-1);
        QTest::newRow("space") << QByteArray("5 ") << qint64(-1);
        QTest::newRow("fraction") << QByteArray("5.0") << qint64(-1);
        // Nineteen nines are all digits but exceed the qint64 maximum of 9223372036854775807, so
        // the value must be refused, not wrapped or capped.
        QTest::newRow("too long to be a size") << QByteArray("9999999999999999999") << qint64(-1);
    }

    void counts()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, count);
        QCOMPARE(headerCount(value).value_or(-1), count);
    }
};

KORVANE_TEST_MAIN(TestAnswerHead)
#include "tst_answer_head.moc"
