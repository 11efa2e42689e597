// The storage emulator answers as the real Storage service does where the program relies on it:
// the resumable protocol, the refusal of anonymous listing, and a connection left hanging after
// a body the service refused without reading.

#include "emulator_process.h"
#include "support/await.h"
#include "support/test_environment.h"

#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Copy of an answer that outlives the QNetworkReply it came from. The status stays 0 when no HTTP
// response arrived.
struct Reply {
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case
};

} // namespace

class TestStorageEmulator : public QObject {
    Q_OBJECT

    std::unique_ptr<EmulatorProcess> emulator;
    // Declared after the emulator and so destroyed before it, while the process object still
    // exists.
    QNetworkAccessManager network;

    // Takes its arguments by value because a coroutine suspended at co_await may outlive
    // references to the caller's data. An HTTP error such as 409 is not thrown; it comes back in
    // the status.
    QCoro::Task<Reply> exchange(QByteArray method, QUrl url, QMap<QByteArray, QByteArray> headers,
                                QByteArray body)
    {
        QNetworkRequest request(url);
        request.setRawHeader("apikey", emulator->anonKey().toUtf8());
        request.setRawHeader("Authorization", "Bearer " + emulator->anonKey().toUtf8());
        for (auto it = headers.begin(); it != headers.end(); ++it)
            request.setRawHeader(it.key(), it.value());
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        std::unique_ptr<QNetworkReply> reply(
            method == "HEAD" ? network.head(request) : network.sendCustomRequest(request, method, body));
        co_await reply.get();
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        // Header names are case-insensitive in HTTP, so they are lowered here and the tests look
        // them up in lower case.
        for (const auto &[name, value] : reply->rawHeaderPairs())
            result.headers.insert(name.toLower(), value);
        co_return result;
    }

    // Waits for the answer, with a limit of 20 seconds. A path is put after the emulator's
    // address; an absolute URL, as the Location header of a created upload gives it, is used
    // unchanged.
    Reply send(const QByteArray &method, const QString &pathOrUrl, QMap<QByteArray, QByteArray> headers = {},
               const QByteArray &body = {})
    {
        const QUrl url =
            pathOrUrl.startsWith(QLatin1String("http")) ? QUrl(pathOrUrl) : QUrl(emulator->url() + pathOrUrl);
        return awaited(exchange(method, url, std::move(headers), body), 20s);
    }

    // Builds the Upload-Metadata header: comma-separated pairs of a key and a Base64 value, for
    // example "cacheControl MzYwMA==" for 3600. Encoding keeps commas and spaces in a value from
    // splitting the list.
    static QByteArray metadata(const QString &object)
    {
        return "bucketName " + QByteArrayLiteral("Korvane").toBase64() + ",objectName " +
               object.toUtf8().toBase64() + ",contentType " +
               QByteArrayLiteral("application/zip").toBase64() + ",cacheControl " +
               QByteArrayLiteral("3600").toBase64();
    }

    static QMap<QByteArray, QByteArray> tus(QMap<QByteArray, QByteArray> headers)
    {
        headers.insert("Tus-Resumable", "1.0.0");
        return headers;
    }

private Q_SLOTS:
    void initTestCase()
    {
        emulator = std::make_unique<EmulatorProcess>();
        QVERIFY(emulator->isRunning());
    }

    // The process is shared by all tests; resetting it before each one keeps changed limits and
    // hanging connections from reaching the next.
    void init() { emulator->reset(); }

    void anonymousListingIsRefused()
    {
        const Reply listing = send("POST", QStringLiteral("/storage/v1/object/list/Korvane"),
                                   {{"Content-Type", "application/json"}}, R"({"prefix":""})");
        // The HTTP status is 400 and the actual reason, 403, is a string in the JSON body.
        // toString() gives an empty string for a number, so the type is checked too.
        QCOMPARE(listing.status, 400);
        const QJsonObject body = QJsonDocument::fromJson(listing.body).object();
        QCOMPARE(body.value(QLatin1String("statusCode")).toString(), QStringLiteral("403"));
        QCOMPARE(body.value(QLatin1String("message")).toString(),
                 QStringLiteral("permission denied for function search"));
    }

    void resumableUploadFromCreationToObject()
    {
        const QString object = QStringLiteral("korvane_data_tus");
        // 301,000 bytes, sent below as 100,000 and 201,000. The different ending makes a lost or
        // misplaced tail visible in the final comparison.
        const QByteArray content = QByteArray(300'000, 'k') + QByteArray(1000, 'v');
        QMap<QByteArray, QByteArray> create = tus({{"Upload-Length", QByteArray::number(content.size())},
                                                   {"Upload-Metadata", metadata(object)},
                                                   {"x-upsert", "false"}});
        QCOMPARE(send("POST", QStringLiteral("/storage/v1/upload/resumable"),
                      {{"Upload-Length", "10"}, {"Upload-Metadata", metadata(object)}})
                     .status,
                 412); // no protocol version
        const Reply created = send("POST", QStringLiteral("/storage/v1/upload/resumable"), create);
        QCOMPARE(created.status, 201);
        const QString location = QString::fromLatin1(created.headers.value("location"));
        QVERIFY2(location.startsWith(emulator->url() + QStringLiteral("/storage/v1/upload/resumable/")),
                 qPrintable(location));

        // HEAD is how a client learns where to go on: the offset is the number of bytes received
        // so far.
        Reply head = send("HEAD", location, tus({}));
        QCOMPARE(head.status, 200);
        QCOMPARE(head.headers.value("upload-offset"), QByteArrayLiteral("0"));
        QCOMPARE(head.headers.value("upload-length"), QByteArray::number(content.size()));

        const QMap<QByteArray, QByteArray> chunk = tus({{"Content-Type", "application/offset+octet-stream"}});
        QMap<QByteArray, QByteArray> wrongOffset = chunk;
        // The upload holds 0 bytes, so offset 5 would leave a gap. The refused 10 bytes must not
        // count: the first accepted chunk below still starts at 0.
        wrongOffset.insert("Upload-Offset", "5");
        const Reply conflict = send("PATCH", location, wrongOffset, content.left(10));
        QCOMPARE(conflict.status, 409);
        QCOMPARE(conflict.body, QByteArrayLiteral("Upload-Offset conflict\n"));
        QMap<QByteArray, QByteArray> wrongType = chunk;
        wrongType.insert("Upload-Offset", "0");
        // Replaces the type copied from chunk; the offset is right, so only the type can cause the
        // 415.
        wrongType.insert("Content-Type", "application/octet-stream");
        QCOMPARE(send("PATCH", location, wrongType, content.left(10)).status, 415);

        QMap<QByteArray, QByteArray> first = chunk;
        first.insert("Upload-Offset", "0");
        const Reply firstPart = send("PATCH", location, first, content.left(100'000));
        QCOMPARE(firstPart.status, 204);
        QCOMPARE(firstPart.headers.value("upload-offset"), QByteArrayLiteral("100000"));
        QVERIFY(!emulator->objectBytes(object).has_value()); // only whole uploads become objects
        head = send("HEAD", location, tus({}));
        QCOMPARE(head.headers.value("upload-offset"), QByteArrayLiteral("100000"));

        QMap<QByteArray, QByteArray> rest = chunk;
        rest.insert("Upload-Offset", "100000");
        // Offset 100,000 plus the remaining 201,000 bytes reaches the announced length, which
        // completes the upload and creates the object.
        const Reply last = send("PATCH", location, rest, content.mid(100'000));
        QCOMPARE(last.status, 204);
        QCOMPARE(last.headers.value("upload-offset"), QByteArray::number(content.size()));
        QCOMPARE(emulator->objectBytes(object), content);

        const Reply stored = send("HEAD", QStringLiteral("/storage/v1/object/Korvane/") + object);
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.headers.value("content-length"), QByteArray::number(content.size()));
        // Type and cache time were given only in the metadata at creation: cacheControl 3600 comes
        // back as max-age=3600.
        QCOMPARE(stored.headers.value("content-type"), QByteArrayLiteral("application/zip"));
        QCOMPARE(stored.headers.value("cache-control"), QByteArrayLiteral("max-age=3600"));

        // Now the object exists: a create that must not replace it is refused, with a real status.
        const Reply duplicate = send("POST", QStringLiteral("/storage/v1/upload/resumable"), create);
        QCOMPARE(duplicate.status, 409);
        create.insert("x-upsert", "true");
        QCOMPARE(send("POST", QStringLiteral("/storage/v1/upload/resumable"), create).status, 201);
        // One extra character makes the address name an upload that was never created.
        QCOMPARE(send("HEAD", location + QStringLiteral("x"), tus({})).status, 404);
    }

    void completingPatchDecidesTheUpsert_data()
    {
        QTest::addColumn<QByteArray>("lastUpsert"); // empty: no header
        QTest::addColumn<int>("status");
        QTest::newRow("no x-upsert") << QByteArray() << 409;
        QTest::newRow("x-upsert false") << QByteArrayLiteral("false") << 409;
        QTest::newRow("x-upsert true") << QByteArrayLiteral("true") << 204;
    }

    void completingPatchDecidesTheUpsert()
    {
        // A create that allowed the replacement is not enough: the request whose bytes complete
        // the upload writes the object, with its own x-upsert.
        QFETCH(QByteArray, lastUpsert);
        QFETCH(int, status);
        const QString object = QStringLiteral("korvane_data_upsert");
        // Old and new content differ in both length and letter, so a mix of the two cannot pass
        // for either.
        const QByteArray old(1000, 'o');
        const QByteArray content = QByteArray(2000, 'n');
        const QByteArray form =
            "--b\r\nContent-Disposition: form-data; name=\"\"; filename=\"a.zip\"\r\n\r\n" + old +
            "\r\n--b--\r\n";
        // The object must exist first, or the completing request would have nothing to conflict
        // with.
        QCOMPARE(send("PUT", QStringLiteral("/storage/v1/object/Korvane/") + object,
                      {{"Content-Type", "multipart/form-data; boundary=b"}}, form)
                     .status,
                 200);
        const Reply created = send("POST", QStringLiteral("/storage/v1/upload/resumable"),
                                   tus({{"Upload-Length", QByteArray::number(content.size())},
                                        {"Upload-Metadata", metadata(object)},
                                        {"x-upsert", "true"}}));
        QCOMPARE(created.status, 201);
        const QString location = QString::fromLatin1(created.headers.value("location"));
        QMap<QByteArray, QByteArray> first = tus({{"Content-Type", "application/offset+octet-stream"},
                                                  {"Upload-Offset", "0"},
                                                  {"x-upsert", "true"}});
        // 1000 of 2000 bytes: this does not complete the upload, so its own x-upsert must have no
        // say in the outcome.
        QCOMPARE(send("PATCH", location, first, content.left(1000)).status, 204);
        QMap<QByteArray, QByteArray> last =
            tus({{"Content-Type", "application/offset+octet-stream"}, {"Upload-Offset", "1000"}});
        if (!lastUpsert.isEmpty())
            last.insert("x-upsert", lastUpsert);
        QCOMPARE(send("PATCH", location, last, content.mid(1000)).status, status);
        QCOMPARE(emulator->objectBytes(object), status == 204 ? content : old);
    }

    void limitsAreTheService()
    {
        // The first limit applies to an upload in one request, the second to the announced length
        // of a resumable one. Each is crossed by one byte below: 1001 and 2001 are refused, while
        // a resumable 2000 is accepted.
        emulator->setLimits(1000, 2000);
        const QString object = QStringLiteral("korvane_data_limits");
        const Reply tooLong = send("POST", QStringLiteral("/storage/v1/upload/resumable"),
                                   tus({{"Upload-Length", "2001"}, {"Upload-Metadata", metadata(object)}}));
        QCOMPARE(tooLong.status, 413);
        QCOMPARE(tooLong.body, QByteArrayLiteral("Maximum size exceeded\n"));
        QCOMPARE(send("POST", QStringLiteral("/storage/v1/upload/resumable"),
                      tus({{"Upload-Length", "2000"}, {"Upload-Metadata", metadata(object)}}))
                     .status,
                 201);

        const QByteArray form = "--b\r\nContent-Disposition: form-data; name=\"\"; filename=\"a.zip\"\r\n"
                                "Content-Type: application/zip\r\n\r\n" +
                                QByteArray(1001, 'x') + "\r\n--b--\r\n";
        const Reply standard = send("POST", QStringLiteral("/storage/v1/object/Korvane/") + object,
                                    {{"Content-Type", "multipart/form-data; boundary=b"}}, form);
        // An upload in one request wraps the code: HTTP 400 outside, "413" as a string in the
        // JSON, unlike the plain 413 of the resumable protocol.
        QCOMPARE(standard.status, 400);
        const QJsonObject body = QJsonDocument::fromJson(standard.body).object();
        QCOMPARE(body.value(QLatin1String("statusCode")).toString(), QStringLiteral("413"));
        QCOMPARE(body.value(QLatin1String("error")).toString(), QStringLiteral("Payload too large"));

        emulator->reset(); // the limits come back
        // The very form refused above now passes, so its size was the only objection.
        QCOMPARE(send("POST", QStringLiteral("/storage/v1/object/Korvane/") + object,
                      {{"Content-Type", "multipart/form-data; boundary=b"}}, form)
                     .status,
                 200);
    }

    void connectionHangsAfterABodyRefusedUnread()
    {
        const QString object = QStringLiteral("korvane_data_hang");
        const QByteArray form =
            "--b\r\nContent-Disposition: form-data; name=\"\"; filename=\"a.zip\"\r\n\r\nx\r\n--b--\r\n";
        QCOMPARE(send("POST", QStringLiteral("/storage/v1/object/Korvane/") + object,
                      {{"Content-Type", "multipart/form-data; boundary=b"}}, form)
                     .status,
                 200);

        // A create of an existing object announces a large body and sends none of it: the
        // refusal comes at once...
        QTcpSocket socket;
        // A raw socket, because the test has to announce a body it never sends and then reuse that
        // same connection, which QNetworkAccessManager does not let it control.
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(QUrl(emulator->url()).port()));
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray key = emulator->anonKey().toUtf8();
        // Each line ends in CRLF, but the blank line that closes the header block is left to the
        // two requests that use this.
        const QByteArray headers =
            "Host: 127.0.0.1\r\napikey: " + key + "\r\nAuthorization: Bearer " + key + "\r\n";
        // Content-Length promises 1,000,000 bytes and nothing follows, so an answer can only come
        // from a server that decides before reading the body.
        socket.write("POST /storage/v1/object/Korvane/" + object.toUtf8() + " HTTP/1.1\r\n" + headers +
                     "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n");
        QByteArray answer;
        QElapsedTimer clock;
        clock.start();
        // The answer may arrive in pieces, so they are collected until the message is there or 10
        // seconds have passed; each wait blocks for at most about a second.
        while (!answer.contains("The resource already exists") && clock.elapsed() < 10'000)
            if (socket.waitForReadyRead(1000))
                answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        QVERIFY(answer.contains(R"("statusCode":"409")"));

        // ...and the same connection then answers nothing, not even a well-formed request.
        socket.write("GET /storage/v1/bucket HTTP/1.1\r\n" + headers + "\r\n");
        // waitForReadyRead returns false on a disconnect as well as on silence, so the state check
        // that follows is needed to tell that the connection is open and merely mute.
        QVERIFY(!socket.waitForReadyRead(1500));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        emulator->reset(); // lets it go
        // QTRY keeps the event loop running while it polls, which lets the socket notice the
        // close.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
    }
};

KORVANE_TEST_MAIN(TestStorageEmulator)
#include "tst_storage_emulator.moc"
