/*
 * Checks that an UploadBody hands out a head, a range of a file and a tail as one stream that can
 * be read once, and that a missing, short or shrinking file ends in an error. One random archive
 * is written before the first test and its bytes are kept in memory, so what readAll() collects
 * can be compared with them. The tests share that archive and must leave it unchanged, which is
 * why the one that truncates a file works on a copy.
 */
#include "app/korvane_error.h"
#include "cloud/upload_body.h"
#include "support/test_environment.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class TestUploadBody : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    QString path;
    QByteArray content;

    // Reads the body as the HTTP client does, in pieces of the given size, until it reports the end.
    static QByteArray readAll(UploadBody &body, qint64 piece)
    {
        QByteArray all;
        QByteArray buffer(piece, Qt::Uninitialized);
        while (true) {
            const qint64 got = body.read(buffer.data(), piece);
            // Both the end (0) and a failure (-1) stop the loop, so the bytes returned do not tell
            // a whole body from a broken one; failure() does.
            if (got <= 0)
                break;
            // A read may give fewer bytes than asked for, and the rest of the buffer is
            // uninitialized, so only the first `got` bytes count.
            all += buffer.left(got);
        }
        return all;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        path = folder.filePath(QStringLiteral("archive.zip"));
        QList<quint32> words(50'000);
        // Random bytes make a piece that is skipped, repeated or out of place show up in the
        // comparison; zeros or a short pattern could hide it.
        QRandomGenerator::global()->fillRange(words.data(), words.size());
        content = QByteArray(reinterpret_cast<const char *>(words.constData()), words.size() * 4);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when `file` goes out of scope here, before a test opens
        // it by path.
        QCOMPARE(file.write(content), content.size());
    }

    void bytesComeInOrder_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<qint64>("piece");

        QTest::newRow("whole file, form around it, large reads")
            << QByteArrayLiteral("--b\r\nhead\r\n\r\n") << qint64(0) << qint64(200'000)
            << QByteArrayLiteral("\r\n--b--\r\n") << qint64(16 * 1024);
        // Ten is no multiple of three: after three full reads one byte of the head is left, so the
        // step from head to file falls inside a piece.
        QTest::newRow("reads smaller than the head")
            << QByteArrayLiteral("0123456789") << qint64(0) << qint64(200'000) << QByteArrayLiteral("tail")
            << qint64(3);
        // The range covers bytes 65,537 to 135,537, and neither its start nor its length is a
        // multiple of the piece.
        QTest::newRow("a range from the middle")
            << QByteArray() << qint64(65'537) << qint64(70'001) << QByteArray() << qint64(4096);
        QTest::newRow("the last bytes")
            << QByteArray() << qint64(199'990) << qint64(10) << QByteArray() << qint64(4096);
        // With no file bytes between them, head and tail make 8 bytes, one more than a piece
        // holds.
        QTest::newRow("empty range, only the envelope")
            << QByteArrayLiteral("head") << qint64(500) << qint64(0) << QByteArrayLiteral("tail")
            << qint64(7);
    }

    void bytesComeInOrder()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(QByteArray, tail);
        QFETCH(qint64, piece);

        const auto body = UploadBody::open(head, path, offset, length, tail);
        // In the first row this is 13 + 200,000 + 9 = 200,022 bytes.
        QCOMPARE(body->size(), head.size() + length + tail.size());
        QCOMPARE(body->remaining(), body->size());
        QCOMPARE(readAll(*body, piece), head + content.mid(offset, length) + tail);
        QCOMPARE(body->remaining(), 0);
        QVERIFY(body->failure().isEmpty());
        // Read once: no way back to the start.
        QCOMPARE(readAll(*body, piece), QByteArray());
    }

    void envelopeWithoutFile()
    {
        // A request that carries no file, such as the creation of a resumable upload.
        const auto body = UploadBody::open(HttpBody{});
        QCOMPARE(body->size(), 0);
        char byte = 0;
        QCOMPARE(body->read(&byte, 1), 0);
    }

    void missingOrShortFileIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("failure");
        QTest::newRow("missing") << QStringLiteral("missing.zip") << qint64(0) << qint64(1)
                                 << QStringLiteral("FileSystemException: Cannot open file, path = '");
        // The file has 200,000 bytes, so a range of two from 199,999 needs one byte too many.
        QTest::newRow("range past the end")
            << QStringLiteral("archive.zip") << qint64(199'999) << qint64(2)
            << QStringLiteral("FileSystemException: Cannot read file, path = '");
    }

    void missingOrShortFileIsRefusedAtOnce()
    {
        QFETCH(QString, file);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(QString, failure);
        // Stays empty if open() throws nothing, which then fails the check below.
        QString text;
        try {
            UploadBody::open({}, folder.filePath(file), offset, length, {});
        } catch (const KorvaneError &error) {
            text = error.text();
        }
        // Only the start is compared, up to the quote that closes the path, since the system's own
        // error text may follow.
        QVERIFY2(text.startsWith(failure + folder.filePath(file) + QLatin1Char('\'')), qPrintable(text));
    }

    void fileThatShrinksFailsTheRead()
    {
        const QString shrinking = folder.filePath(QStringLiteral("shrinking.zip"));
        QVERIFY(QFile::copy(path, shrinking));
        const auto body = UploadBody::open(QByteArrayLiteral("head"), shrinking, 0, content.size(), {});
        // The cut comes after open() has accepted the full length, so only the reads can notice
        // it.
        QVERIFY(QFile::resize(shrinking, 1000));
        const QByteArray got = readAll(*body, 4096);
        // At most the 4 bytes of the head and the 1000 left in the file, 1004 in all; fewer is
        // accepted too.
        QVERIFY(got.size() < 1000 + 4 + 1);
        // The failure is final: later reads fail too, and never pass for the end of the body.
        QByteArray buffer(4096, Qt::Uninitialized);
        QCOMPARE(body->read(buffer.data(), buffer.size()), -1);
        QVERIFY2(
            body->failure().startsWith(QStringLiteral("FileSystemException: Cannot read file, path = '") +
                                       shrinking + QStringLiteral("' (OS Error: the file ended early)")),
            qPrintable(body->failure()));
    }

    void multipartEnvelopeAroundTheFile()
    {
        const MultipartEnvelope envelope = multipartEnvelope(QStringLiteral("/tmp/a\"b.zip"), "BOUND");
        QCOMPARE(envelope.contentType, QByteArrayLiteral("multipart/form-data; boundary=BOUND"));
        // The quote in the name is escaped, or it would end the filename early. The head closes
        // with a blank line, so the file's bytes follow it directly, and the line break before the
        // closing boundary belongs to the tail.
        QCOMPARE(envelope.head,
                 QByteArrayLiteral("--BOUND\r\n"
                                   "Content-Disposition: form-data; name=\"cacheControl\"\r\n\r\n"
                                   "3600\r\n"
                                   "--BOUND\r\n"
                                   "Content-Disposition: form-data; name=\"\"; "
                                   "filename=\"/tmp/a\\\"b.zip\"\r\n"
                                   "Content-Type: application/zip\r\n\r\n"));
        QCOMPARE(envelope.tail, QByteArrayLiteral("\r\n--BOUND--\r\n"));
        QVERIFY(randomBoundary() != randomBoundary());
        QCOMPARE(randomBoundary().size(), qsizetype(8 + 32));
    }
};

KORVANE_TEST_MAIN(TestUploadBody)
#include "tst_upload_body.moc"
