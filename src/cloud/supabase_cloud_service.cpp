/*
 * Keeps one named object per upload in a storage bucket over HTTP and reads it back to check it.
 * connectToCloud must have accepted the address and key once before anything else works, because
 * the other operations build on the base address it stores. An upload first asks whether the
 * object exists, then takes either a single multipart request or a chunked, resumable one.
 * Requests get their headers in request() and leave through exchange(); a status outside 2xx
 * becomes a StorageError. The measured upload rate and the progress timer are shared by the whole
 * object, so the code assumes one upload at a time.
 */
#include "cloud/supabase_cloud_service.h"

#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "app/visible_text.h"
#include "cloud/answer_head.h"
#include "cloud/http_client.h"
#include "cloud/upload_body.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// JSON numbers arrive as doubles, so a whole number is one that truncation leaves unchanged:
// 1048576 passes, 1.5 does not. A missing member and an explicit null both count as not set.
bool isOptionalInteger(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return true;
    return value.isDouble() && std::trunc(value.toDouble()) == value.toDouble();
}

bool isOptionalTextList(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    // An empty list passes, since all_of is true when there is nothing to test.
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &item) { return item.isString(); });
}

// A missing member reads as undefined and so fails the same type test as one of the wrong type.
// Members not named here are ignored, so additions to the record do no harm.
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

// A text the service sent, escaped as the program's sinks escape bodies, and further the
// characters that reorder a line's display (Unicode bidirectional formatting).
QString visibleServerText(const QString &text)
{
    const auto isBidi = [](char16_t c) {
        return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
               (c >= 0x2066 && c <= 0x2069);
    };
    QString out;
    for (const QChar c : visibleControlCharacters(text)) {
        if (isBidi(c.unicode()))
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

// Only stores its arguments. The address and key are checked in initializeClient, so bad settings
// show up as a failed connection, not here. The HTTP client is held by reference and must outlive
// this object.
SupabaseCloudService::SupabaseCloudService(HttpClient &http, QString supabaseUrl, QString anonKey,
                                           QObject *parent)
    : CloudService(parent), _http(http), _url(std::move(supabaseUrl)), _anonKey(std::move(anonKey))
{
}

SupabaseCloudService::~SupabaseCloudService() = default;

QString SupabaseCloudService::clientInfo()
{
    return QStringLiteral("korvane-cloud-sync/" KORVANE_VERSION);
}

// Returns true or throws, never false. The base address is assigned last, so a rejected setting
// leaves it untouched.
bool SupabaseCloudService::initializeClient()
{
    QString base = _url.trimmed();
    // request() appends "/storage/v1" to this text; a trailing slash left in place would give
    // "//storage/v1".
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

// Bad settings and a failed test both end in false, not in an exception. No stop token is passed
// on, so a test started from here cannot be cancelled by the caller.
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
    setConnected(connected);
    co_return connected;
}

QCoro::Task<bool> SupabaseCloudService::testConnection(std::stop_token stop)
{
    // Without a base address there is nothing to ask; the connected state is left as it was.
    if (!_client)
        co_return false;
    QString failure;
    try {
        const HttpAnswer answer = accepted(co_await exchange(request("GET", QStringLiteral("/bucket")), stop),
                                           StorageError::Route::Object);
        // Text that is not JSON gives a null document whose array() is empty, and an empty array
        // satisfies all_of. The isArray() test is therefore what rejects it, while a real but
        // empty list of buckets is accepted.
        const QJsonDocument document = QJsonDocument::fromJson(answer.body);
        const QJsonArray buckets = document.array();
        if (!document.isArray() || !std::all_of(buckets.begin(), buckets.end(), isBucketRecord))
            throw KorvaneError(
                QStringLiteral("Unexpected answer from the cloud storage: not a list of buckets"));
        setConnected(true);
        co_return true;
    } catch (const OperationCancelled &) {
        // A cancelled test says nothing about the cloud, so the connected state stays as it is.
        // This handler stands first so that the broader ones below cannot turn a cancellation into
        // a failed test.
        throw;
    } catch (const KorvaneError &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qCCritical(lcCloud).noquote().nospace() << "Cloud test failed: " << redacted(failure);
    setConnected(false);
    co_return false;
}

QCoro::Task<> SupabaseCloudService::uploadFile(QString localPath, QString objectName, std::stop_token stop)
{
    // Asks whether the base address was set up, not whether the last connection test succeeded.
    if (!_client)
        throw KorvaneError::withMessage(QStringLiteral("Cloud not connected"));
    throwIfStopped(stop);
    const QString path = QStringLiteral("/object/") + objectPath(objectName);
    // The answer picks PUT or POST for a small file and the x-upsert value for a resumable one.
    const bool exists = co_await objectExists(path, stop);

    // Opened only to learn that the file is readable and how long it is. The senders get the path
    // and this size, so the file must not change until the upload ends.
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw fileSystemError(QStringLiteral("Cannot open file"), localPath, file.errorString());
    const qint64 size = file.size();
    file.close();

    // A file of exactly 6291456 bytes still goes as one request; one byte more makes it a
    // resumable upload of two chunks.
    if (size > kResumableThreshold)
        co_await sendResumable(exists, objectName, localPath, size, stop);
    else
        co_await sendFile(exists ? "PUT" : "POST", path, localPath, size, stop);
}

// Takes the size from the headers of a HEAD answer, without fetching the object. A missing or
// unreadable length throws, so it cannot be mistaken for an empty object.
QCoro::Task<qint64> SupabaseCloudService::storedSize(QString objectName)
{
    if (!_client)
        throw KorvaneError::withMessage(QStringLiteral("Cloud not connected"));
    HttpRequest head = request("HEAD", QStringLiteral("/object/") + objectPath(objectName));
    head.addHeader("Content-Type", "application/json");
    const HttpAnswer answer = accepted(co_await exchange(std::move(head)), StorageError::Route::Head);
    const std::optional<qint64> size = headerCount(answer.header("Content-Length"));
    if (!size)
        throw KorvaneError(
            QStringLiteral("Unexpected answer from the cloud storage: no size for the stored object"));
    co_return *size;
}

// Compares the end of the stored object with the end of the local file, and the total size when
// the answer gives it. Returning normally means they match; a mismatch or an unusable answer
// throws.
QCoro::Task<> SupabaseCloudService::verifyStoredCopy(QString objectName, QString localPath)
{
    if (!_client)
        throw KorvaneError::withMessage(QStringLiteral("Cloud not connected"));
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw fileSystemError(QStringLiteral("Cannot open file"), localPath, file.errorString());
    const qint64 size = file.size();
    // An empty file has no last byte, and the range below would come out as "bytes=0--1".
    if (size == 0)
        co_return;
    // For a 100000-byte file this is 34464, so the last 65536 bytes are asked for as
    // "bytes=34464-99999". A file of 64 KiB or less starts at 0 and is compared whole.
    const qint64 start = std::max<qint64>(0, size - kCheckedTail);
    QByteArray expected;
    // A failed seek leaves expected empty. As at least one byte is wanted here, the length test
    // below catches that as well as a short read.
    if (file.seek(start))
        expected = file.read(size - start);
    if (expected.size() != size - start)
        throw fileSystemError(QStringLiteral("Cannot read file"), localPath, file.errorString());
    file.close();

    HttpRequest get = request("GET", QStringLiteral("/object/") + objectPath(objectName));
    get.addHeader("Range", "bytes=" + QByteArray::number(start) + '-' + QByteArray::number(size - 1));
    get.answerLimit = expected.size();
    const HttpAnswer answer = accepted(co_await exchange(std::move(get)), StorageError::Route::Object);
    // The part asked for, or the whole object when that part is all of it.
    const QByteArray range = answer.header("Content-Range");
    // The closing slash makes the end position match in full: without it, "bytes 0-99" would also
    // match "bytes 0-999/1000".
    const QByteArray wanted = "bytes " + QByteArray::number(start) + '-' + QByteArray::number(size - 1) + '/';
    const bool part = answer.status == 206 && range.startsWith(wanted);
    // A plain 200 carries the object from its first byte, so it can be compared only if the range
    // began there too.
    if (!part && !(answer.status == 200 && start == 0))
        throw KorvaneError(
            QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): not the end of the "
                           "stored object")
                .arg(answer.status));
    if (part) {
        // What follows the slash is the length of the whole stored object. If it is not a readable
        // count, the size comparison is skipped and the bytes alone decide.
        const std::optional<qint64> total = headerCount(range.mid(wanted.size()));
        if (total && *total != size)
            throw KorvaneError(QStringLiteral("The cloud copy does not match the uploaded archive (the cloud "
                                              "holds %1 bytes, the archive has %2)")
                                   .arg(*total)
                                   .arg(size));
    }
    if (answer.body != expected)
        throw KorvaneError(
            QStringLiteral("The cloud copy does not match the uploaded archive (its last %1 bytes differ)")
                .arg(expected.size()));
}

HttpRequest SupabaseCloudService::request(QByteArray method, const QString &path) const
{
    // The path is already percent-encoded; the tolerant parser keeps it as it is.
    return request(std::move(method),
                   QUrl(_baseUrl.toString(QUrl::FullyEncoded) + QStringLiteral("/storage/v1") + path));
}

// Adds the key for whatever address it is given, so a caller must pass only addresses on the
// project's host. createUpload checks the address the service returns for this reason.
HttpRequest SupabaseCloudService::request(QByteArray method, QUrl url) const
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    const QByteArray key = _anonKey.toUtf8();
    request.headers = {
        {"apikey", key}, {"Authorization", "Bearer " + key}, {"X-Client-Info", clientInfo().toUtf8()}};
    return request;
}

// Slashes stay as they are, so a name can contain folders: "a b/c.zip" becomes
// "Korvane/a%20b/c.zip". The encoded text is pure ASCII, which makes the Latin-1 conversion
// lossless.
QString SupabaseCloudService::objectPath(const QString &objectName) const
{
    return kBucket + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(objectName, "/"));
}

QCoro::Task<HttpAnswer> SupabaseCloudService::exchange(HttpRequest request, std::stop_token stop,
                                                       SentBytes sent, double rateHint)
{
    const TransferLimits limits{_stallLimit, _stallFloor, rateHint};
    // The failure is thrown again as the same type because worthAnotherTry decides by type. Other
    // exceptions pass through unchanged.
    try {
        co_return co_await _http.send(std::move(request), limits, std::move(stop), std::move(sent));
    } catch (const TransferFailure &failure) {
        // Error strings may echo what they were sent; the key never goes further.
        throw TransferFailure(redacted(failure.text()));
    }
}

// Redirects count as refusals too, since only 200 to 299 passes.
HttpAnswer SupabaseCloudService::accepted(HttpAnswer answer, StorageError::Route route) const
{
    if (answer.status < 200 || answer.status > 299)
        throw StorageError::fromAnswer(answer, route, _anonKey);
    return answer;
}

// Rethrows the stored exception to sort it by type. A KorvaneError for a malformed answer, such as
// an impossible upload offset, falls to the last handler and ends the upload.
bool SupabaseCloudService::worthAnotherTry(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TransferFailure &) {
        return true;
    } catch (const StorageError &error) {
        // A 503 is tried again; a 403 would only be refused again.
        return error.status() >= 500;
    } catch (...) {
        return false;
    }
}

// Does not go through accepted(), because here a refusal can be an ordinary answer. Statuses such
// as 403 or 500 are thrown: read as "missing", they would make uploadFile treat an existing object
// as new.
QCoro::Task<bool> SupabaseCloudService::objectExists(QString path, std::stop_token stop)
{
    HttpRequest head = request("HEAD", path);
    head.addHeader("Content-Type", "application/json");
    const HttpAnswer answer = co_await exchange(std::move(head), stop);
    if (answer.status >= 200 && answer.status <= 299)
        co_return true;
    StorageError error = StorageError::fromAnswer(answer, StorageError::Route::Head, _anonKey);
    // The service answers a missing object with 400 or 404; anything else is a refusal.
    if (error.status() == 400 || error.status() == 404)
        co_return false;
    throw error;
}

QCoro::Task<> SupabaseCloudService::sendFile(QByteArray method, QString path, QString localPath, qint64 size,
                                             std::stop_token stop)
{
    // The file is wrapped between a head and a tail that carry the multipart boundary, so the
    // request is longer than the file.
    const MultipartEnvelope envelope = multipartEnvelope(localPath, randomBoundary());
    const qint64 headSize = envelope.head.size();
    HttpRequest upload = request(std::move(method), path);
    upload.addHeader("Content-Type", envelope.contentType);
    // Stays false for both methods: an existing object is replaced by the PUT itself, and a POST
    // must not overwrite one that appeared after the existence check.
    upload.addHeader("x-upsert", "false");
    upload.body = HttpBody{envelope.head, localPath, 0, size, envelope.tail};
    upload.completesObject = true;
    // The count includes the envelope, which progress must not show. With a 200-byte head and a
    // 1000-byte file, 150 sent reports 0, 700 reports 500 and 1230 reports 1000. Nothing is
    // confirmed before the answer, hence the fixed 0.
    SentBytes sent = [this, headSize, size](qint64 bytes) {
        reportProgress(std::clamp<qint64>(bytes - headSize, 0, size), 0, size, false);
    };
    const HttpAnswer answer =
        accepted(co_await exchange(std::move(upload), stop, std::move(sent)), StorageError::Route::Object);

    // A success status alone is not enough: the body must be a JSON object with a text "Key", so a
    // page from something in between does not pass for a stored file.
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    if (!document.isObject() || !document.object().value(QLatin1String("Key")).isString())
        throw KorvaneError(
            redacted(QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): %2")
                         .arg(QString::number(answer.status), QString::fromUtf8(answer.body.left(200)))));
}

// Each round of the loop sends one chunk from the current offset. After a failure the next round
// pauses, asks where the upload stands and goes on from there. Creating the upload lies outside
// the loop, so a failure there is not retried.
QCoro::Task<> SupabaseCloudService::sendResumable(bool exists, QString objectName, QString localPath,
                                                  qint64 size, std::stop_token stop)
{
    // The request that completes the upload writes the object with its own x-upsert, so every
    // request of the upload carries the choice the create made.
    const QUrl upload = co_await createUpload(exists, objectName, localPath, size, stop);
    // A rate measured during an earlier upload must not set the waiting time of this one.
    _uploadRate = 0;
    qint64 offset = 0;
    reportProgress(0, 0, size, true);
    // Failed tries of the current chunk, with the look at where the upload stands before each
    // try after the first.
    int failures = 0;
    while (true) {
        std::exception_ptr failure;
        bool chunkFailed = false;
        try {
            // After a break the local offset is no longer reliable, since the service may have
            // kept part of the chunk. With the default first pause the waits are 1, 2, 4 and 8
            // seconds. A failure of the query itself counts towards the same limit.
            if (failures > 0) {
                co_await pause(_firstPause * (1 << (failures - 1)), stop);
                offset = co_await uploadOffset(upload, exists, size, stop);
                reportProgress(offset, offset, size, true);
            }
            // Also ends the upload when the last chunk arrived but its answer was lost: the query
            // then reports the full size and nothing is sent again.
            if (offset >= size)
                break;
            // Set just before sending, so only a broken chunk is logged as an interruption, not a
            // failed pause or offset query.
            chunkFailed = true;
            // A 15 MiB file goes as 6, 6 and 3 MiB. If the service confirms less than was sent,
            // the next chunk starts at the confirmed offset.
            offset = co_await sendChunk(upload, exists, localPath, offset,
                                        std::min(kChunkSize, size - offset), size, stop);
            // The limit is on failures in a row. sendChunk returns only an offset beyond the one
            // it was given, so the count is cleared only by real progress and the loop cannot run
            // forever.
            failures = 0;
            reportProgress(offset, offset, size, true);
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!worthAnotherTry(failure))
            std::rethrow_exception(failure);
        if (chunkFailed) {
            try {
                std::rethrow_exception(failure);
            } catch (const KorvaneError &error) {
                qCWarning(lcCloud).noquote().nospace() << "Upload interrupted, resuming: " << error.text();
            }
        }
        // The fifth failure in a row leaves with its own exception, after at most four pauses.
        if (++failures >= kChunkAttempts)
            std::rethrow_exception(failure);
    }
}

QCoro::Task<QUrl> SupabaseCloudService::createUpload(bool exists, QString objectName, QString localPath,
                                                     qint64 size, std::stop_token stop)
{
    const QUrl endpoint(_baseUrl.toString(QUrl::FullyEncoded) +
                        QStringLiteral("/storage/v1/upload/resumable"));
    HttpRequest create = request("POST", endpoint);
    // Each metadata entry is a key, a space and the value in Base64, for example "bucketName
    // S29ydmFuZQ==". The encoding keeps commas, spaces and non-ASCII letters in an object name
    // from breaking the header.
    const auto field = [](const char *key, const QByteArray &value) -> QByteArray {
        return QByteArray(key) + ' ' + value.toBase64();
    };
    create.addHeader("Tus-Resumable", "1.0.0");
    create.addHeader("Upload-Length", QByteArray::number(size));
    // The existence check decides: a new object must not appear meanwhile; an old one is replaced.
    create.addHeader("x-upsert", exists ? "true" : "false");
    create.addHeader("Upload-Metadata", field("bucketName", kBucket.toUtf8()) + ',' +
                                            field("objectName", objectName.toUtf8()) + ',' +
                                            field("contentType", contentTypeFor(localPath)) + ',' +
                                            field("cacheControl", QByteArrayLiteral("3600")));
    create.body = HttpBody{};
    const HttpAnswer answer =
        accepted(co_await exchange(std::move(create), stop), StorageError::Route::Resumable);

    // The address may be relative and is resolved against the endpoint. An empty one would resolve
    // to the endpoint itself and pass the host test, so emptiness is tested separately below.
    const QByteArray address = answer.header("Location");
    const QUrl location = endpoint.resolved(QUrl::fromEncoded(address, QUrl::StrictMode));
    // The key goes wherever this points: only to the project's own host, never elsewhere or
    // down from https to http.
    const bool sameHost = location.host().compare(_baseUrl.host(), Qt::CaseInsensitive) == 0;
    const bool sameOrigin = location.scheme() == _baseUrl.scheme() && location.port(-1) == _baseUrl.port(-1);
    if (address.isEmpty() || !location.isValid() || !sameHost ||
        !(sameOrigin || location.scheme() == u"https"))
        throw KorvaneError(
            QStringLiteral(
                "Unexpected answer from the cloud storage (HTTP %1): no upload address on the project's host")
                .arg(answer.status));
    co_return location;
}

QCoro::Task<qint64> SupabaseCloudService::sendChunk(QUrl upload, bool upsert, QString localPath,
                                                    qint64 offset, qint64 length, qint64 size,
                                                    std::stop_token stop)
{
    HttpRequest patch = request("PATCH", std::move(upload));
    patch.addHeader("Tus-Resumable", "1.0.0");
    patch.addHeader("x-upsert", upsert ? "true" : "false");
    patch.addHeader("Upload-Offset", QByteArray::number(offset));
    patch.addHeader("Content-Type", "application/offset+octet-stream");
    patch.body = HttpBody{{}, localPath, offset, length, {}};
    // True only for the chunk that reaches the end of the file, as that request turns the upload
    // into the stored object.
    patch.completesObject = offset + length == size;
    // The body is bare file data without an envelope, so sent bytes add directly to the offset.
    // Only what came before this chunk counts as confirmed.
    SentBytes sent = [this, offset, size](qint64 bytes) {
        reportProgress(offset + bytes, offset, size, false);
    };
    HttpAnswer answer = co_await exchange(std::move(patch), stop, std::move(sent), _uploadRate);
    // Kept before the status is judged, so a refused chunk still leaves its measurement for the
    // next try. A zero means nothing was measured and must not erase an earlier rate.
    if (answer.uploadRate > 0)
        _uploadRate = answer.uploadRate;
    answer = accepted(std::move(answer), StorageError::Route::Resumable);
    // After 6291456 bytes sent from offset 6291456, only 6291457 to 12582912 is believable. An
    // unchanged offset would repeat the chunk endlessly, and a larger one would skip bytes that
    // were never sent.
    const QByteArray confirmed = answer.header("Upload-Offset");
    const std::optional<qint64> value = headerCount(confirmed);
    if (!value || *value <= offset || *value > offset + length)
        throw KorvaneError(QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): upload offset "
                                          "\"%2\" after sending %3 bytes from %4")
                               .arg(QString::number(answer.status), shown(confirmed), QString::number(length),
                                    QString::number(offset)));
    co_return *value;
}

QCoro::Task<qint64> SupabaseCloudService::uploadOffset(QUrl upload, bool upsert, qint64 size,
                                                       std::stop_token stop)
{
    HttpRequest head = request("HEAD", std::move(upload));
    head.addHeader("Tus-Resumable", "1.0.0");
    head.addHeader("x-upsert", upsert ? "true" : "false");
    const HttpAnswer answer =
        accepted(co_await exchange(std::move(head), stop), StorageError::Route::Resumable);
    // Unlike after a chunk, an offset of 0 or one behind the last known position is accepted, and
    // the upload repeats from there. The full size is valid too and means that nothing is left to
    // send.
    const QByteArray stands = answer.header("Upload-Offset");
    const std::optional<qint64> offset = headerCount(stands);
    if (!offset || *offset > size)
        throw KorvaneError(QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): upload offset "
                                          "\"%2\" of %3 bytes")
                               .arg(QString::number(answer.status), shown(stands), QString::number(size)));
    co_return *offset;
}

QCoro::Task<> SupabaseCloudService::pause(std::chrono::milliseconds delay, std::stop_token stop)
{
    throwIfStopped(stop);
    QTimer timer;
    timer.setSingleShot(true);
    // The callback runs on whichever thread requests the stop, while a QTimer may be started only
    // from its own thread, so the restart is queued there. Declared after the timer, the callback
    // is destroyed first and cannot touch a dead timer.
    std::stop_callback wake(stop, [&timer] {
        QMetaObject::invokeMethod(
            &timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
    });
    // If the stop came just before this, the queued restart runs later and replaces the full delay
    // with zero.
    timer.start(delay);
    co_await timer;
    // The timer ends the same way after a full wait and after an early wake; this turns the latter
    // into a cancellation.
    throwIfStopped(stop);
}

void SupabaseCloudService::reportProgress(qint64 sent, qint64 confirmed, qint64 total, bool now)
{
    // Sent bytes arrive with every piece of the body; a few reports a second are plenty.
    if (!now && _lastProgress.isValid() && _lastProgress.elapsed() < 100)
        return;
    // Forced reports restart the interval as well. A report that comes too soon is dropped, not
    // delayed; the next one carries the newer count.
    _lastProgress.start();
    Q_EMIT uploadProgress(sent, confirmed, total);
}

// An empty key is skipped because replacing an empty text would insert the marker between all
// characters. This happens in practice: connectToCloud logs the missing key's own error through
// here.
QString SupabaseCloudService::redacted(QString text) const
{
    // Peers and error strings may echo what they were sent; the key never goes further.
    if (!_anonKey.isEmpty())
        text.replace(_anonKey, QStringLiteral("[redacted]"));
    return text;
}

// The key is removed before the cut, so one that crosses the 40th character cannot survive in
// part. Escaping comes last, so no escape is cut in half, and the result may be longer than 40
// characters.
QString SupabaseCloudService::shown(const QByteArray &value) const
{
    return visibleServerText(redacted(QString::fromUtf8(value)).left(40));
}
