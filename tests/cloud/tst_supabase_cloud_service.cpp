/*
 * Runs the cloud service against real local HTTP servers and checks three things together: the
 * result or error text it gives, the requests it sent and the bytes that ended up stored. One
 * emulator process serves most cases; it records requests, keeps objects and can be told to
 * refuse, stall, slow down or drop a connection, while a ScriptedPeer answers where a case writes
 * the raw reply itself. The usual path is to connect, clear what connecting recorded, set a fault,
 * upload a random file and compare. The emulator, the log capture and the temporary directory are
 * shared by the cases, so init() clears or replaces them before each one. Setup uploads have to
 * come before the fault they must not meet.
 */
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "cloud/http_client.h"
#include "cloud/scripted_peer.h"
#include "cloud/supabase_cloud_service.h"
#include "config/env.h"
#include "emulator_process.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <stop_token>
#include <tuple>

using namespace std::chrono_literals;

// brokenChunkIsResumed has a column of this type. Qt Test keeps the cells of a data row
// type-erased, so the type has to be known to Qt's meta-type system, and the macro has to stand
// outside the class, at global scope.
Q_DECLARE_METATYPE(EmulatorFault)

// How the service refuses a duplicate and an upload over a limit.
const QString kDuplicate = QStringLiteral(
    "StorageException(message: The resource already exists, statusCode: 409, error: Duplicate)");
// These two texts belong to the standard upload, whose refusals name an error. A resumable upload
// refused for the same reasons is expected to end in "error: null" with other wording, so
// refusalOfAResumableUpload spells its texts out and these constants do not fit there.
const QString kTooLarge = QStringLiteral("StorageException(message: The object exceeded the maximum allowed "
                                         "size, statusCode: 413, error: Payload too large)");

// Uploads and fails the test with the error's text when the upload fails.
#define VERIFY_UPLOAD(cloud, path, object)                                                                   \
    do {                                                                                                     \
        const std::optional<QString> failure_ = uploadError(cloud, path, object);                            \
        QVERIFY2(!failure_, qPrintable(failure_.value_or(QString())));                                       \
    } while (false)

// Qt Test calls the private slots only, so the methods above that section are helpers and never
// run as cases. A slot ending in _data fills the table for the case of the same name, which then
// runs once per row. QVERIFY and QCOMPARE return from the function they stand in, so a helper that
// uses them cannot end the case that called it.
class TestSupabaseCloudService : public QObject {
    Q_OBJECT

    std::unique_ptr<EmulatorProcess> emulator;
    // Used by the services of all cases, including those that talk to a ScriptedPeer. It is a
    // member so that it outlives the services, which are locals of the cases.
    HttpClient network;
    // Many cases compare the exact number of records, so one additional log line in the service is
    // enough to fail them. init() and connectedService() empty it, which leaves only what the case
    // itself caused.
    std::unique_ptr<LogCapture> capture;
    // Replaced before each case and each data row. The old directory is deleted with its files, so
    // cases can all call their file data.zip without meeting one another's content.
    std::unique_ptr<QTemporaryDir> files;

    // An empty key or address stands for the emulator's own, so neither can be tested as empty
    // through this helper. The service comes back unconnected: cases that look at the first
    // listing, or at a failing connection, call connectToCloud() themselves.
    std::unique_ptr<SupabaseCloudService> service(const QString &key = {}, const QString &url = {})
    {
        return std::make_unique<SupabaseCloudService>(network, url.isEmpty() ? emulator->url() : url,
                                                      key.isEmpty() ? emulator->anonKey() : key);
    }

    // Returns null when the connection fails, and callers check that with QVERIFY(cloud), because
    // only a check in the case itself can end it.
    std::unique_ptr<SupabaseCloudService> connectedService()
    {
        auto cloud = service();
        if (!awaited(cloud->connectToCloud()))
            return nullptr;
        // Takes the bucket listing out of the recorded requests. Cases can then expect exactly
        // HEAD and POST for an upload, or count on requests[0] being the existence check.
        emulator->reset();
        capture->clear();
        return cloud;
    }

    // Returns an empty path when the file cannot be opened or written whole. Writing a name again
    // within a case truncates the earlier file, which largeFileGoesResumableInChunks does in its
    // second round.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = files->path() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return path;
    }

    static QByteArray randomBytes(qsizetype size)
    {
        // The generator fills whole 32-bit words, so the size is rounded up and the surplus cut
        // off below: 12'345 bytes take 3'087 words, which are 12'348 bytes. Random content makes
        // stale, shifted or repeated bytes show up when the stored object is compared.
        QList<quint32> words((size + 3) / 4);
        QRandomGenerator::global()->fillRange(words.data(), words.size());
        return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
    }

    // The text of the error an upload fails with, or none when it succeeds. The catch sits
    // inside a coroutine: QCoro::waitFor never returns from a task that throws.
    static QCoro::Task<std::optional<QString>> upload(SupabaseCloudService &cloud, QString path,
                                                      QString objectName)
    {
        // The path and the name are taken by value, so the coroutine's frame owns them while it is
        // suspended; the service is a reference and has to outlive the task. Only KorvaneError is
        // turned into text, so an exception of another type would still leave the task.
        try {
            co_await cloud.uploadFile(path, objectName);
        } catch (const KorvaneError &error) {
            co_return error.text();
        }
        co_return std::nullopt;
    }
    // No value means the upload succeeded. Cases that expect a failure compare
    // value_or(QString()), so an unexpected success shows up as an empty text beside the expected
    // one.
    static std::optional<QString> uploadError(SupabaseCloudService &cloud, const QString &path,
                                              const QString &objectName)
    {
        return awaited(upload(cloud, path, objectName));
    }

    // The metadata of a resumable upload's creation, decoded.
    static QMap<QString, QString> uploadMetadata(const RecordedRequest &create)
    {
        // The header holds pairs separated by commas, each a name, one space and the value in
        // Base64: "bucketName S29ydmFuZQ==" gives bucketName the value Korvane. A pair that does
        // not split into exactly two parts is left out, so the case then finds an empty value and
        // fails on it.
        QMap<QString, QString> metadata;
        for (const QString &pair : create.header(QStringLiteral("Upload-Metadata")).split(QLatin1Char(','))) {
            const QStringList parts = pair.split(QLatin1Char(' '));
            if (parts.size() == 2)
                metadata.insert(parts[0], QString::fromUtf8(QByteArray::fromBase64(parts[1].toLatin1())));
        }
        return metadata;
    }

    // Keeps the order of the requests. The path is matched by its beginning, so kResumable finds
    // both the creation of an upload and the requests to its own address below that path; adding a
    // slash to the prefix leaves the creation out.
    static QList<RecordedRequest> only(const QList<RecordedRequest> &requests, const QString &method,
                                       const QString &pathPrefix)
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : requests)
            if (request.method == method && request.path.startsWith(pathPrefix))
                found << request;
        return found;
    }

    // Also the path given to faults. The existence check and the look at an unfinished upload are
    // both HEAD requests, and only the path tells them apart: the check goes below
    // /storage/v1/object, the look below this one.
    static inline const QString kResumable = QStringLiteral("/storage/v1/upload/resumable");

    // Lists the methods in recorded order, so comparing with a list checks the number of requests
    // and their sequence at once, and shows a repeated or additional request.
    QStringList methods()
    {
        QStringList list;
        for (const RecordedRequest &request : emulator->requests())
            list << request.method;
        return list;
    }

    void verifyNoRecordHolds(const QString &secret)
    {
        // A failure here is counted by Qt Test but returns only from this helper, and the case
        // goes on. Callers therefore use it as their last check.
        for (const LogCapture::Record &record : capture->records())
            QVERIFY2(!record.second.contains(secret), qPrintable(record.second));
    }

    // An object there, then the emulator set to refuse the next standard upload before reading
    // its body: as a duplicate (its check says the object is absent) or over `standardLimit`.
    void refuseTheNextUpload(SupabaseCloudService &cloud, const QString &object, const QString &situation,
                             qint64 standardLimit)
    {
        // 100 bytes stay below each limit the callers pass. A failure returns from this helper
        // only, so callers ask QTest::currentTestFailed() before they go on.
        VERIFY_UPLOAD(cloud, writeFile(QStringLiteral("small.zip"), randomBytes(100)), object);
        emulator->reset();
        // For a duplicate, the false 400 makes the service send a POST for an object that is
        // there. Otherwise the check finds the object and the standard limit refuses the body. The
        // second limit is raised to 5 GiB so that it plays no part; the cast comes before the
        // shift because 5 << 30 does not fit in an int.
        if (situation == u"duplicate")
            emulator->setFault(
                EmulatorFault::answer(QStringLiteral("HEAD"), QStringLiteral("/storage/v1/object"), 400));
        else
            emulator->setLimits(standardLimit, qint64(5) << 30);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Some names here are ones the program never forms, to see how it writes them.
        emulator = std::make_unique<EmulatorProcess>(EmulatorProcess::Key::Random,
                                                     QStringList{QStringLiteral("--any-object-name")});
        // When initTestCase() fails, Qt Test runs none of the cases, so they do not each fail on
        // an emulator that never started.
        QVERIFY(emulator->isRunning());
        // Made after the emulator has started, so whatever is logged while it starts is not among
        // the records.
        capture = std::make_unique<LogCapture>();
    }

    void init()
    {
        // A failing check returns early and skips the reset at the end of its case, so faults,
        // limits and a running stall are cleared here. Stored objects stay:
        // firstUploadPostsLaterUploadsPut resets between its uploads and expects the second to
        // find the first. A case that needs an absent object therefore needs a name that no
        // earlier case or row has stored.
        emulator->reset();
        capture->clear();
        files = std::make_unique<QTemporaryDir>();
        QVERIFY(files->isValid());
    }

    void cleanupTestCase()
    {
        // The reverse of initTestCase(): recording ends first, so what is logged while the
        // emulator stops is not captured.
        capture.reset();
        emulator.reset();
    }

    void connectListsBucketsWithTheKey()
    {
        auto cloud = service();
        // The spy is attached before connecting, so the change from not connected to connected is
        // counted.
        QSignalSpy changed(cloud.get(), &CloudService::isConnectedChanged);
        QVERIFY(awaited(cloud->connectToCloud()));
        QVERIFY(cloud->isConnected());
        QCOMPARE(changed.count(), 1);

        const QList<RecordedRequest> requests = emulator->requests();
        // Connecting is one listing of the buckets and nothing else. The other cases rely on this
        // when they read requests().first() after a connection.
        QCOMPARE(requests.size(), 1);
        const RecordedRequest &list = requests.first();
        QCOMPARE(list.method, QStringLiteral("GET"));
        QCOMPARE(list.path, QStringLiteral("/storage/v1/bucket"));
        QCOMPARE(list.header(QStringLiteral("apikey")), emulator->anonKey());
        QCOMPARE(list.header(QStringLiteral("Authorization")),
                 QStringLiteral("Bearer ") + emulator->anonKey());
        // The version macro is joined to the text by the compiler, so it has to expand to a string
        // literal.
        QCOMPARE(list.header(QStringLiteral("X-Client-Info")),
                 QStringLiteral("korvane-cloud-sync/" KORVANE_VERSION));
        // A connection that succeeds logs nothing, which is what lets the failure cases count
        // records exactly.
        QCOMPARE(capture->records().size(), 0);
    }

    void unconfiguredBuildTalksToTheEmulator()
    {
        // Runs only in a build whose configured address is the local one. Otherwise the case is
        // skipped, before a service is made from the configured values.
        const QUrl configured(Env::supabaseUrl());
        if (configured.host() != u"127.0.0.1" || configured.port() != 54321)
            QSKIP("This build is configured for a cloud project");
        // The build's own demo key opens an emulator started without a key.
        EmulatorProcess local(EmulatorProcess::Key::EmulatorDefault);
        // This is a second emulator with its own list of requests, so the checks below read
        // `local` and not the member. The service gets the address `local` reports, which leaves
        // only the built-in key under test and not the configured port.
        QVERIFY(local.isRunning());
        SupabaseCloudService cloud(network, local.url(), Env::supabaseAnonKey());
        QVERIFY(awaited(cloud.connectToCloud()));
        QCOMPARE(local.requests().first().header(QStringLiteral("apikey")), Env::supabaseAnonKey());
    }

    void firstUploadPostsLaterUploadsPut()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        const QString object = QStringLiteral("korvane_data_3f2a9c1e-77b0-4d7e-9a51-0c6b2d1e8f40");
        const QString objectPath = QStringLiteral("/storage/v1/object/Korvane/") + object;

        const QByteArray first = randomBytes(70'000);
        const QString firstPath = writeFile(QStringLiteral("data_20250101_120000.zip"), first);
        VERIFY_UPLOAD(*cloud, firstPath, object);
        QList<RecordedRequest> requests = emulator->requests();
        // The existence check decides the method. The emulator answers HEAD for an absent object
        // with 400, not 404, and the service has to take that as "not there" and create the object
        // with a POST.
        QCOMPARE(methods(), (QStringList{QStringLiteral("HEAD"), QStringLiteral("POST")}));
        QCOMPARE(requests[0].path, objectPath);
        QCOMPARE(requests[0].status, 400);
        QCOMPARE(requests[0].header(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
        QCOMPARE(requests[0].bodySize, 0);
        QCOMPARE(requests[1].path, objectPath);
        QCOMPARE(requests[1].status, 200);
        QCOMPARE(requests[1].header(QStringLiteral("x-upsert")), QStringLiteral("false"));
        QCOMPARE(emulator->objectBytes(object), first);

        // Empties the list of requests but keeps the object, so the next check is answered with
        // 200 and the upload becomes a PUT.
        emulator->reset();
        const QByteArray second = randomBytes(50'000);
        const QString secondPath = writeFile(QStringLiteral("data_20250101_130000.zip"), second);
        VERIFY_UPLOAD(*cloud, secondPath, object);
        requests = emulator->requests();
        QCOMPARE(methods(), (QStringList{QStringLiteral("HEAD"), QStringLiteral("PUT")}));
        QCOMPARE(requests[0].path, objectPath);
        QCOMPARE(requests[0].status, 200);
        QCOMPARE(requests[1].path, objectPath);
        QCOMPARE(requests[1].status, 200);
        // A standard upload replaces through its method, so the header stays false here too. A
        // resumable upload has no such method and says it with x-upsert true, as
        // largeFileGoesResumableInChunks checks.
        QCOMPARE(requests[1].header(QStringLiteral("x-upsert")), QStringLiteral("false"));
        QCOMPARE(emulator->objectBytes(object), second);

        // Every request carries the key both ways and the client identification.
        for (const RecordedRequest &request : requests) {
            QCOMPARE(request.header(QStringLiteral("apikey")), emulator->anonKey());
            QCOMPARE(request.header(QStringLiteral("Authorization")),
                     QStringLiteral("Bearer ") + emulator->anonKey());
            QVERIFY(!request.header(QStringLiteral("X-Client-Info")).isEmpty());
        }
        QVERIFY(cloud->isConnected());
    }

    void uploadForm_data()
    {
        QTest::addColumn<QString>("fileName");
        // The rows follow the rules of a quoted string. The type comes from the file's extension,
        // and an unknown or missing one falls back to application/octet-stream.
        QTest::addColumn<QString>("quotedName"); // as it must appear between the quotes
        QTest::addColumn<QString>("contentType");

        QTest::newRow("archive") << QStringLiteral("data_20250101_120000.zip")
                                 << QStringLiteral("data_20250101_120000.zip")
                                 << QStringLiteral("application/zip");
        QTest::newRow("unknown extension")
            << QStringLiteral("payload.korvanebin") << QStringLiteral("payload.korvanebin")
            << QStringLiteral("application/octet-stream");
        QTest::newRow("no extension") << QStringLiteral("payload") << QStringLiteral("payload")
                                      << QStringLiteral("application/octet-stream");
        // A quote and a backslash each get a backslash before them: we"ird\name.zip is sent as
        // we\"ird\\name.zip. Without that the quote would end the file name early.
        QTest::newRow("quote and backslash")
            << QStringLiteral("we\"ird\\name.zip") << QStringLiteral("we\\\"ird\\\\name.zip")
            << QStringLiteral("application/zip");
        // A raw line break would end the header line, and the rest of the name would be read as a
        // header of its own. Carriage return and line feed are therefore sent as %0D and %0A,
        // which keeps the name on one line.
        QTest::newRow("line breaks") << QStringLiteral("a\r\nX-Injected: yes\r\n.zip")
                                     << QStringLiteral("a%0D%0AX-Injected: yes%0D%0A.zip")
                                     << QStringLiteral("application/zip");
        QTest::newRow("non-ASCII") << QStringLiteral("données_été.zip") << QStringLiteral("données_été.zip")
                                   << QStringLiteral("application/zip");
    }

    void uploadForm()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, quotedName);
        QFETCH(QString, contentType);

        auto cloud = connectedService();
        QVERIFY(cloud);
        const QByteArray content = randomBytes(1'000);
        const QString path = writeFile(fileName, content);
        // The names with quotes or line breaks are not allowed on every file system. This check
        // reports such a failure as one of writing the file, not of uploading it.
        QVERIFY(!path.isEmpty());
        VERIFY_UPLOAD(*cloud, path, QStringLiteral("korvane_data_form"));

        const QList<RecordedRequest> requests = emulator->requests();
        // Two requests, the check and the upload. The rows share one object name, so the upload
        // creates the object in the first row and replaces it in later ones; the case looks at the
        // second request by position and does not compare its method.
        QCOMPARE(requests.size(), 2);
        const RecordedRequest &post = requests[1];
        QVERIFY(post.header(QStringLiteral("Content-Type"))
                    .startsWith(QStringLiteral("multipart/form-data; boundary=")));
        QVERIFY(post.form.has_value());
        const QList<RecordedPart> &parts = *post.form;
        QCOMPARE(parts.size(), 2);

        QCOMPARE(parts[0].disposition, QStringLiteral("form-data; name=\"cacheControl\""));
        QCOMPARE(parts[0].value, QStringLiteral("3600"));
        QVERIFY(!parts[0].filename.has_value());

        // The file part has an empty name, and its filename is the whole local path, not just the
        // last part of it. The two-argument arg() fills both places in one pass, so a percent sign
        // in either value, such as the one in %0D, is not taken for a place marker.
        QCOMPARE(parts[1].disposition,
                 QStringLiteral("form-data; name=\"\"; filename=\"%1/%2\"").arg(files->path(), quotedName));
        QCOMPARE(parts[1].name, QString());
        QCOMPARE(parts[1].contentType, contentType);
        QCOMPARE(parts[1].size, content.size());
        // A reader of quoted strings undoes the backslashes but not %0D%0A, so the row with line
        // breaks cannot give the original path back and is left out.
        if (!fileName.contains(QLatin1Char('\n')))
            QCOMPARE(parts[1].filename, path); // a quoted-string reader gets the path back whole
        QCOMPARE(emulator->objectBytes(QStringLiteral("korvane_data_form")), content);
    }

    void objectNameIsPercentEncoded()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        const QString path = writeFile(QStringLiteral("data.zip"), QByteArrayLiteral("PK\x05\x06"));
        VERIFY_UPLOAD(*cloud, path, QStringLiteral("korvane_data_a b+c"));
        const QList<RecordedRequest> requests = emulator->requests();
        QCOMPARE(requests.size(), 2);
        // Compared by target, which shows the name as it went over the wire: the space as %20 and
        // the plus as %2B. The object is then looked up by its plain name, which shows that the
        // service decoded it to the same text.
        QCOMPARE(requests[0].target, QStringLiteral("/storage/v1/object/Korvane/korvane_data_a%20b%2Bc"));
        QCOMPARE(requests[1].target, QStringLiteral("/storage/v1/object/Korvane/korvane_data_a%20b%2Bc"));
        QCOMPARE(emulator->objectBytes(QStringLiteral("korvane_data_a b+c")),
                 QByteArrayLiteral("PK\x05\x06"));
    }

    void existenceAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: the upload goes on with a POST

        QTest::newRow("400 means absent") << 400 << QByteArray() << QString();
        QTest::newRow("404 means absent") << 404 << QByteArray() << QString();
        // An answer to HEAD carries no body, so there is no message to read. The error then takes
        // the status text, "Forbidden" for 403, and "null" for the missing error name.
        QTest::newRow("403 refuses")
            << 403 << QByteArray()
            << QStringLiteral("StorageException(message: Forbidden, statusCode: 403, error: null)");
        QTest::newRow("500 refuses")
            << 500 << QByteArray()
            << QStringLiteral(
                   "StorageException(message: Internal Server Error, statusCode: 500, error: null)");
    }

    void existenceAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);

        auto cloud = connectedService();
        QVERIFY(cloud);
        emulator->setFault(EmulatorFault::answer(QStringLiteral("HEAD"), QStringLiteral("/storage/v1/object"),
                                                 status, body));
        const QByteArray content = randomBytes(2'000);
        const QString path = writeFile(QStringLiteral("data.zip"), content);
        // Each status gets an object of its own. The rows for 400 and 404 both store one; under a
        // shared name the second POST would meet an object that is already there and be refused as
        // a duplicate.
        const QString object = QStringLiteral("korvane_data_head_%1").arg(status);
        const std::optional<QString> error = uploadError(*cloud, path, object);
        if (failure.isEmpty()) {
            QVERIFY2(!error, qPrintable(error.value_or(QString())));
            QCOMPARE(methods(), (QStringList{QStringLiteral("HEAD"), QStringLiteral("POST")}));
            QCOMPARE(emulator->objectBytes(object), content);
        } else {
            QCOMPARE(error.value_or(QStringLiteral("<uploaded>")), failure);
            // Any other status ends the upload at the check. Sending the file after a 403 or 500
            // would mean guessing between creating and replacing.
            QCOMPARE(methods(), QStringList{QStringLiteral("HEAD")});
            QVERIFY(!emulator->objectBytes(object).has_value());
        }
        // A failed upload leaves the connection flag alone.
        QVERIFY(cloud->isConnected());
    }

    void uploadAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // the error text, or its start

        // The status in the body wins over the one of the HTTP answer: HTTP 400 with
        // "statusCode":"403" is reported as 403.
        QTest::newRow("refused by access rules")
            << 400
            << QByteArrayLiteral(
                   R"({"statusCode":"403","error":"Unauthorized","message":"new row violates row-level security policy"})")
            << QStringLiteral(
                   "StorageException(message: new row violates row-level security policy, statusCode: 403, "
                   "error: Unauthorized)");
        // The status code may be a number as well as a text, and members the error does not use,
        // here "code", are passed over.
        QTest::newRow("numeric status code, extra members")
            << 413
            << QByteArrayLiteral(
                   R"({"statusCode":413,"code":"EntityTooLarge","error":"Payload too large","message":"The object exceeded the maximum allowed size"})")
            << kTooLarge;
        // Without a status code in the body the HTTP status is used, here 401, and the absent
        // error name becomes "null".
        QTest::newRow("no status code in body")
            << 401 << QByteArrayLiteral(R"({"message":"Invalid API key"})")
            << QStringLiteral("StorageException(message: Invalid API key, statusCode: 401, error: null)");
        // Without a message the whole body serves as the message, while the status and the error
        // name are still taken from it.
        QTest::newRow("no message in body")
            << 400 << QByteArrayLiteral(R"({"statusCode":"400","error":"Error"})")
            << QStringLiteral(
                   R"(StorageException(message: {"statusCode":"400","error":"Error"}, statusCode: 400, error: Error))");
        // A body that is not a JSON object becomes the message as it stands, and the status comes
        // from the HTTP answer. The row with a JSON array takes the same path, although an array
        // is valid JSON.
        QTest::newRow("5xx with HTML")
            << 502 << QByteArrayLiteral("<html><body>Bad gateway</body></html>")
            << QStringLiteral("StorageException(message: <html><body>Bad gateway</body></html>, statusCode: "
                              "502, error: null)");
        QTest::newRow("JSON array is not an error object")
            << 500 << QByteArrayLiteral("[1,2]")
            << QStringLiteral("StorageException(message: [1,2], statusCode: 500, error: null)");
        // A 2xx status is not enough for success: the body has to be a JSON object with a text
        // under "Key". The three rows from here on each break one part of that.
        QTest::newRow("success without Key") << 200 << QByteArrayLiteral(R"({"Id":"x"})")
                                             << QStringLiteral("Unexpected answer from the cloud storage");
        QTest::newRow("Key not a text") << 200 << QByteArrayLiteral(R"({"Key":5})")
                                        << QStringLiteral("Unexpected answer from the cloud storage");
        QTest::newRow("success not JSON") << 201 << QByteArrayLiteral("created")
                                          << QStringLiteral("Unexpected answer from the cloud storage");
    }

    void uploadAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);

        auto cloud = connectedService();
        QVERIFY(cloud);
        // The fault answers in place of the upload, so no row stores the object. That is why the
        // rows can share one name and each still expect a POST and not a PUT.
        emulator->setFault(EmulatorFault::answer(QStringLiteral("POST"), QStringLiteral("/storage/v1/object"),
                                                 status, body));
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(500));
        const std::optional<QString> error = uploadError(*cloud, path, QStringLiteral("korvane_data_answer"));
        QVERIFY(error.has_value());
        QVERIFY2(error->startsWith(failure), qPrintable(*error));
        // One POST in each row, also for 500 and 502. Standard uploads are not tried again, unlike
        // the chunks of a resumable one.
        QCOMPARE(methods(), (QStringList{QStringLiteral("HEAD"), QStringLiteral("POST")}));
    }

    void duplicateObjectIsPassedOn()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(300));
        VERIFY_UPLOAD(*cloud, path, QStringLiteral("korvane_data_dup"));
        // The existence check misses the object; the service's own refusal comes through.
        emulator->setFault(
            EmulatorFault::answer(QStringLiteral("HEAD"), QStringLiteral("/storage/v1/object"), 404));
        // The second upload sends a POST for an object that exists. The refusal reaches the caller
        // with the service's own words, and the upload is not turned into a replacement.
        QCOMPARE(uploadError(*cloud, path, QStringLiteral("korvane_data_dup")).value_or(QString()),
                 kDuplicate);
    }

    void bucketListing_data()
    {
        QTest::addColumn<int>("status"); // 0: the emulator's own listing
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("connected");

        QTest::newRow("listing") << 0 << QByteArray() << true;
        // An empty list still counts as connected: the answer shows that the address and the key
        // work, and the case does not require a particular bucket to be there.
        QTest::newRow("empty list") << 200 << QByteArrayLiteral("[]") << true;
        QTest::newRow("full record")
            << 200
            << QByteArrayLiteral(
                   R"([{"id":"Korvane","name":"Korvane","owner":"","public":false,"file_size_limit":52428800,)"
                   R"("allowed_mime_types":["application/zip"],"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}])")
            << true;
        // From here on the answers have to be refused although most have status 200. The listing
        // must be a JSON array of records with members of the right types; an object, plain text,
        // a missing owner, or a wrong type in "public" or the MIME types fails the connection.
        QTest::newRow("object") << 200 << QByteArrayLiteral(R"({"buckets":[]})") << false;
        QTest::newRow("not JSON") << 200 << QByteArrayLiteral("OK") << false;
        QTest::newRow("record without owner")
            << 200
            << QByteArrayLiteral(R"([{"id":"a","name":"a","public":true,"created_at":"x","updated_at":"x"}])")
            << false;
        QTest::newRow("public not boolean")
            << 200
            << QByteArrayLiteral(
                   R"([{"id":"a","name":"a","owner":"","public":"no","created_at":"x","updated_at":"x"}])")
            << false;
        QTest::newRow("mime types not texts")
            << 200
            << QByteArrayLiteral(
                   R"([{"id":"a","name":"a","owner":"","public":true,"created_at":"x","updated_at":"x","allowed_mime_types":[1]}])")
            << false;
        QTest::newRow("array of numbers") << 200 << QByteArrayLiteral("[1]") << false;
        // The body would be a valid empty list, so this row shows that the status is looked at as
        // well.
        QTest::newRow("server error") << 503 << QByteArrayLiteral("[]") << false;
    }

    void bucketListing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, connected);

        // Status 0 sets no fault, and the emulator answers with its real listing.
        if (status)
            emulator->setFault(EmulatorFault::answer(QStringLiteral("GET"),
                                                     QStringLiteral("/storage/v1/bucket"), status, body));
        auto cloud = service();
        QCOMPARE(awaited(cloud->connectToCloud()), connected);
        QCOMPARE(cloud->isConnected(), connected);
        QCOMPARE(capture->count(QtCriticalMsg, QStringLiteral("Cloud test failed: ")), connected ? 0 : 1);
        // Together with the count above this means that the one critical record is the only
        // record: a refused listing is logged once, and an accepted one not at all.
        QCOMPARE(capture->records().size(), connected ? 0 : 1);
    }

    void wrongKeyFailsWithoutLeakingIt()
    {
        const QString wrongKey = QStringLiteral("wrong-key-0123456789abcdef");
        auto cloud = service(wrongKey);
        QVERIFY(!awaited(cloud->connectToCloud()));
        QVERIFY(!cloud->isConnected());
        QCOMPARE(capture->records().size(), 1);
        // The whole record is compared, level and text, so an address or a key added to the
        // message would fail here.
        QCOMPARE(capture->records().first(),
                 LogCapture::Record(
                     QtCriticalMsg,
                     QStringLiteral("Cloud test failed: StorageException(message: signature verification "
                                    "failed, statusCode: 403, error: Unauthorized)")));
        // Shows that the wrong key really went out. Without this the search for it in the log
        // would prove little.
        QCOMPARE(emulator->requests().first().header(QStringLiteral("apikey")), wrongKey);
        verifyNoRecordHolds(wrongKey);
    }

    void testWithoutClient()
    {
        // Never connected: nothing is sent and nothing changes.
        auto cloud = service();
        QSignalSpy changed(cloud.get(), &CloudService::isConnectedChanged);
        // No client exists before the first connection, so a test answers false without a request,
        // a signal or a record. The flag was false already, so there is no change to announce.
        QVERIFY(!awaited(cloud->testConnection()));
        QVERIFY(!cloud->isConnected());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(emulator->requests().size(), 0);
        QCOMPARE(capture->records().size(), 0);
        // The upload fails before its existence check; the list of requests stays empty below.
        QCOMPARE(
            uploadError(*cloud, writeFile(QStringLiteral("data.zip"), "x"), QStringLiteral("korvane_data_x"))
                .value_or(QString()),
            QStringLiteral("Exception: Cloud not connected"));
        QCOMPARE(emulator->requests().size(), 0);
    }

    void invalidUrlFailsTheConnection()
    {
        auto cloud = service({}, QStringLiteral("not a url"));
        QVERIFY(!awaited(cloud->connectToCloud()));
        QVERIFY(!cloud->isConnected());
        // An address that cannot be used fails while the client is made, which has its own prefix.
        // "Cloud test failed" is kept for errors of the listing.
        QCOMPARE(capture->count(QtCriticalMsg, QStringLiteral("Cloud connection failed: ")), 1);
        // The client was never made, so a test has nothing to ask.
        capture->clear();
        QVERIFY(!awaited(cloud->testConnection()));
        QCOMPARE(capture->records().size(), 0);
    }

    void connectTwiceTestsAgain()
    {
        auto cloud = service();
        QSignalSpy changed(cloud.get(), &CloudService::isConnectedChanged);
        QVERIFY(awaited(cloud->connectToCloud()));
        // The fault serves one request and is then used up, so the third connection below meets
        // the emulator's normal answer.
        emulator->setFault(EmulatorFault::answer(
            QStringLiteral("GET"), QStringLiteral("/storage/v1/bucket"), 400,
            QByteArrayLiteral(
                R"({"statusCode":"403","error":"Unauthorized","message":"signature verification failed"})")));
        QVERIFY(!awaited(cloud->connectToCloud()));
        QVERIFY(!cloud->isConnected());
        QVERIFY(awaited(cloud->connectToCloud()));
        QVERIFY(cloud->isConnected());
        // One signal for each change of the flag: false to true, true to false, false to true. A
        // signal sent on each attempt regardless of the state would also give three here, so the
        // count is to be read together with the checks of isConnected().
        QCOMPARE(changed.count(), 3);
        // Connecting again asks the service each time. A remembered success would leave out the
        // second GET and miss that the key is no longer accepted.
        QCOMPARE(methods(),
                 (QStringList{QStringLiteral("GET"), QStringLiteral("GET"), QStringLiteral("GET")}));
    }

    void laterTestFollowsTheAnswer()
    {
        auto cloud = service();
        QVERIFY(awaited(cloud->connectToCloud()));
        emulator->setFault(EmulatorFault::answer(QStringLiteral("GET"), QStringLiteral("/storage/v1/bucket"),
                                                 500, QByteArrayLiteral("down")));
        // testConnection() sets the flag in both directions: this failure clears it, and the test
        // after it, with the fault used up, sets it again without a new connectToCloud().
        QVERIFY(!awaited(cloud->testConnection()));
        QVERIFY(!cloud->isConnected());
        QCOMPARE(capture->records().first().second,
                 QStringLiteral(
                     "Cloud test failed: StorageException(message: down, statusCode: 500, error: null)"));
        QVERIFY(awaited(cloud->testConnection()));
        QVERIFY(cloud->isConnected());
    }

    void silentPeerTimesOut_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("bucket listing") << QStringLiteral("GET");
        QTest::newRow("existence check") << QStringLiteral("HEAD");
        QTest::newRow("upload") << QStringLiteral("POST");
    }

    void silentPeerTimesOut()
    {
        QFETCH(QString, method);
        auto cloud = connectedService();
        QVERIFY(cloud);
        // Short, so that the three rows end quickly; it is also the source of "0.4 seconds" in the
        // expected text, so the two have to change together.
        cloud->setStallLimit(400ms);
        EmulatorFault stall;
        stall.method = method;
        stall.stallMs = 60'000;
        emulator->setFault(stall);

        QElapsedTimer clock;
        clock.start();
        QString failure;
        // The listing reports its failure through the log, while the check and the upload hand
        // theirs to the caller. Both end up in `failure`, and only the end is compared because the
        // logged one has a prefix.
        if (method == u"GET") {
            QVERIFY(!awaited(cloud->testConnection()));
            QCOMPARE(capture->records().size(), 1);
            failure = capture->records().first().second;
            QVERIFY(failure.startsWith(QStringLiteral("Cloud test failed: ")));
        } else {
            const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(10'000));
            failure = uploadError(*cloud, path, QStringLiteral("korvane_data_stall")).value_or(QString());
        }
        // Far below the stall: the request was given up, not answered.
        QVERIFY2(clock.elapsed() < 30'000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(
            failure.endsWith(QStringLiteral("Request timed out: no response from the cloud for 0.4 seconds")),
            qPrintable(failure));
        emulator->reset(); // ends the stall
    }

    void slowButMovingUploadIsNotCutOff()
    {
        // A slow but real uplink: 10 MiB read at 1 MiB/s against a 1 s limit. Each chunk's
        // last megabytes sit in the system's buffers (several on loopback) for longer than the
        // limit after they were handed over; that wait is not silence.
        auto cloud = connectedService();
        QVERIFY(cloud);
        cloud->setStallLimit(1000ms);
        EmulatorFault slow;
        slow.method = QStringLiteral("PATCH");
        // 10 MiB are above the 6 MiB a standard upload may have, so the file goes as two chunks of
        // 6 and 4 MiB, and times = -1 applies the slow rate to both.
        slow.readRate = 1024 * 1024;
        slow.times = -1;
        emulator->setFault(slow);
        const QByteArray content = randomBytes(10 * 1024 * 1024);
        const QString path = writeFile(QStringLiteral("data.zip"), content);
        QElapsedTimer clock;
        clock.start();
        VERIFY_UPLOAD(*cloud, path, QStringLiteral("korvane_data_slow"));
        // At 1 MiB/s the transfer takes about ten seconds. Reaching nine shows that the rate was
        // in force and that the upload lasted many times the stall limit.
        QVERIFY2(clock.elapsed() >= 9'000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(emulator->objectBytes(QStringLiteral("korvane_data_slow")) == content);
        // An upload that was cut off and resumed would also deliver the right bytes. Only the
        // absence of this warning shows that it was never interrupted.
        QCOMPARE(capture->count(QtWarningMsg, QStringLiteral("Upload interrupted")), 0);
    }

    void slowButMovingAnswerIsNotCutOff()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        cloud->setStallLimit(1000ms);
        // A valid, empty listing padded out and sent 16 bytes every 100 ms: about 4 seconds,
        // each pause a tenth of the limit so that a loaded machine cannot stretch one past it.
        EmulatorFault slow =
            EmulatorFault::answer(QStringLiteral("GET"), QStringLiteral("/storage/v1/bucket"), 200,
                                  "[" + QByteArray(638, ' ') + "]");
        // The body is 640 bytes: two brackets and 638 spaces, which JSON allows between them. In
        // pieces of 16 bytes that makes 40 pieces, one every 100 ms.
        slow.trickleBytes = 16;
        slow.trickleMs = 100;
        emulator->setFault(slow);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(awaited(cloud->testConnection()));
        // Three seconds are three times the stall limit, so a limit on the whole request instead
        // of on the silence would have failed above.
        QVERIFY(clock.elapsed() >= 3'000);
        QCOMPARE(capture->records().size(), 0);
    }

    void droppedConnectionFailsTheUpload()
    {
        // A standard upload is one request: a break fails it, with no second try.
        auto cloud = connectedService();
        QVERIFY(cloud);
        EmulatorFault drop;
        drop.method = QStringLiteral("POST");
        drop.drop = true;
        drop.dropAfterBytes = 64 * 1024;
        emulator->setFault(drop);
        // 5 MiB stay below the limit for standard uploads, and are far more than the 64 KiB after
        // which the connection is dropped, so the break comes in the middle of the body.
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(5 * 1024 * 1024));
        const std::optional<QString> error = uploadError(*cloud, path, QStringLiteral("korvane_data_drop"));
        QVERIFY(error.has_value());
        QVERIFY2(error->startsWith(QStringLiteral("Connection closed")), qPrintable(*error));
        // The message names the address for the user, and the next check makes sure that the key
        // is not in it.
        QVERIFY2(error->contains(QStringLiteral(", uri=") + emulator->url() +
                                 QStringLiteral("/storage/v1/object/Korvane/korvane_data_drop")),
                 qPrintable(*error));
        QVERIFY(!error->contains(emulator->anonKey()));
        // The service never answered, so the error must not look like a refusal from it.
        QVERIFY(!error->startsWith(QStringLiteral("StorageException")));
        QVERIFY(!emulator->objectBytes(QStringLiteral("korvane_data_drop")).has_value());
        const QList<RecordedRequest> requests = emulator->requests();
        // The existence check and one POST. A second POST would mean that the upload was sent
        // again.
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[1].dropped);
        QVERIFY(requests[1].bodySize < 5 * 1024 * 1024);
    }

    void droppedListingFailsTheTest()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        // Qt itself sends a GET again once when its connection breaks before any answer.
        EmulatorFault drop;
        drop.method = QStringLiteral("GET");
        drop.drop = true;
        // With a single drop, that second GET would be answered and the test would succeed. The
        // fault stays in place so that both attempts break.
        drop.times = -1;
        emulator->setFault(drop);
        QVERIFY(!awaited(cloud->testConnection()));
        QVERIFY(!cloud->isConnected());
        QCOMPARE(capture->count(QtCriticalMsg, QStringLiteral("Cloud test failed: ")), 1);
        verifyNoRecordHolds(emulator->anonKey());
    }

    void unreachableProjectFailsTheTest()
    {
        // Listening on a port the system picks and closing it again gives an address where a
        // connection is refused, without a fixed port number that something on the machine might
        // use.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();

        auto cloud = service({}, url);
        QVERIFY(!awaited(cloud->connectToCloud()));
        QCOMPARE(capture->records().size(), 1);
        const QString record = capture->records().first().second;
        QVERIFY2(record.startsWith(QStringLiteral("Cloud test failed: ")), qPrintable(record));
        QVERIFY2(record.endsWith(QStringLiteral(", uri=") + url + QStringLiteral("/storage/v1/bucket")),
                 qPrintable(record));
        verifyNoRecordHolds(emulator->anonKey());
    }

    // The file is opened only after the existence check, so HEAD is the one request recorded, and
    // no creation or upload is begun for a file that cannot be read. The expected text stops after
    // the path because the system's reason follows it.
    void unreadableFileFailsAfterTheCheck()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        const QString missing = files->path() + QStringLiteral("/missing.zip");
        const std::optional<QString> error =
            uploadError(*cloud, missing, QStringLiteral("korvane_data_missing"));
        QVERIFY(error.has_value());
        QVERIFY2(error->startsWith(QStringLiteral("FileSystemException: Cannot open file, path = '") +
                                   missing + QLatin1Char('\'')),
                 qPrintable(*error));
        QCOMPARE(methods(), QStringList{QStringLiteral("HEAD")});
    }

    void largeFileGoesResumableInChunks()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        const QString object = QStringLiteral("korvane_data_large");
        QList<std::tuple<qint64, qint64, qint64>> progress;
        connect(cloud.get(), &CloudService::uploadProgress, this,
                [&](qint64 sent, qint64 confirmed, qint64 total) {
                    progress.append({sent, confirmed, total});
                });

        // A new object: created with x-upsert false; then replaced with x-upsert true.
        for (const bool exists : {false, true}) {
            // The object from the first round survives the reset. That is what makes the second
            // round a replacement, with 200 from the check and x-upsert true.
            emulator->reset();
            progress.clear();
            // 20 MiB and 12'345 bytes are 20'983'865 bytes: three full chunks of 6 MiB and a last
            // one of 2'109'497. The uneven rest shows that the last chunk is cut to what remains.
            const QByteArray content = randomBytes(20 * 1024 * 1024 + 12'345);
            const QString path = writeFile(QStringLiteral("data_20250101_120000.zip"), content);
            VERIFY_UPLOAD(*cloud, path, object);
            QVERIFY(emulator->objectBytes(object) == content);

            const QList<RecordedRequest> requests = emulator->requests();
            QCOMPARE(requests.first().method, QStringLiteral("HEAD"));
            QCOMPARE(requests.first().status, exists ? 200 : 400);
            const QList<RecordedRequest> creates = only(requests, QStringLiteral("POST"), kResumable);
            QCOMPARE(creates.size(), 1);
            const RecordedRequest &create = creates.first();
            QCOMPARE(create.path, kResumable);
            QCOMPARE(create.status, 201);
            QCOMPARE(create.header(QStringLiteral("Tus-Resumable")), QStringLiteral("1.0.0"));
            QCOMPARE(create.header(QStringLiteral("Upload-Length")), QString::number(content.size()));
            QCOMPARE(create.header(QStringLiteral("x-upsert")),
                     exists ? QStringLiteral("true") : QStringLiteral("false"));
            QCOMPARE(create.header(QStringLiteral("Authorization")),
                     QStringLiteral("Bearer ") + emulator->anonKey());
            QCOMPARE(create.header(QStringLiteral("apikey")), emulator->anonKey());
            const QMap<QString, QString> metadata = uploadMetadata(create);
            QCOMPARE(metadata.value(QStringLiteral("bucketName")), QStringLiteral("Korvane"));
            QCOMPARE(metadata.value(QStringLiteral("objectName")), object);
            QCOMPARE(metadata.value(QStringLiteral("contentType")), QStringLiteral("application/zip"));
            QCOMPARE(metadata.value(QStringLiteral("cacheControl")), QStringLiteral("3600"));

            // Chunks of 6 MiB, each at the offset where the previous one ended.
            const QList<RecordedRequest> patches = only(requests, QStringLiteral("PATCH"), kResumable);
            const qint64 chunk = 6 * 1024 * 1024;
            QCOMPARE(patches.size(), 4);
            for (qsizetype i = 0; i < patches.size(); ++i) {
                QVERIFY(patches[i].path.startsWith(kResumable + QLatin1Char('/')));
                QCOMPARE(patches[i].status, 204);
                // The offsets are 0, 6'291'456, 12'582'912 and 18'874'368. The service appends at
                // the offset it has reached, so a gap or an overlap would not be accepted.
                QCOMPARE(patches[i].header(QStringLiteral("Upload-Offset")), QString::number(i * chunk));
                QCOMPARE(patches[i].header(QStringLiteral("Content-Type")),
                         QStringLiteral("application/offset+octet-stream"));
                QCOMPARE(patches[i].header(QStringLiteral("Tus-Resumable")), QStringLiteral("1.0.0"));
                QCOMPARE(patches[i].header(QStringLiteral("Authorization")),
                         QStringLiteral("Bearer ") + emulator->anonKey());
                QCOMPARE(patches[i].bodySize, std::min(chunk, content.size() - i * chunk));
                // The completing request writes the object with its own choice.
                QCOMPARE(patches[i].header(QStringLiteral("x-upsert")),
                         exists ? QStringLiteral("true") : QStringLiteral("false"));
            }
            // The check, the creation and four chunks. There is no look at the upload's state
            // between chunks that went well; each answer already confirms the offset.
            QCOMPARE(requests.size(), 1 + 1 + 4);

            // Confirmed bytes only grow, each report within what was sent, up to the whole file.
            QVERIFY(!progress.isEmpty());
            qint64 lastConfirmed = -1;
            QList<qint64> confirmations;
            for (const auto &[sent, confirmed, total] : progress) {
                QCOMPARE(total, content.size());
                QVERIFY(confirmed >= lastConfirmed);
                QVERIFY(sent >= confirmed && sent <= total);
                // Collects each new confirmed value once, leaving out the reports that repeat it
                // while more bytes are being sent, and the zero at the start.
                if (confirmed > lastConfirmed && confirmed > 0)
                    confirmations << confirmed;
                lastConfirmed = confirmed;
            }
            // Bytes count as confirmed only when the service has answered a chunk, so the value
            // moves in steps of a chunk and ends at the size of the file. `sent` may run ahead of
            // it in between.
            QCOMPARE(confirmations, (QList<qint64>{chunk, 2 * chunk, 3 * chunk, content.size()}));
        }
        QCOMPARE(awaited(cloud->storedSize(object)), 20 * 1024 * 1024 + 12'345);
    }

    void sixMebibytesStillGoStandard()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        // Exactly 6'291'456 bytes, the largest file that still goes in one request. Together with
        // the 7 MiB files of other cases this fixes the comparison: only a file above the limit is
        // sent in chunks.
        const QByteArray content = randomBytes(6 * 1024 * 1024);
        const QString path = writeFile(QStringLiteral("data.zip"), content);
        VERIFY_UPLOAD(*cloud, path, QStringLiteral("korvane_data_edge"));
        QCOMPARE(methods(), (QStringList{QStringLiteral("HEAD"), QStringLiteral("POST")}));
        QCOMPARE(emulator->requests().at(1).path,
                 QStringLiteral("/storage/v1/object/Korvane/korvane_data_edge"));
        QVERIFY(emulator->objectBytes(QStringLiteral("korvane_data_edge")) == content);
    }

    void brokenChunkIsResumed_data()
    {
        QTest::addColumn<EmulatorFault>("fault");
        // Tells the case how to count a broken request: for a drop or a stall the bytes read so
        // far stay with the service, while a chunk answered with 503 leaves nothing behind.
        QTest::addColumn<bool>("keepsWhatWasRead"); // the service kept the bytes before the break

        EmulatorFault drop;
        drop.method = QStringLiteral("PATCH");
        drop.drop = true;
        // The additional 777 bytes put the break at an offset that is no multiple of a chunk or of
        // a mebibyte. The upload can only go on correctly if it takes the offset from the service.
        drop.dropAfterBytes = 1024 * 1024 + 777;
        drop.times = 2;
        QTest::newRow("connection dropped twice mid-chunk") << drop << true;

        EmulatorFault stall;
        stall.method = QStringLiteral("PATCH");
        stall.stallAfterBytes = 2 * 1024 * 1024;
        stall.stallMs = 60'000;
        QTest::newRow("stall mid-chunk") << stall << true;

        EmulatorFault serverError = EmulatorFault::answer(QStringLiteral("PATCH"), kResumable, 503,
                                                          QByteArrayLiteral("upstream busy"));
        QTest::newRow("server error once") << serverError << false;

        // A copy of the first fault with a single drop. The failing look is a second fault that
        // the case adds, because the row holds only one.
        EmulatorFault headFails = drop;
        headFails.times = 1;
        QTest::newRow("drop, then the first look fails") << headFails << true;
    }

    void brokenChunkIsResumed()
    {
        QFETCH(EmulatorFault, fault);
        QFETCH(bool, keepsWhatWasRead);

        auto cloud = connectedService();
        QVERIFY(cloud);
        cloud->setStallLimit(1500ms);
        cloud->setFirstRetryPause(20ms);
        // Recognised by the row's tag, so renaming that row without this text would silently leave
        // out the second fault.
        const bool headFails = QByteArray(QTest::currentDataTag()).contains("look fails");
        emulator->setFault(fault);
        // Set beside the drop and not in place of it: the PATCH breaks, and the first HEAD that
        // asks for the offset gets a 502. The path keeps this fault away from the existence check,
        // which is a HEAD as well.
        if (headFails)
            emulator->setFault(EmulatorFault::answer(QStringLiteral("HEAD"), kResumable, 502));
        const QByteArray content = randomBytes(20 * 1024 * 1024);
        const QString path = writeFile(QStringLiteral("data.zip"), content);
        VERIFY_UPLOAD(*cloud, path, QStringLiteral("korvane_data_resume"));
        QVERIFY(emulator->objectBytes(QStringLiteral("korvane_data_resume")) == content);
        const QList<RecordedRequest> requests = emulator->requests();
        emulator->reset(); // ends the emulator's side of a stall

        // Every chunk starts where the service stood: bytes it kept are never sent again.
        qint64 kept = 0;
        qint64 sent = 0;
        int broken = 0;
        for (const RecordedRequest &request : only(requests, QStringLiteral("PATCH"), kResumable)) {
            QCOMPARE(request.header(QStringLiteral("Upload-Offset")), QString::number(kept));
            sent += request.bodySize;
            // 204 means that the whole body was stored. A request that broke off counts with the
            // bytes that were read, but only in the rows where the service keeps them.
            const bool stored = request.status == 204 || (request.dropped && keepsWhatWasRead);
            if (stored)
                kept += request.bodySize;
            if (request.status != 204)
                ++broken;
        }
        QCOMPARE(kept, content.size());
        // Equal sums mean that no recorded byte was sent twice. The row with the 503 is left out
        // because its refused chunk has to be sent again.
        if (keepsWhatWasRead)
            QCOMPARE(sent, content.size());
        QCOMPARE(broken, headFails ? 1 : qMax(1, fault.times));
        // Each break is followed by a look at where the upload stands.
        const QList<RecordedRequest> looks =
            only(requests, QStringLiteral("HEAD"), kResumable + QLatin1Char('/'));
        // One look per break, and one more where the first look was itself answered with 502 and
        // had to be repeated.
        QCOMPARE(looks.size(), broken + (headFails ? 1 : 0));
        // With the create's upsert choice, as every request of the upload.
        const QList<RecordedRequest> creates = only(requests, QStringLiteral("POST"), kResumable);
        QCOMPARE(creates.size(), 1);
        for (const RecordedRequest &look : looks)
            QCOMPARE(look.header(QStringLiteral("x-upsert")),
                     creates.first().header(QStringLiteral("x-upsert")));
        // The count follows the broken chunks, so a look that fails adds no warning of its own.
        QCOMPARE(capture->count(QtWarningMsg, QStringLiteral("Upload interrupted, resuming: ")), broken);
    }

    void persistentServerErrorFailsAfterFiveTries()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        cloud->setFirstRetryPause(40ms);
        EmulatorFault failing = EmulatorFault::answer(QStringLiteral("PATCH"), kResumable, 503,
                                                      QByteArrayLiteral("upstream busy"));
        failing.times = -1;
        emulator->setFault(failing);
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(7 * 1024 * 1024));
        QElapsedTimer clock;
        clock.start();
        // After the last try the caller gets the service's own error, not a general message about
        // giving up.
        QCOMPARE(uploadError(*cloud, path, QStringLiteral("korvane_data_busy")).value_or(QString()),
                 QStringLiteral("StorageException(message: upstream busy, statusCode: 503, error: null)"));
        // Pauses of 40, 80, 160 and 320 ms between the five tries.
        QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
        const QList<RecordedRequest> requests = emulator->requests();
        QCOMPARE(only(requests, QStringLiteral("PATCH"), kResumable).size(), 5);
        // Each new try is preceded by a look at the offset, and none follows the last try, so five
        // tries make four looks.
        QCOMPARE(only(requests, QStringLiteral("HEAD"), kResumable).size(), 4);
        // The refused chunks stored nothing, so each try starts again at the beginning.
        for (const RecordedRequest &patch : only(requests, QStringLiteral("PATCH"), kResumable))
            QCOMPARE(patch.header(QStringLiteral("Upload-Offset")), QStringLiteral("0"));
        QVERIFY(!emulator->objectBytes(QStringLiteral("korvane_data_busy")).has_value());
    }

    void refusalOfAResumableUpload_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("failure");
        // The number of chunk requests expected. The first two situations are refused at the
        // creation, so no chunk is sent; in the third the creation succeeds and the first chunk is
        // refused.
        QTest::addColumn<int>("patches");

        QTest::newRow("created by someone else meanwhile")
            << QStringLiteral("duplicate")
            << QStringLiteral(
                   "StorageException(message: The resource already exists, statusCode: 409, error: null)")
            << 0;
        QTest::newRow("over the project's file size limit")
            << QStringLiteral("too large")
            << QStringLiteral(
                   "StorageException(message: Maximum size exceeded, statusCode: 413, error: null)")
            << 0;
        // A 403 is final, so the chunk is sent once. Compare the 503 of
        // persistentServerErrorFailsAfterFiveTries, which is worth five tries.
        QTest::newRow("chunk refused")
            << QStringLiteral("chunk refused")
            << QStringLiteral(
                   "StorageException(message: new row violates row-level security policy, statusCode: "
                   "403, error: null)")
            << 1;
    }

    void refusalOfAResumableUpload()
    {
        QFETCH(QString, situation);
        QFETCH(QString, failure);
        QFETCH(int, patches);

        auto cloud = connectedService();
        QVERIFY(cloud);
        cloud->setFirstRetryPause(20ms);
        const QString object = QStringLiteral("korvane_data_refused");
        const QByteArray before = randomBytes(1000);
        // An object with known bytes has to be there first: the last check of the case is that a
        // refused replacement leaves it untouched.
        VERIFY_UPLOAD(*cloud, writeFile(QStringLiteral("before.zip"), before), object);
        emulator->reset();
        if (situation == u"duplicate") // the existence check misses the object
            emulator->setFault(
                EmulatorFault::answer(QStringLiteral("HEAD"), QStringLiteral("/storage/v1/object"), 400));
        // The file below is 7 MiB and one byte, a single byte over the second limit. The first
        // limit is well above it, so it cannot be the one that refuses.
        if (situation == u"too large")
            emulator->setLimits(50 * 1024 * 1024, 7 * 1024 * 1024);
        if (situation == u"chunk refused")
            emulator->setFault(
                EmulatorFault::answer(QStringLiteral("PATCH"), kResumable, 403,
                                      QByteArrayLiteral("new row violates row-level security policy")));
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(7 * 1024 * 1024 + 1));
        QCOMPARE(uploadError(*cloud, path, object).value_or(QString()), failure);
        const QList<RecordedRequest> requests = emulator->requests();
        QCOMPARE(only(requests, QStringLiteral("PATCH"), kResumable).size(), patches);
        // With the slash the prefix covers only addresses of uploads. No look means that a refusal
        // was not treated as an interruption to recover from.
        QCOMPARE(only(requests, QStringLiteral("HEAD"), kResumable + QLatin1Char('/')).size(), 0);
        QCOMPARE(emulator->objectBytes(object), before);
    }

    void uploadAddressMustStayOnTheProjectHost_data()
    {
        QTest::addColumn<QByteArray>("location");
        // The chunks carry the key in their headers, so following an address on another host would
        // hand the key to that host.
        QTest::newRow("another host")
            << QByteArrayLiteral("http://elsewhere.example/storage/v1/upload/resumable/x");
        // An empty Location has to fail in the same way: without an address there is nowhere to
        // send the chunks.
        QTest::newRow("no address") << QByteArray();
    }

    void uploadAddressMustStayOnTheProjectHost()
    {
        QFETCH(QByteArray, location);
        auto cloud = connectedService();
        QVERIFY(cloud);
        EmulatorFault created = EmulatorFault::answer(QStringLiteral("POST"), kResumable, 201);
        created.headers.insert(QStringLiteral("Location"), QString::fromLatin1(location));
        emulator->setFault(created);
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(7 * 1024 * 1024));
        const QString error =
            uploadError(*cloud, path, QStringLiteral("korvane_data_away")).value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral(
                     "Unexpected answer from the cloud storage (HTTP 201): no upload address")),
                 qPrintable(error));
        // Ends at the creation. A PATCH in this list would mean that the address had been used.
        QCOMPARE(methods(), (QStringList{QStringLiteral("HEAD"), QStringLiteral("POST")}));
    }

    void earlyRefusalDoesNotHoldUpTheNextRequest_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("failure");
        QTest::newRow("duplicate") << QStringLiteral("duplicate") << kDuplicate;
        QTest::newRow("over the standard upload limit") << QStringLiteral("too large") << kTooLarge;
    }

    void earlyRefusalDoesNotHoldUpTheNextRequest()
    {
        // The service refuses before reading the body and leaves the connection hanging; a
        // request sent on it again would wait for the stall limit.
        QFETCH(QString, situation);
        QFETCH(QString, failure);
        auto cloud = connectedService();
        QVERIFY(cloud);
        // Longer than the 8 seconds allowed below, so a single request that waits on the hanging
        // connection is enough to fail the case.
        cloud->setStallLimit(10s);
        const QString object = QStringLiteral("korvane_data_early");
        refuseTheNextUpload(*cloud, object, situation, 256 * 1024);
        // The helper's own checks return only from the helper; without this the case would go on
        // with an object that was never stored.
        if (QTest::currentTestFailed())
            return;
        // Small enough for the unread rest to fit in the system's buffers: Qt reads no answer
        // before it has handed over the whole body.
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(1024 * 1024));
        QCOMPARE(uploadError(*cloud, path, object).value_or(QString()), failure);
        const QList<RecordedRequest> requests = emulator->requests();
        QCOMPARE(requests.size(), 2);
        // Less than half of the 1 MiB body was read, which shows that the refusal really came
        // before the body and that the case tests what it is meant to.
        QVERIFY2(requests[1].bodySize < 512 * 1024, qPrintable(QString::number(requests[1].bodySize)));

        QElapsedTimer clock;
        clock.start();
        QVERIFY(awaited(cloud->testConnection()));
        // 200'000 bytes stay below the limit of 256 KiB, or 262'144 bytes, that may still be in
        // force, so this upload has to go through in both rows.
        VERIFY_UPLOAD(*cloud, writeFile(QStringLiteral("next.zip"), randomBytes(200'000)), object);
        QVERIFY2(clock.elapsed() < 8'000, qPrintable(QString::number(clock.elapsed())));
    }

    void storedSizeOfAnObject()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        VERIFY_UPLOAD(*cloud, writeFile(QStringLiteral("data.zip"), randomBytes(123'457)),
                      QStringLiteral("korvane_data_size"));
        QCOMPARE(awaited(cloud->storedSize(QStringLiteral("korvane_data_size"))), 123'457);
        // An absent object is an error and not a size of zero, so a caller cannot take "nothing
        // there" for an empty copy.
        QCOMPARE(awaitedError(cloud->storedSize(QStringLiteral("korvane_data_none"))).value_or(QString()),
                 QStringLiteral("StorageException(message: Bad Request, statusCode: 400, error: null)"));
    }

    void stopAbortsTheUpload_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("during a chunk") << QStringLiteral("chunk");
        QTest::newRow("during the pause before another try") << QStringLiteral("pause");
        QTest::newRow("during a standard upload") << QStringLiteral("standard");
    }

    void stopAbortsTheUpload()
    {
        QFETCH(QString, moment);
        auto cloud = connectedService();
        QVERIFY(cloud);
        const QString object = QStringLiteral("korvane_data_stopped");
        const QByteArray before = randomBytes(1000);
        VERIFY_UPLOAD(*cloud, writeFile(QStringLiteral("before.zip"), before), object);
        emulator->reset();

        std::stop_source stop;
        EmulatorFault fault;
        fault.method = QStringLiteral("PATCH");
        // 20 MiB at this rate take about ten seconds, which leaves time to stop in the middle. The
        // two branches below change the fault, the size or both for the other moments.
        fault.readRate = 2 * 1024 * 1024;
        fault.times = -1;
        qint64 size = 20 * 1024 * 1024;
        QTimer watch;
        if (moment == u"pause") {
            fault = EmulatorFault::answer(QStringLiteral("PATCH"), kResumable, 500);
            // Longer than the 20 seconds the case waits for the upload, so only the stop can end
            // the pause in time.
            cloud->setFirstRetryPause(60s);
            // Stop once the first try has failed and the long pause has begun.
            connect(&watch, &QTimer::timeout, this, [&] {
                // The warning is written when a try has failed, so it marks the start of the
                // pause. The timer may fire again after that, and a further request_stop() has no
                // effect.
                if (capture->count(QtWarningMsg, QStringLiteral("Upload interrupted")) > 0)
                    stop.request_stop();
            });
            watch.start(50);
        } else {
            if (moment == u"standard") {
                // The object already exists, so a standard upload of it is a PUT, and the size is
                // brought below the limit of 6 MiB that would make it resumable.
                fault.method = QStringLiteral("PUT");
                size = 5 * 1024 * 1024;
            }
            // Stops once more than 1 MiB has been sent, while most of the body is still to come.
            // Both the chunk and the standard upload are therefore stopped in mid-body.
            connect(cloud.get(), &CloudService::uploadProgress, this, [&](qint64 sent, qint64, qint64) {
                if (sent > 1024 * 1024)
                    stop.request_stop();
            });
        }
        emulator->setFault(fault);
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(size));
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> error =
            awaitedError(cloud->uploadFile(path, object, stop.get_token()), 20s);
        QCOMPARE(error.value_or(QString()), QStringLiteral("The operation was stopped"));
        // At 2 MiB/s the whole file would take ten seconds; a stop takes effect at once.
        QVERIFY2(clock.elapsed() < 4'000, qPrintable(QString::number(clock.elapsed())));
        // The old object is still whole: a stopped upload, standard or resumable, must not leave a
        // partial copy in its place.
        QCOMPARE(emulator->objectBytes(object), before);
        // Nothing is sent after the stop.
        const qsizetype sentBefore = emulator->requests().size();
        // Runs the event loop a little longer, so that a retry or a next chunk still waiting there
        // would be sent and noticed.
        QTest::qWait(300);
        QCOMPARE(emulator->requests().size(), sentBefore);
        if (moment != u"standard")
            QCOMPARE(only(emulator->requests(), QStringLiteral("PATCH"), kResumable).size(), 1);
        // A stop requested before the upload begins sends nothing at all.
        emulator->reset();
        // The token was already used up by the stop above. The upload has to look at it before its
        // first request, so not even the existence check goes out.
        QCOMPARE(awaitedError(cloud->uploadFile(path, object, stop.get_token())).value_or(QString()),
                 QStringLiteral("The operation was stopped"));
        QCOMPARE(emulator->requests().size(), 0);
    }

    // Once the last body is with the service it may already be stored: a stop then waits for the
    // answer, so the caller knows which copy the cloud holds.
    void stopAfterTheLastBodyWaitsForTheAnswer()
    {
        auto cloud = connectedService();
        QVERIFY(cloud);
        const QString object = QStringLiteral("korvane_data_committed");
        VERIFY_UPLOAD(*cloud, writeFile(QStringLiteral("before.zip"), randomBytes(1000)), object);
        emulator->reset();
        // The service reads the whole body, then takes its time to answer.
        EmulatorFault slowAnswer;
        slowAnswer.method = QStringLiteral("PUT");
        // The answer comes about 1.5 seconds after the body. The stop at 700 ms falls into that
        // gap: 200 KiB have long been read on a local connection, and no answer has come yet.
        slowAnswer.stallMs = 1500;
        emulator->setFault(slowAnswer);
        const QByteArray after = randomBytes(200 * 1024);
        std::stop_source stop;
        QTimer::singleShot(700, this, [&stop] { stop.request_stop(); });
        const std::optional<QString> error = awaitedError(
            cloud->uploadFile(writeFile(QStringLiteral("after.zip"), after), object, stop.get_token()), 20s);
        // The upload reports success despite the stop, and the emulator holds the new bytes.
        // Reporting "stopped" would leave the caller thinking that the old copy is still there.
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        // Makes sure that the stop was requested before the upload ended; otherwise the case would
        // have shown nothing but an ordinary upload.
        QVERIFY(stop.stop_requested());
        QCOMPARE(emulator->objectBytes(object), after);
    }

    void tricklingPeerTimesOut_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("bucket listing answered a byte at a time") << QStringLiteral("GET");
        QTest::newRow("chunk read a byte at a time") << QStringLiteral("PATCH");
    }

    void tricklingPeerTimesOut()
    {
        // Something moves, never nothing for the whole limit, but far less than the floor.
        QFETCH(QString, method);
        auto cloud = connectedService();
        QVERIFY(cloud);
        cloud->setStallLimit(1000ms);
        cloud->setFirstRetryPause(10ms);
        QElapsedTimer clock;
        clock.start();
        QString failure;
        if (method == u"GET") {
            EmulatorFault trickle =
                EmulatorFault::answer(QStringLiteral("GET"), QStringLiteral("/storage/v1/bucket"), 200,
                                      "[" + QByteArray(400, ' ') + "]");
            // One byte every 250 ms makes four bytes per stall limit. The answer of 402 bytes
            // would take about 100 seconds, so it has to be given up on its rate and not on a
            // silence.
            trickle.trickleBytes = 1;
            trickle.trickleMs = 250;
            emulator->setFault(trickle);
            QVERIFY(!awaited(cloud->testConnection()));
            // value(0) gives an empty record when nothing was logged, so a missing message fails
            // the check below with an empty text, where first() would need a record to be there.
            failure = capture->records().value(0).second;
        } else {
            EmulatorFault trickle;
            trickle.method = QStringLiteral("PATCH");
            trickle.readRate = 4; // bytes per second, once the buffers are full
            trickle.times = -1;
            emulator->setFault(trickle);
            const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(7 * 1024 * 1024));
            failure = uploadError(*cloud, path, QStringLiteral("korvane_data_trickle")).value_or(QString());
        }
        QVERIFY2(failure.contains(QStringLiteral("Request timed out: ")), qPrintable(failure));
        // Five tries of a chunk, each cut off after a window or two.
        QVERIFY2(clock.elapsed() < 30'000, qPrintable(QString::number(clock.elapsed())));
        emulator->reset();
    }

    // An answer's body that goes on well above the floor but never ends is given up four stall
    // limits after its headers: the answers the program reads are small.
    void endlessAnswerBodiesTimeOut()
    {
        QByteArray body(200'000, ' ');
        // The handler names `peer` inside its own declaration. It runs when a request arrives, and
        // by then the object has been built. The later cases with a ScriptedPeer do the same.
        ScriptedPeer peer([&](const ScriptedPeer::Request &, QTcpSocket &socket) {
            // 300 bytes every 50 ms are about 6'000 bytes a second, so the 200'000 bytes would
            // take over 33 seconds. With a stall limit of one second, four limits give the "4
            // seconds" of the expected text.
            peer.drip(socket,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200000\r\n\r\n",
                      body, 50, 300);
        });
        SupabaseCloudService cloud(network, peer.url(), QStringLiteral("key"));
        cloud.setStallLimit(1000ms);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!awaited(cloud.connectToCloud()));
        const QString error = capture->records().value(0).second;
        QVERIFY2(error.startsWith(
                     QStringLiteral("Cloud test failed: Request timed out: the connection to the cloud "
                                    "moved only ")) &&
                     error.endsWith(QStringLiteral(" bytes in 4 seconds")),
                 qPrintable(error));
        QVERIFY2(clock.elapsed() < 15'000, qPrintable(QString::number(clock.elapsed())));
    }

    void tricklingAnswerHeadsTimeOut_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("piece"); // bytes per drip
        QTest::addColumn<QString>("failure");
        const QString timedOut = QStringLiteral("Request timed out: ");
        const QString tooSlow = QStringLiteral("Request timed out: the connection to the cloud moved only ");
        // `timedOut` is also the beginning of `tooSlow`, so the rows with one byte at a time
        // accept either message, while the rows with a whole line require the one about the rate.
        QTest::newRow("bucket listing, a byte at a time") << QStringLiteral("GET") << 1 << timedOut;
        // 11 bytes are exactly one header line of the case, "X-Slow: 0" and its line break, so
        // each piece completes a line.
        QTest::newRow("bucket listing, a header line at a time") << QStringLiteral("GET") << 11 << tooSlow;
        QTest::newRow("chunk, a byte at a time") << QStringLiteral("PATCH") << 1 << timedOut;
        QTest::newRow("chunk, a header line at a time") << QStringLiteral("PATCH") << 11 << tooSlow;
    }

    void tricklingAnswerHeadsTimeOut()
    {
        // The status line at once, then the headers a little at a time, each piece a twentieth
        // of the stall limit after the last: the silence never lasts a whole limit, and the
        // headers of an answer never end. The silence rule, the rate floor and the time an
        // answer's headers may take end it.
        QFETCH(QString, method);
        QFETCH(int, piece);
        QFETCH(QString, failure);
        QByteArray headers;
        // The remainder keeps the number to one digit, so each line is 11 bytes long and matches
        // the piece size of the rows. The 40 lines make 440 bytes, which take 22 seconds at one
        // byte per 50 ms.
        for (int i = 0; i < 40; ++i)
            headers += "X-Slow: " + QByteArray::number(i % 10) + "\r\n";
        // Answers normally up to the request under test and drips on that one. In the PATCH rows
        // the listing succeeds, the object is absent, the creation gives an address on the peer's
        // own host, and a look reports offset 0 of 7'340'032 bytes, which is the 7 MiB file. The
        // check of the object has to be matched before the general HEAD, which stands for the
        // look.
        ScriptedPeer peer([&](const ScriptedPeer::Request &request, QTcpSocket &socket) {
            if (request.method == "GET" && method == u"PATCH")
                peer.answer(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", "[]");
            else if (request.method == "HEAD" && request.target.startsWith("/storage/v1/object/"))
                peer.answer(socket, "HTTP/1.1 400 Bad Request\r\n");
            else if (request.method == "POST")
                peer.answer(socket, "HTTP/1.1 201 Created\r\nLocation: " + peer.url().toUtf8() +
                                        "/storage/v1/upload/resumable/one\r\n");
            else if (request.method == "HEAD")
                peer.answer(socket, "HTTP/1.1 200 OK\r\nUpload-Offset: 0\r\nUpload-Length: 7340032\r\n");
            else
                peer.drip(socket,
                          request.method == "GET" ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 204 No Content\r\n",
                          headers, 50, piece);
        });
        SupabaseCloudService cloud(network, peer.url(), QStringLiteral("key"));
        cloud.setStallLimit(1000ms);
        cloud.setFirstRetryPause(10ms);
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (method == u"GET") {
            QVERIFY(!awaited(cloud.connectToCloud()));
            error = capture->records().value(0).second;
        } else {
            QVERIFY(awaited(cloud.connectToCloud()));
            error = uploadError(cloud, writeFile(QStringLiteral("data.zip"), randomBytes(7 * 1024 * 1024)),
                                QStringLiteral("korvane_data_drip"))
                        .value_or(QString());
            int patches = 0;
            for (const ScriptedPeer::Request &request : peer.requests())
                patches += request.method == "PATCH" ? 1 : 0;
            // A head that never ends counts as an interruption like any other, so the chunk is
            // sent as often as the service allows and no more.
            QCOMPARE(patches, SupabaseCloudService::kChunkAttempts);
        }
        QVERIFY2(error.contains(failure), qPrintable(error));
        // Each try is given up within two stall limits: a sanity bound, far from the 22 seconds
        // the drip of one answer lasts.
        QVERIFY2(clock.elapsed() < 30'000, qPrintable(QString::number(clock.elapsed())));
    }

    void largeAnswersAreCut_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("bucket listing") << QStringLiteral("GET");
        QTest::newRow("refusal of an upload") << QStringLiteral("POST");
    }

    void largeAnswersAreCut()
    {
        // An answer the program reads whole is small; one that goes on is cut at 1 MiB, with a
        // message, long before it could weigh on memory.
        QFETCH(QString, method);
        // 512 MiB, far above the 1 MiB cut, so that the peer does not run out by itself and it is
        // the client that ends the answer.
        const qint64 bound = qint64(512) << 20;
        // In the POST row the listing and the check are answered normally, so the connection
        // succeeds and only the refusal of the upload is flooded. In the GET row the flood comes
        // with the listing itself.
        ScriptedPeer peer([&](const ScriptedPeer::Request &request, QTcpSocket &socket) {
            if (request.method == "GET" && method == u"POST")
                peer.answer(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", "[]");
            else if (request.method == "HEAD")
                peer.answer(socket, "HTTP/1.1 400 Bad Request\r\n");
            else
                peer.flood(socket,
                           request.method == "GET"
                               ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               : "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n",
                           bound);
        });
        SupabaseCloudService cloud(network, peer.url(), QStringLiteral("key"));
        // The place marker takes the HTTP status. The rows use 200 and 400, which shows that the
        // cut applies to the body of a success as well as to that of a refusal.
        const QString cut =
            QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): larger than 1048576 "
                           "bytes");
        if (method == u"GET") {
            QVERIFY(!awaited(cloud.connectToCloud()));
            QCOMPARE(capture->records().value(0).second,
                     QStringLiteral("Cloud test failed: ") + cut.arg(200));
        } else {
            QVERIFY(awaited(cloud.connectToCloud()));
            const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(1000));
            QCOMPARE(uploadError(cloud, path, QStringLiteral("korvane_data_flood")).value_or(QString()),
                     cut.arg(400));
        }
        // The peer could have gone on to half a gigabyte; the client left after little more
        // than the limit and what the system's buffers hold.
        QVERIFY2(peer.written() < 64 * 1024 * 1024, qPrintable(QString::number(peer.written())));
    }

    // The status line and headers of an answer are a few hundred bytes; a peer that sends more
    // than 64 KiB of them is cut off with a message, whatever follows.
    void oversizedAnswerHeadsAreCut()
    {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        // Grows to just over 100 KiB in short lines with different names, so it is the total that
        // exceeds 64 KiB and not a single long line.
        for (int i = 0; head.size() <= 100 * 1024; ++i)
            head += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(40, 'x') + "\r\n";
        ScriptedPeer peer(
            [&](const ScriptedPeer::Request &, QTcpSocket &socket) { peer.answer(socket, head, "[]"); });
        SupabaseCloudService cloud(network, peer.url(), QStringLiteral("key"));
        QVERIFY(!awaited(cloud.connectToCloud()));
        QCOMPARE(
            capture->records().value(0).second,
            QStringLiteral("Cloud test failed: Unexpected answer from the cloud storage: headers larger than "
                           "65536 bytes"));
    }

    void earlyRefusalOfALargerStandardUpload_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("failure");
        // 2.5, 4 and 6 MiB. The last is the largest size that still goes as a standard upload; a
        // bigger file would be sent in chunks and not meet this refusal.
        for (const qint64 size : {qint64(5) << 19, qint64(4) << 20, qint64(6) << 20}) {
            const QByteArray mib = QByteArray::number(double(size) / (1 << 20), 'f', 1) + " MiB";
            QTest::newRow(QByteArray("duplicate, " + mib).constData())
                << QStringLiteral("duplicate") << size << kDuplicate;
            QTest::newRow(QByteArray("over the standard limit, " + mib).constData())
                << QStringLiteral("too large") << size << kTooLarge;
        }
    }

    void earlyRefusalOfALargerStandardUpload()
    {
        // Refused before its body is read, with more of the body left than the system's
        // buffers take: the answer is read while sending, not after the stall limit.
        QFETCH(QString, situation);
        QFETCH(qint64, size);
        QFETCH(QString, failure);
        auto cloud = connectedService();
        QVERIFY(cloud);
        // Twice the 15 seconds allowed below, so an upload that notices the refusal only when the
        // limit runs out cannot pass.
        cloud->setStallLimit(30s);
        const QString object = QStringLiteral("korvane_data_early_large");
        refuseTheNextUpload(*cloud, object, situation, 64 * 1024);
        if (QTest::currentTestFailed())
            return;
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(size));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(uploadError(*cloud, path, object).value_or(QString()), failure);
        // A sanity bound, far below the stall limit the old wait ended at.
        QVERIFY2(clock.elapsed() < 15'000, qPrintable(QString::number(clock.elapsed())));
        const QList<RecordedRequest> requests = emulator->requests();
        QCOMPARE(requests.size(), 2);
        // The body was not read to its end, so the error came from an answer that arrived while
        // sending.
        QVERIFY2(requests[1].bodySize < size, qPrintable(QString::number(requests[1].bodySize)));
        // The abandoned upload must not spoil the client for the request that follows.
        QVERIFY(awaited(cloud->testConnection()));
    }

    void storedCopyIsCheckedByItsEnd_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("fault");   // the emulator's
        QTest::addColumn<QString>("failure"); // empty: the copy matches

        // Above 6 MiB, so this goes in two chunks. The additional 5 bytes put the end of the file,
        // which is what gets compared, off any round boundary.
        const qint64 large = 7 * 1024 * 1024 + 5;
        QTest::newRow("standard upload, stored as sent") << qint64(300'000) << QString() << QString();
        QTest::newRow("resumable upload, stored as sent") << large << QString() << QString();
        // Shorter than the 65'536 bytes that are compared, so the range has to begin at 0 and
        // cover the whole object.
        QTest::newRow("small object, read whole") << qint64(1000) << QString() << QString();
        QTest::newRow("standard upload, other bytes stored")
            << qint64(300'000) << QStringLiteral("POST")
            << QStringLiteral(
                   "The cloud copy does not match the uploaded archive (its last 65536 bytes differ)");
        QTest::newRow("resumable upload, other bytes stored")
            << large << QStringLiteral("PATCH")
            << QStringLiteral(
                   "The cloud copy does not match the uploaded archive (its last 65536 bytes differ)");
        QTest::newRow("small object, other bytes stored")
            << qint64(1000) << QStringLiteral("POST")
            << QStringLiteral(
                   "The cloud copy does not match the uploaded archive (its last 1000 bytes differ)");
        QTest::newRow("the part without its status")
            << qint64(300'000) << QStringLiteral("GET")
            << QStringLiteral(
                   "Unexpected answer from the cloud storage (HTTP 200): not the end of the stored object");
    }

    void storedCopyIsCheckedByItsEnd()
    {
        QFETCH(qint64, size);
        QFETCH(QString, fault);
        QFETCH(QString, failure);
        auto cloud = connectedService();
        QVERIFY(cloud);
        // Builds a name of its own for each row from the tag, with each character outside a to z
        // and the underscore replaced: "small object, read whole" ends as
        // small_object__read_whole. Tags that differ only in such characters would share an
        // object.
        const QString object =
            QStringLiteral("korvane_data_tail_%1")
                .arg(QString::fromLatin1(QTest::currentDataTag()))
                .replace(QRegularExpression(QStringLiteral("[^a-z_]")), QStringLiteral("_"));
        const QByteArray content = randomBytes(size);
        const QString path = writeFile(QStringLiteral("data.zip"), content);
        if (fault == u"POST" || fault == u"PATCH") {
            EmulatorFault altered;
            altered.method = fault;
            altered.alterTail = true;
            // Applies to each matching request, so in a resumable upload the last chunk is altered
            // whatever the number of chunks.
            altered.times = -1;
            emulator->setFault(altered);
        }
        // The upload has to succeed even with altered bytes: its answers give no sign of the
        // change, and only the comparison with the stored copy can find it.
        VERIFY_UPLOAD(*cloud, path, object);
        // Removes the fault and the upload's requests, so the one request counted below is the
        // check's own.
        emulator->reset();
        if (fault == u"GET")
            emulator->setFault(EmulatorFault::answer(QStringLiteral("GET"),
                                                     QStringLiteral("/storage/v1/object"), 200, content));
        const std::optional<QString> error = awaitedError(cloud->verifyStoredCopy(object, path));
        QCOMPARE(error.value_or(QString()), failure);

        const QList<RecordedRequest> requests = emulator->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QStringLiteral("GET"));
        QCOMPARE(requests[0].path, QStringLiteral("/storage/v1/object/Korvane/") + object);
        // The last 65'536 bytes, or everything when the object is smaller. The end of a range is
        // inclusive, hence size - 1: 300'000 bytes give bytes=234464-299999, and 1'000 bytes give
        // bytes=0-999.
        const qint64 start = std::max<qint64>(0, size - 65536);
        QCOMPARE(requests[0].header(QStringLiteral("Range")),
                 QStringLiteral("bytes=%1-%2").arg(start).arg(size - 1));
        // 206 marks a partial answer. The row with the fault gets 200, and the service refuses
        // that because it is no proof that the bytes are the end of the object.
        QCOMPARE(requests[0].status, fault == u"GET" ? 200 : 206);
        QCOMPARE(requests[0].header(QStringLiteral("apikey")), emulator->anonKey());
    }

    void wholeObjectInsteadOfItsEnd()
    {
        // A peer that ignores the range would send the whole archive, hundreds of megabytes.
        const QByteArray content = randomBytes(300'000);
        ScriptedPeer peer([&](const ScriptedPeer::Request &request, QTcpSocket &socket) {
            if (request.target == "/storage/v1/bucket")
                peer.answer(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", "[]");
            else
                peer.answer(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n", content);
        });
        SupabaseCloudService cloud(network, peer.url(), QStringLiteral("key"));
        QVERIFY(awaited(cloud.connectToCloud()));
        const QString path = writeFile(QStringLiteral("data.zip"), content);
        // The stored bytes are the right ones, yet the check fails: reading stops once the answer
        // exceeds the 65'536 bytes asked for, so a large archive is not downloaded to compare its
        // end.
        QCOMPARE(
            awaitedError(cloud.verifyStoredCopy(QStringLiteral("korvane_data_whole"), path))
                .value_or(QString()),
            QStringLiteral("Unexpected answer from the cloud storage (HTTP 200): larger than 65536 bytes"));
        QCOMPARE(peer.requests().last().headers.value("range"), QByteArray("bytes=234464-299999"));
    }

    void headerValuesInMessagesAreRedactedAndEscaped_data()
    {
        QTest::addColumn<QString>("offset"); // the value the service sends; %1 is the key
        QTest::addColumn<QString>("shown");  // as the message shows it
        // A service could repeat the key in a header, and the message quotes that header. The key
        // must then appear only as [redacted].
        QTest::newRow("the key") << QStringLiteral("%1") << QStringLiteral("[redacted]");
        // Such characters change the order in which text is displayed, so a message holding them
        // could read differently from what it says. They are shown as written-out escapes instead.
        QTest::newRow("bidirectional controls")
            << QStringLiteral("12\u202e34\u2066") << QStringLiteral("12\\u202e34\\u2066");
        QTest::newRow("control characters")
            << QStringLiteral("1\t2\u001b[31m") << QStringLiteral("1\\t2\\u001b[31m");
        // 100 digits are cut to 40, which keeps the length of a message out of the peer's hands.
        QTest::newRow("long") << QString(100, QLatin1Char('9')) << QString(40, QLatin1Char('9'));
    }

    void headerValuesInMessagesAreRedactedAndEscaped()
    {
        QFETCH(QString, offset);
        QFETCH(QString, shown);
        auto cloud = connectedService();
        QVERIFY(cloud);
        EmulatorFault odd = EmulatorFault::answer(QStringLiteral("PATCH"), kResumable, 204);
        // arg() is called only where there is a place marker, since Qt logs a warning when it
        // finds none to fill.
        odd.headers.insert(QStringLiteral("Upload-Offset"),
                           offset.contains(QLatin1String("%1")) ? offset.arg(emulator->anonKey()) : offset);
        emulator->setFault(odd);
        const QString path = writeFile(QStringLiteral("data.zip"), randomBytes(7 * 1024 * 1024));
        const QString error =
            uploadError(*cloud, path, QStringLiteral("korvane_data_odd")).value_or(QString());
        // The 7 MiB file starts with a chunk of 6 MiB, hence 6291456 bytes sent from offset 0. An
        // offset that does not fit what was sent ends the upload with this message, because the
        // service's state is then unknown.
        QCOMPARE(error,
                 QStringLiteral("Unexpected answer from the cloud storage (HTTP 204): upload offset \"%1\" "
                                "after sending 6291456 bytes from 0")
                     .arg(shown));
        QVERIFY(!error.contains(emulator->anonKey()));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output has
// to be included after the definition, as the last line does.
KORVANE_TEST_MAIN(TestSupabaseCloudService)
#include "tst_supabase_cloud_service.moc"
