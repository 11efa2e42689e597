/*
 * Tests a cloud object store over HTTP and uploads local files to it as multipart forms. request()
 * prepares the address and headers, and send() performs the transfer: it throws when the transfer
 * stalls or breaks, but returns an HTTP answer whatever its status. The callers judge that status
 * and build refusals with storageError(). connectToCloud() has to set up the client first, since
 * the base address is stored there; until then a test gives false and an upload throws. An upload
 * first asks whether the object exists, which decides between PUT and POST.
 */
#include "services/cloud/supabase_cloud_service.h"

#include "services/cloud/storage_error.h"
#include "services/diagnostics.h"
#include "services/korvane_error.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Redirects are not followed, so a 302 counts as a refusal like any other status outside this
// range.
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// A member of an error answer as text; servers send the status code as text or as a number.
QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers are printed as integers because the plain double form keeps six digits:
        // 1234567 would become "1.23457e+06". The limit keeps the cast within range and exact.
        if (std::trunc(number) == number && std::abs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Covers JSON null and an undefined value alike; a caller that must tell them apart checks
    // before calling.
    default:
        return QStringLiteral("null");
    }
}

bool isOptionalInteger(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return true;
    // JSON has one number type, so 5 and 5.0 both pass, while 5.5 and the text "5" do not.
    return value.isDouble() && std::trunc(value.toDouble()) == value.toDouble();
}

bool isOptionalTextList(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    // An empty list passes, as all_of() holds for no items.
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &item) { return item.isString(); });
}

// Checks types only: an empty name passes, a missing one does not. testConnection() requires this
// of every entry, so one malformed record fails the whole test.
bool isBucketRecord(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject record = value.toObject();
    for (const char *member : {"id", "name", "owner", "created_at", "updated_at"})
        if (!record.value(QLatin1String(member)).isString())
            return false;
    return record.value(QLatin1String("public")).isBool() &&
           isOptionalInteger(record.value(QLatin1String("file_size_limit"))) &&
           isOptionalTextList(record.value(QLatin1String("allowed_mime_types")));
}

// The file name of a form part as a quoted string. Quotes and backslashes are escaped;
// control characters (CR and LF above all) are percent-encoded as browsers do, so that a
// path can never end the header early. Other bytes go as UTF-8, as multipart/form-data
// expects (RFC 7578 advises against the filename* form).
QByteArray quotedFileName(const QString &path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray quoted("\"");
    for (const char c : path.toUtf8()) {
        // Plain char may be signed, and the bytes of a non-ASCII letter would then be negative and
        // be taken for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            quoted += '%';
            // The two halves of the byte become two digits: a line feed, 0x0a, gives 0 and A,
            // hence "%0A".
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0x0f];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

// The result handed back from the worker thread. When `error` is not empty the other two members
// are not a usable form, so it has to be checked first.
struct Form {
    QByteArray boundary;
    QByteArray body;
    QString error;
};

// Runs on a worker thread: reads the file whole and wraps it in the upload form.
Form buildForm(const QString &localPath)
{
    Form form;
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        form.error =
            fileSystemError(QStringLiteral("Cannot open file"), localPath, file.errorString()).text();
        return form;
    }
    const QByteArray content = file.readAll();
    // readAll() has no failure result of its own and may return only part of the file, so the
    // error state is what tells a complete read from a broken one.
    if (file.error() != QFileDevice::NoError) {
        form.error =
            fileSystemError(QStringLiteral("Cannot read file"), localPath, file.errorString()).text();
        return form;
    }

    const QMimeDatabase mimeTypes;
    // Only the name is matched, so the content is not inspected; an unknown extension falls back
    // to the general binary type below.
    const QMimeType type = mimeTypes.mimeTypeForFile(localPath, QMimeDatabase::MatchExtension);
    const QByteArray contentType = type.isValid() && !type.isDefault()
                                       ? type.name().toUtf8()
                                       : QByteArrayLiteral("application/octet-stream");

    // Four 32-bit numbers make 16 bytes, or 32 hex digits after the prefix. The draw is repeated
    // if the file happens to contain the result, because the receiver could then end the file part
    // too early.
    do {
        quint32 random[4];
        QRandomGenerator::system()->fillRange(random);
        form.boundary = QByteArrayLiteral("korvane-") +
                        QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
    } while (content.contains(form.boundary));

    const QByteArray delimiter = QByteArrayLiteral("--") + form.boundary;
    QByteArray &body = form.body;
    // Room for the content plus the form's own lines, so that a large buffer is rarely reallocated
    // while it is filled. Longer headers still fit, at the price of one more allocation.
    body.reserve(content.size() + 512);
    body += delimiter + "\r\n";
    body += "Content-Disposition: form-data; name=\"cacheControl\"\r\n\r\n";
    body += "3600\r\n";
    body += delimiter + "\r\n";
    body += "Content-Disposition: form-data; name=\"\"; filename=" + quotedFileName(localPath) + "\r\n";
    body += "Content-Type: " + contentType + "\r\n\r\n";
    body += content;
    // The line break before the closing delimiter belongs to the delimiter, so the stored file
    // gains no extra bytes.
    body += "\r\n" + delimiter + "--\r\n";
    return form;
}

// An upload body that can be read once only. Qt quietly sends a request again when its
// connection breaks; for an upload that would mean a second copy of the archive (or a
// "Duplicate" refusal of a POST that did land), so the body refuses to rewind and the
// broken transfer is reported instead.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : _data(std::move(data)) { open(QIODevice::ReadOnly); }
    ~OneShotBody() override
    {
        // Giving back hundreds of megabytes takes tens of milliseconds; not on the UI thread.
        if (_data.size() > (qsizetype(1) << 20))
            QThreadPool::globalInstance()->start(
                [data = std::move(_data)]() mutable { data = QByteArray(); });
    }

    // Tells Qt that the data cannot be rewound. In exchange Qt does not take the length from the
    // device, so send() has to state it.
    bool isSequential() const override { return true; }
    // The base class counts bytes it has already pulled into its own buffer. With 100 bytes, 30
    // pulled and 10 of those consumed, this gives 70 + 20 = 90.
    qint64 bytesAvailable() const override { return _data.size() - _position + QIODevice::bytesAvailable(); }
    qint64 size() const override { return _data.size(); }
    bool seek(qint64) override { return false; }

protected:
    qint64 readData(char *into, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, _data.size() - _position);
        // Tells the two empty cases apart: -1 at the end of the data, 0 when nothing was asked for
        // while data remains.
        if (count <= 0)
            return _position >= _data.size() ? -1 : 0;
        std::memcpy(into, _data.constData() + _position, static_cast<std::size_t>(count));
        _position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _position = 0;
};

// send() can resume from inside the reply's own signal, where deleting the reply at once would
// destroy an object still in use. Deletion therefore waits for the event loop.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

// Stores the settings without checking them; initializeClient() does that on the first connect.
// The network manager is borrowed and must outlive this object.
SupabaseCloudService::SupabaseCloudService(QNetworkAccessManager &network, QString supabaseUrl,
                                           QString anonKey, QObject *parent)
    : CloudService(parent), _network(network), _url(std::move(supabaseUrl)), _anonKey(std::move(anonKey))
{
}

SupabaseCloudService::~SupabaseCloudService() = default;

QString SupabaseCloudService::clientInfo()
{
    return QStringLiteral("korvane-cloud-sync/" KORVANE_VERSION);
}

// Checks the settings without touching the network. It gives true or throws, and _baseUrl changes
// only after both checks have passed.
bool SupabaseCloudService::initializeClient()
{
    QString base = _url.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        throw KorvaneError(QStringLiteral("Invalid cloud URL"));
    if (_anonKey.isEmpty())
        throw KorvaneError(QStringLiteral("The cloud key is missing"));
    _baseUrl = url;
    return true;
}

// Bad settings and a failed test both end as false rather than as an exception. When
// initializeClient() throws, _client stays unset, so the next call checks the settings again.
QCoro::Task<bool> SupabaseCloudService::connectToCloud()
{
    try {
        // The client is made once; later calls keep it and only test again.
        if (!_client)
            _client = initializeClient();
    } catch (const std::exception &error) {
        qCCritical(lcCloud).noquote().nospace()
            << "Cloud connection failed: " << redacted(QString::fromUtf8(error.what()));
        setConnected(false);
        co_return false;
    }
    const bool connected = co_await testConnection();
    // Repeats what testConnection() has set; setConnected() emits nothing when the value is
    // unchanged.
    setConnected(connected);
    co_return connected;
}

// Without a client it returns false and leaves the connected flag as it was; otherwise the flag
// follows the result.
QCoro::Task<bool> SupabaseCloudService::testConnection()
{
    if (!_client)
        co_return false;
    // Both handlers leave their text here, so the logging and the state change are written once,
    // below them.
    QString failure;
    try {
        const Answer answer = co_await send(Method::Get, request(QStringLiteral("/bucket")), {});
        if (!isSuccess(answer.status))
            throw storageError(Method::Get, answer);
        const QJsonDocument document = QJsonDocument::fromJson(answer.body);
        const QJsonArray buckets = document.array();
        // array() gives an empty list for anything that is not an array, and all_of() accepts an
        // empty list, so isArray() must be asked separately. A real empty list passes: no buckets
        // still means a working connection.
        if (!document.isArray() || !std::all_of(buckets.begin(), buckets.end(), isBucketRecord))
            throw KorvaneError(
                QStringLiteral("Unexpected answer from the cloud storage: not a list of buckets"));
        setConnected(true);
        co_return true;
    } catch (const KorvaneError &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qCCritical(lcCloud).noquote().nospace() << "Cloud test failed: " << redacted(failure);
    setConnected(false);
    co_return false;
}

// The arguments are taken by value because the coroutine suspends, and references to a caller's
// temporaries could be gone when it resumes.
QCoro::Task<> SupabaseCloudService::uploadFile(QString localPath, QString objectName)
{
    if (!_client)
        throw KorvaneError::withMessage(QStringLiteral("Cloud not connected"));
    const QString path = QStringLiteral("/object/") + objectPath(objectName);
    // Decides the method: PUT replaces an object that is there, POST creates a new one. A refusal
    // here throws before the local file is read.
    const bool exists = co_await objectExists(path);
    co_await sendFile(exists ? Method::Put : Method::Post, path, localPath);
}

// `path` must begin with a slash: "/bucket" is appended straight after "/storage/v1".
QNetworkRequest SupabaseCloudService::request(const QString &path) const
{
    // The path is already percent-encoded; the tolerant parser keeps it as it is.
    QNetworkRequest request(
        QUrl(_baseUrl.toString(QUrl::FullyEncoded) + QStringLiteral("/storage/v1") + path));
    const QByteArray key = _anonKey.toUtf8();
    request.setRawHeader("apikey", key);
    request.setRawHeader("Authorization", "Bearer " + key);
    request.setRawHeader("X-Client-Info", clientInfo().toUtf8());
    // A redirect would carry the key to wherever it points: treat it as an answer instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 only: the one-shot upload body and the stall clock are proven on it.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

QString SupabaseCloudService::objectPath(const QString &objectName) const
{
    // Slashes are kept so that an object name can have folders: "a b/c.zip" becomes "a%20b/c.zip"
    // after the bucket. The encoded text is plain ASCII, so reading it as Latin-1 loses nothing.
    return kBucket + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(objectName, "/"));
}

// `body` is used by POST and PUT only; GET and HEAD callers pass an empty one. The local objects
// live in the coroutine's frame, so the lambdas below may refer to them across the wait.
QCoro::Task<SupabaseCloudService::Answer> SupabaseCloudService::send(Method method, QNetworkRequest request,
                                                                     QByteArray body)
{
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    switch (method) {
    case Method::Get:
        reply.reset(_network.get(request));
        break;
    case Method::Head:
        reply.reset(_network.head(request));
        break;
    case Method::Post:
    case Method::Put: {
        auto *device = new OneShotBody(std::move(body));
        // Both settings are needed for a body that is read once: Qt would otherwise buffer the
        // whole sequential device before sending, and without buffering it needs the length
        // stated.
        request.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        reply.reset(method == Method::Post ? _network.post(request, device) : _network.put(request, device));
        // The reply reads from the device while it sends, so the device is made its child and is
        // freed together with it.
        device->setParent(reply.get());
        break;
    }
    }

    // Any movement, either way, restarts the clock; only silence counts.
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(_stallLimit);
    bool timedOut = false;
    const auto restart = [&stall] { stall.start(); };
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &stall, restart);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &stall, restart);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &stall, restart);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &stall, restart);
    // abort() makes the reply finish, which wakes the wait below; the flag records that the end
    // came from this clock. With the reply as context, the connection goes when either object
    // does.
    QObject::connect(&stall, &QTimer::timeout, reply.get(), [&timedOut, raw = reply.get()] {
        timedOut = true;
        raw->abort();
    });
    // Started before the wait, so a connection that never opens is also bounded by the limit.
    stall.start();

    co_await reply.get();
    stall.stop();

    // Must come before the general error check: an aborted reply also carries an error, and the
    // user would read of a cancelled operation instead of a timeout.
    if (timedOut) {
        // A limit of 2500 ms reads as "2.5" and one of 30000 ms as "30".
        const QString seconds = QString::number(static_cast<double>(_stallLimit.count()) / 1000.0);
        throw KorvaneError(
            QStringLiteral("Request timed out: no response from the cloud for %1 seconds").arg(seconds));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt numbers connection and proxy errors below 200 and most HTTP refusals above. A closed
    // connection (2) is thus a failed transfer, while a 404 (203) goes back to the caller as an
    // answer.
    const QNetworkReply::NetworkError error = reply->error();
    // Qt also reports HTTP error statuses as errors; only a failed transfer counts here,
    // including one that broke off after the status line.
    const bool transferFailed = !status.isValid() || (error > QNetworkReply::NoError && error < 200) ||
                                error == QNetworkReply::ProtocolFailure;
    if (transferFailed) {
        // Qt describes a connection that broke under an upload only as "Unknown error".
        const bool upload = method == Method::Post || method == Method::Put;
        const bool brokeOff =
            error == QNetworkReply::ContentReSendError || error == QNetworkReply::UnknownNetworkError;
        const QString reason = upload && brokeOff
                                   ? QStringLiteral("Connection closed before the upload was complete")
                                   : reply->errorString();
        // Credentials, query and fragment are dropped, so the message shows only where the request
        // went.
        const QString uri =
            reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        throw KorvaneError(redacted(QStringLiteral("%1, uri=%2").arg(reason, uri)));
    }

    Answer answer;
    answer.status = status.toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // The reply has finished by now, so this is the whole body; for a HEAD request it is empty.
    answer.body = reply->readAll();
    co_return answer;
}

// Asks with HEAD, so the object's content is not transferred.
QCoro::Task<bool> SupabaseCloudService::objectExists(QString path)
{
    QNetworkRequest head = request(path);
    head.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Answer answer = co_await send(Method::Head, head, {});
    if (isSuccess(answer.status))
        co_return true;
    StorageError error = storageError(Method::Head, answer);
    // The service answers a missing object with 400 or 404; anything else is a refusal.
    if (error.statusCode() == u"400" || error.statusCode() == u"404")
        co_return false;
    // Taking a 401 or a 500 for a missing object would start an upload on the strength of an
    // answer that says nothing about the object.
    throw error;
}

QCoro::Task<> SupabaseCloudService::sendFile(Method method, QString path, QString localPath)
{
    // Reading a large file would freeze the calling thread. The worker reports trouble as text in
    // the form, which is turned into an exception here, after the wait.
    Form form = co_await QtConcurrent::run(buildForm, localPath);
    if (!form.error.isEmpty())
        throw KorvaneError(form.error);

    QNetworkRequest upload = request(path);
    upload.setHeader(QNetworkRequest::ContentTypeHeader,
                     QByteArray(QByteArrayLiteral("multipart/form-data; boundary=") + form.boundary));
    // Asks that a POST does not overwrite: an object that appeared after the existence check leads
    // to a refusal, not to a silent replacement.
    upload.setRawHeader("x-upsert", "false");
    // Moving the body avoids a second copy of the file in memory. The boundary was put in the
    // header above, and form.body is not used again.
    const Answer answer = co_await send(method, upload, std::move(form.body));
    if (!isSuccess(answer.status))
        throw storageError(method, answer);

    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    // A success status alone is not enough: a page from a proxy can also come with 200 but has no
    // "Key". The error quotes at most the first 200 bytes of such an answer.
    if (!document.isObject() || !document.object().value(QLatin1String("Key")).isString())
        throw KorvaneError(
            redacted(QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): %2")
                         .arg(QString::number(answer.status), QString::fromUtf8(answer.body.left(200)))));
}

// Builds the error for a refusal from the most precise source available: the members of a JSON
// answer, then the raw body, then the HTTP status line.
StorageError SupabaseCloudService::storageError(Method method, const Answer &answer) const
{
    const QString httpStatus = QString::number(answer.status);
    const QString bodyText = QString::fromUtf8(answer.body);
    // A HEAD answer has no body to parse, so the reason phrase normally serves as the message.
    if (method == Method::Head)
        return StorageError(redacted(bodyText.isEmpty() ? answer.reason : bodyText), httpStatus,
                            std::nullopt);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    // An HTML page from a gateway, for example, ends here and becomes the message as it stands.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return StorageError(redacted(bodyText), httpStatus, std::nullopt);

    const QJsonObject object = document.object();
    const QJsonValue message = object.value(QLatin1String("message"));
    const QJsonValue statusCode = object.value(QLatin1String("statusCode"));
    const QJsonValue error = object.value(QLatin1String("error"));
    // The code in the body wins over the HTTP status: HTTP 400 with "statusCode": "404" is
    // reported as 404. A member that is present but null is not undefined, so it is shown as
    // "null".
    return StorageError(redacted(message.isUndefined() ? bodyText : jsonText(message)),
                        statusCode.isUndefined() ? httpStatus : redacted(jsonText(statusCode)),
                        error.isUndefined() ? std::nullopt
                                            : std::optional<QString>(redacted(jsonText(error))));
}

// Works on its own copy of the text. An empty key is skipped because replacing an empty pattern
// would insert the marker between all characters.
QString SupabaseCloudService::redacted(QString text) const
{
    // Peers and error strings may echo what they were sent; the key never goes further.
    if (!_anonKey.isEmpty())
        text.replace(_anonKey, QStringLiteral("[redacted]"));
    return text;
}
