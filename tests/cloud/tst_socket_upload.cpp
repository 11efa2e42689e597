/*
 * Feeds raw HTTP answers to HttpAnswerReader and checks how it recognises where an answer ends.
 * Bytes go in through feed(), which reports NeedMore, Complete or Malformed; closed() tells the
 * reader that the connection has ended, which completes an answer without a stated length and
 * breaks one that is cut short. Status, headers and body are read once the state is Complete, and
 * problem() once it is Malformed.
 */
#include "cloud/socket_upload.h"
#include "support/test_environment.h"

#include <QTest>

using State = HttpAnswerReader::State;

class TestSocketUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersAreRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closed"); // the connection ends after the bytes
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("offset"); // the Upload-Offset header
        QTest::addColumn<QByteArray>("body");

        // A 204 has no body, so the answer is complete at the blank line without a length or a
        // close. The header name is in lower case here and is looked up as "Upload-Offset", so
        // names must match regardless of case.
        QTest::newRow("no content") << QByteArrayLiteral("HTTP/1.1 204 No Content\r\nTus-Resumable: 1.0.0\r\n"
                                                         "upload-offset: 6291456\r\n\r\n")
                                    << false << 204 << QByteArrayLiteral("6291456") << QByteArray();
        QTest::newRow("stated length")
            << QByteArrayLiteral("HTTP/1.1 409 Conflict\r\nContent-Length: 23\r\n\r\n"
                                 "Upload-Offset conflict\n")
            << false << 409 << QByteArray() << QByteArrayLiteral("Upload-Offset conflict\n");
        // The chunks of 5 and 7 bytes join to the 12 bytes of "hello, world"; the ";x=y" extension
        // and the trailer must not leak into the body, and the answer ends only after the
        // trailer's blank line.
        QTest::newRow("chunked, with an extension and a trailer")
            << QByteArrayLiteral("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "5;x=y\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << false << 500 << QByteArray() << QByteArrayLiteral("hello, world");
        // Neither a length nor chunks: only the end of the connection marks the end of the body.
        QTest::newRow("up to the end of the connection")
            << QByteArrayLiteral("HTTP/1.0 413 Payload Too Large\r\n\r\nMaximum size exceeded\n") << true
            << 413 << QByteArray() << QByteArrayLiteral("Maximum size exceeded\n");
        // A 1xx answer is not the final one, so the reader must drop it and report the status and
        // headers of the 204.
        QTest::newRow("interim answer first")
            << QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"
                                 "HTTP/1.1 204 No Content\r\nUpload-Offset: 7\r\n\r\n")
            << false << 204 << QByteArrayLiteral("7") << QByteArray();
    }

    void answersAreRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closed);
        QFETCH(int, status);
        QFETCH(QByteArray, offset);
        QFETCH(QByteArray, body);

        // Whole, and one byte at a time: the pieces a network gives do not matter.
        for (const qsizetype piece : {bytes.size(), qsizetype(1)}) {
            HttpAnswerReader reader;
            State state = State::NeedMore;
            for (qsizetype at = 0; at < bytes.size(); at += piece) {
                // Checked before each piece, so an answer that counts as complete before its last
                // byte fails here.
                QCOMPARE(state, State::NeedMore);
                state = reader.feed(bytes.mid(at, piece));
            }
            if (closed) {
                QCOMPARE(state, State::NeedMore);
                state = reader.closed();
            }
            QCOMPARE(state, State::Complete);
            QCOMPARE(reader.status(), status);
            QCOMPARE(reader.header("Upload-Offset"), offset);
            QCOMPARE(reader.body(), body);
        }
    }

    void brokenAnswersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closed");
        QTest::newRow("not HTTP") << QByteArrayLiteral("SSH-2.0-OpenSSH\r\n\r\n") << false;
        QTest::newRow("no status") << QByteArrayLiteral("HTTP/1.1 OK\r\n\r\n") << false;
        QTest::newRow("header without a name")
            << QByteArrayLiteral("HTTP/1.1 200 OK\r\n: x\r\n\r\n") << false;
        QTest::newRow("bad length") << QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n")
                                    << false;
        QTest::newRow("bad chunk") << QByteArrayLiteral(
                                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                   << false;
        QTest::newRow("body cut short")
            << QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true;
        QTest::newRow("nothing at all") << QByteArray() << true;
        // No body byte is sent and the connection stays open, so the stated length alone must be
        // enough for the refusal.
        QTest::newRow("body too long")
            << QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n") << false;
        // The header never ends, so the reader has to give up by size and not wait for a blank
        // line.
        QTest::newRow("headers too long")
            << QByteArrayLiteral("HTTP/1.1 200 OK\r\nX: ") + QByteArray(70'000, 'x') << false;
    }

    void brokenAnswersAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closed);
        HttpAnswerReader reader;
        State state = reader.feed(bytes);
        if (closed)
            state = reader.closed();
        QCOMPARE(state, State::Malformed);
        QVERIFY(!reader.problem().isEmpty());
        // Nothing after a malformed answer changes it.
        QCOMPARE(reader.feed(QByteArrayLiteral("HTTP/1.1 204 No Content\r\n\r\n")), State::Malformed);
    }
};

KORVANE_TEST_MAIN(TestSocketUpload)
#include "tst_socket_upload.moc"
