#include "cloud/supabase_cloud_service.h"

#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "cloud/socket_upload.h"
#include "cloud/storage_error.h"
#include "cloud/upload_body.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <type_traits>

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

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
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &item) { return item.isString(); });
}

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

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// A transfer that broke or stalled, as opposed to an answer: worth resuming a chunk after.
class TransferFailure : public KorvaneError {
public:
    using KorvaneError::KorvaneError;
};

// What a transfer is watched for, and what came of it.
struct Watch {
    std::chrono::milliseconds stallLimit{0};
    double floor = 0;
    qint64 bodySize = 0;
    bool hasBody = false;
    double rateHint = 0;
    std::stop_token stop;
    std::function<void(qint64)> sent;
    UploadBody *device = nullptr; // a body that Qt reads, whose failure must end the request
    // Once all of its body is handed over, the service may already have stored the object: a
    // stop then waits for the answer instead of leaving the cloud copy's state unknown.
    bool completesObject = false;
};

enum class Stopped { No, Silence, Trickle, Cancelled, Unreadable };

struct Watched {
    Stopped stopped = Stopped::No;
    qint64 trickled = 0;
    std::chrono::milliseconds silence{0};
    double uploadRate = 0; // of the body, from the start to the answer
};

void throwIfBroken(const Watched &watched, const Watch &watch)
{
    switch (watched.stopped) {
    case Stopped::No:
    case Stopped::Unreadable:
        return;
    case Stopped::Cancelled:
        throw OperationCancelled();
    case Stopped::Silence:
        throw TransferFailure(
            QStringLiteral("Request timed out: no response from the cloud for %1 seconds")
                .arg(QString::number(std::chrono::duration<double>(watched.silence).count())));
    case Stopped::Trickle:
        throw TransferFailure(
            QStringLiteral("Request timed out: the connection to the cloud moved only %1 bytes in %2 seconds")
                .arg(QString::number(watched.trickled),
                     QString::number(std::chrono::duration<double>(watch.stallLimit).count())));
    }
}

// The most an operating system keeps in its buffers for one connection (send and receive
// sides together, generously); what may still be on its way after the body was handed over.
constexpr qint64 kBufferedBound = qint64(8) << 20;
// The wait for an answer is stretched by at most this many stall limits.
constexpr int kDrainAllowanceFactor = 4;

// Watches one transfer (a QNetworkReply or a SocketUpload, which share the signals) to its end,
// and aborts it when nothing moves for the stall limit, when it moves less than the floor
// over a stall-limit window, when a stop is requested, or when its file cannot be read.
// Aborts are always queued: an abort may finish the transfer at once, and whoever waits must
// not resume inside a timer that its own ending destroys.
template <typename Transfer> QCoro::Task<Watched> watchTransfer(Transfer &transfer, const Watch &watch)
{
    using Clock = std::chrono::steady_clock;
    struct State {
        bool alive = true;
        bool committed = false;
        Watched result;
    };
    const auto state = std::make_shared<State>();
    struct Ending {
        State &state;
        ~Ending() { state.alive = false; }
    } ending{*state};
    const auto abortLater = [state, target = &transfer](Stopped why) {
        QMetaObject::invokeMethod(
            target,
            [state, target, why] {
                if (!state->alive || (why == Stopped::Cancelled && state->committed))
                    return;
                if (state->result.stopped == Stopped::No)
                    state->result.stopped = why;
                target->abort();
            },
            Qt::QueuedConnection);
    };

    const auto started = Clock::now();
    const double windowSeconds = std::chrono::duration<double>(watch.stallLimit).count();
    const auto floorBytes = std::max<qint64>(1, qint64(std::ceil(watch.floor * windowSeconds)));
    QTimer silence;
    silence.setSingleShot(true);
    silence.setInterval(watch.stallLimit);
    QTimer window;
    window.setInterval(watch.stallLimit);
    qint64 moved = 0;
    qint64 movedBeforeWindow = 0;
    qint64 handed = 0;
    qint64 received = 0;
    bool bodyHanded = !watch.hasBody;
    bool answering = false;
    Clock::time_point answeredAt;

    const auto onUpload = [&](qint64 bytesSent, qint64) {
        if (bytesSent <= handed)
            return;
        const auto now = Clock::now();
        moved += bytesSent - handed;
        handed = bytesSent;
        if (watch.sent)
            watch.sent(bytesSent);
        if (!bodyHanded && bytesSent >= watch.bodySize) {
            bodyHanded = true;
            state->committed = watch.completesObject;
            // What may still sit in the system's buffers leaves at the rate the upload goes: the
            // one an earlier request of the same upload measured end to end, or the one seen so
            // far (too high, since the buffers took their fill at once, so only when none is known).
            const double elapsed = std::chrono::duration<double>(now - started).count();
            double rate = watch.rateHint;
            if (rate <= 0 && elapsed >= 0.1)
                rate = double(handed) / elapsed;
            std::chrono::milliseconds drain{0};
            if (rate > 0) {
                const double buffered = double(std::min<qint64>(watch.bodySize, kBufferedBound));
                drain = std::min(std::chrono::milliseconds(qint64(buffered / rate * 1000.0)),
                                 watch.stallLimit * kDrainAllowanceFactor);
            }
            silence.setInterval(watch.stallLimit + drain);
        }
        silence.start();
    };
    const auto onDownload = [&](qint64 bytesReceived, qint64) {
        if (bytesReceived > received) {
            moved += bytesReceived - received;
            received = bytesReceived;
        }
        silence.start();
    };
    const auto onHeaders = [&] {
        if (!answering) {
            answering = true;
            answeredAt = Clock::now();
            silence.setInterval(watch.stallLimit);
        }
        silence.start();
    };
    QObject::connect(&transfer, &Transfer::uploadProgress, &silence, onUpload);
    QObject::connect(&transfer, &Transfer::downloadProgress, &silence, onDownload);
    QObject::connect(&transfer, &Transfer::metaDataChanged, &silence, onHeaders);
    QObject::connect(&silence, &QTimer::timeout, &silence, [&] {
        state->result.silence = silence.intervalAsDuration();
        abortLater(Stopped::Silence);
    });
    QObject::connect(&window, &QTimer::timeout, &window, [&] {
        const qint64 inWindow = moved - movedBeforeWindow;
        movedBeforeWindow = moved;
        // Waiting for the answer to a body already handed over is the silence clock's to judge;
        // a window with nothing at all in it too.
        const bool draining = bodyHanded && watch.hasBody && !answering;
        if (!draining && inWindow > 0 && inWindow < floorBytes) {
            state->result.trickled = inWindow;
            abortLater(Stopped::Trickle);
        }
    });
    if (watch.device)
        watch.device->setFailureHandler([abortLater] { abortLater(Stopped::Unreadable); });
    // A stop may be requested from any thread; the abort happens on this one.
    std::stop_callback onStop(watch.stop, [abortLater] { abortLater(Stopped::Cancelled); });
    silence.start();
    window.start();

    if constexpr (std::is_same_v<Transfer, QNetworkReply>) {
        co_await &transfer;
    } else {
        if (!transfer.isFinished())
            co_await qCoro(&transfer, &Transfer::finished);
    }
    silence.stop();
    window.stop();
    if (watch.device)
        watch.device->setFailureHandler({});

    Watched result = state->result;
    const double seconds = std::chrono::duration<double>(answeredAt - started).count();
    if (watch.hasBody && answering && bodyHanded && seconds > 0)
        result.uploadRate = double(watch.bodySize) / seconds;
    co_return result;
}

} // namespace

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
    if (!_client)
        co_return false;
    QString failure;
    try {
        const Answer answer = co_await send(Method::Get, request(QStringLiteral("/bucket")), {}, stop);
        if (!isSuccess(answer.status))
            throw storageError(Method::Get, answer);
        const QJsonDocument document = QJsonDocument::fromJson(answer.body);
        const QJsonArray buckets = document.array();
        if (!document.isArray() || !std::all_of(buckets.begin(), buckets.end(), isBucketRecord))
            throw KorvaneError(
                QStringLiteral("Unexpected answer from the cloud storage: not a list of buckets"));
        setConnected(true);
        co_return true;
    } catch (const OperationCancelled &) {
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
    if (!_client)
        throw KorvaneError::withMessage(QStringLiteral("Cloud not connected"));
    throwIfStopped(stop);
    const QString path = QStringLiteral("/object/") + objectPath(objectName);
    const bool exists = co_await objectExists(path, stop);

    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw fileSystemError(QStringLiteral("Cannot open file"), localPath, file.errorString());
    const qint64 size = file.size();
    file.close();

    if (size > kResumableThreshold)
        co_await sendResumable(exists, objectName, localPath, size, stop);
    else
        co_await sendFile(exists ? Method::Put : Method::Post, path, localPath, size, stop);
}

QCoro::Task<qint64> SupabaseCloudService::storedSize(QString objectName)
{
    if (!_client)
        throw KorvaneError::withMessage(QStringLiteral("Cloud not connected"));
    QNetworkRequest head = request(QStringLiteral("/object/") + objectPath(objectName));
    head.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Answer answer = co_await send(Method::Head, head);
    if (!isSuccess(answer.status))
        throw storageError(Method::Head, answer);
    bool valid = false;
    const qint64 size = answer.header("Content-Length").toLongLong(&valid);
    if (!valid || size < 0)
        throw KorvaneError(
            QStringLiteral("Unexpected answer from the cloud storage: no size for the stored object"));
    co_return size;
}

QNetworkRequest SupabaseCloudService::request(const QString &path) const
{
    // The path is already percent-encoded; the tolerant parser keeps it as it is.
    return request(QUrl(_baseUrl.toString(QUrl::FullyEncoded) + QStringLiteral("/storage/v1") + path));
}

QNetworkRequest SupabaseCloudService::request(const QUrl &url) const
{
    QNetworkRequest request(url);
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
    return kBucket + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(objectName, "/"));
}

QByteArray SupabaseCloudService::Answer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QCoro::Task<SupabaseCloudService::Answer> SupabaseCloudService::send(Method method, QNetworkRequest request,
                                                                     std::unique_ptr<UploadBody> body,
                                                                     std::stop_token stop, SentBytes sent,
                                                                     double rateHint, bool completesObject)
{
    throwIfStopped(stop);
    Watch watch;
    watch.stallLimit = _stallLimit;
    watch.floor = _stallFloor;
    watch.bodySize = body ? body->size() : 0;
    watch.hasBody = bool(body);
    watch.rateHint = rateHint;
    watch.stop = stop;
    watch.sent = std::move(sent);
    watch.completesObject = completesObject;

    // A chunk goes over a connection of its own, at the speed of the line.
    if (method == Method::Patch) {
        HeaderList headers;
        for (const QByteArray &name : request.rawHeaderList())
            headers.append({name, request.rawHeader(name)});
        const QUrl url = request.url();
        SocketUpload upload(url, QByteArrayLiteral("PATCH"), std::move(headers), std::move(body));
        upload.start();
        const Watched watched = co_await watchTransfer(upload, watch);
        throwIfBroken(watched, watch);
        switch (upload.outcome()) {
        case SocketUpload::Outcome::Answered:
            break;
        case SocketUpload::Outcome::Unreadable:
            throw KorvaneError(upload.errorString());
        default: {
            const QString uri = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
            throw TransferFailure(redacted(QStringLiteral("%1, uri=%2").arg(upload.errorString(), uri)));
        }
        }
        Answer answer;
        answer.status = upload.answer().status();
        answer.reason = QString::fromLatin1(upload.answer().reason());
        answer.body = upload.answer().body();
        answer.headers = upload.answer().headers();
        answer.uploadRate = watched.uploadRate;
        co_return answer;
    }

    UploadBody *const device = body.get();
    if (body) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, watch.bodySize);
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        // The service may refuse an upload before reading its body and then leaves the
        // connection hanging; a connection that carried a body is never used again.
        request.setRawHeader("Connection", "close");
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    switch (method) {
    case Method::Get:
        reply.reset(_network.get(request));
        break;
    case Method::Head:
        reply.reset(_network.head(request));
        break;
    case Method::Post:
        reply.reset(body ? _network.post(request, device) : _network.post(request, QByteArray()));
        break;
    case Method::Put:
        reply.reset(_network.put(request, device));
        break;
    case Method::Patch:
        break;
    }
    if (body)
        body.release()->setParent(reply.get());
    watch.device = device;

    const Watched watched = co_await watchTransfer(*reply, watch);
    if (watched.stopped == Stopped::Unreadable)
        throw KorvaneError(device->failure());
    throwIfBroken(watched, watch);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Qt also reports HTTP error statuses as errors; only a failed transfer counts here,
    // including one that broke off after the status line.
    const bool transferFailed = !status.isValid() || (error > QNetworkReply::NoError && error < 200) ||
                                error == QNetworkReply::ProtocolFailure;
    if (transferFailed) {
        // Qt describes a connection that broke under an upload only as "Unknown error".
        const bool brokeOff =
            error == QNetworkReply::ContentReSendError || error == QNetworkReply::UnknownNetworkError;
        const QString reason = device && brokeOff
                                   ? QStringLiteral("Connection closed before the upload was complete")
                                   : reply->errorString();
        const QString uri =
            reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        throw TransferFailure(redacted(QStringLiteral("%1, uri=%2").arg(reason, uri)));
    }

    Answer answer;
    answer.status = status.toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    answer.uploadRate = watched.uploadRate;
    co_return answer;
}

QCoro::Task<bool> SupabaseCloudService::objectExists(QString path, std::stop_token stop)
{
    QNetworkRequest head = request(path);
    head.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Answer answer = co_await send(Method::Head, head, {}, stop);
    if (isSuccess(answer.status))
        co_return true;
    StorageError error = storageError(Method::Head, answer);
    // The service answers a missing object with 400 or 404; anything else is a refusal.
    if (error.statusCode() == u"400" || error.statusCode() == u"404")
        co_return false;
    throw error;
}

QCoro::Task<> SupabaseCloudService::sendFile(Method method, QString path, QString localPath, qint64 size,
                                             std::stop_token stop)
{
    const MultipartEnvelope envelope = multipartEnvelope(localPath, randomBoundary());
    const qint64 headSize = envelope.head.size();
    std::unique_ptr<UploadBody> body = UploadBody::open(envelope.head, localPath, 0, size, envelope.tail);

    QNetworkRequest upload = request(path);
    upload.setHeader(QNetworkRequest::ContentTypeHeader, envelope.contentType);
    upload.setRawHeader("x-upsert", "false");
    SentBytes sent = [this, headSize, size](qint64 bytes) {
        reportProgress(std::clamp<qint64>(bytes - headSize, 0, size), 0, size, false);
    };
    const Answer answer = co_await send(method, upload, std::move(body), stop, std::move(sent), 0, true);
    if (!isSuccess(answer.status))
        throw storageError(method, answer);

    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    if (!document.isObject() || !document.object().value(QLatin1String("Key")).isString())
        throw KorvaneError(
            redacted(QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): %2")
                         .arg(QString::number(answer.status), QString::fromUtf8(answer.body.left(200)))));
}

QCoro::Task<> SupabaseCloudService::sendResumable(bool exists, QString objectName, QString localPath,
                                                  qint64 size, std::stop_token stop)
{
    // The request that completes the upload writes the object with its own x-upsert, so every
    // request of the upload carries the choice the create made.
    const QUrl upload = co_await createUpload(exists, objectName, localPath, size, stop);
    _uploadRate = 0;
    qint64 offset = 0;
    reportProgress(0, 0, size, true);
    // Failed tries of the current chunk. A break, a stall or a server failure is worth
    // another try from where the service says it stands; a refusal is not.
    int failures = 0;
    std::exception_ptr lastFailure;
    while (true) {
        if (failures > 0) {
            if (failures >= kChunkAttempts)
                std::rethrow_exception(lastFailure);
            co_await pause(_firstPause * (1 << (failures - 1)), stop);
            try {
                offset = co_await uploadOffset(upload, exists, size, stop);
            } catch (const TransferFailure &) {
                lastFailure = std::current_exception();
                ++failures;
                continue;
            } catch (const StorageError &error) {
                if (error.statusCode().toInt() < 500)
                    throw;
                lastFailure = std::current_exception();
                ++failures;
                continue;
            }
            reportProgress(offset, offset, size, true);
        }
        if (offset >= size)
            break;
        try {
            offset = co_await sendChunk(upload, exists, localPath, offset,
                                        std::min(kChunkSize, size - offset), size, stop);
            failures = 0;
            reportProgress(offset, offset, size, true);
        } catch (const TransferFailure &failure) {
            qCWarning(lcCloud).noquote().nospace() << "Upload interrupted, resuming: " << failure.text();
            lastFailure = std::current_exception();
            ++failures;
        } catch (const StorageError &error) {
            if (error.statusCode().toInt() < 500)
                throw;
            qCWarning(lcCloud).noquote().nospace() << "Upload interrupted, resuming: " << error.text();
            lastFailure = std::current_exception();
            ++failures;
        }
    }
}

QCoro::Task<QUrl> SupabaseCloudService::createUpload(bool exists, QString objectName, QString localPath,
                                                     qint64 size, std::stop_token stop)
{
    const QUrl endpoint(_baseUrl.toString(QUrl::FullyEncoded) +
                        QStringLiteral("/storage/v1/upload/resumable"));
    QNetworkRequest create = request(endpoint);
    create.setRawHeader("Tus-Resumable", "1.0.0");
    create.setRawHeader("Upload-Length", QByteArray::number(size));
    // The existence check decides: a new object must not appear meanwhile; an old one is replaced.
    create.setRawHeader("x-upsert", exists ? "true" : "false");
    const auto field = [](const char *key, const QByteArray &value) -> QByteArray {
        return QByteArray(key) + ' ' + value.toBase64();
    };
    create.setRawHeader("Upload-Metadata", field("bucketName", kBucket.toUtf8()) + ',' +
                                               field("objectName", objectName.toUtf8()) + ',' +
                                               field("contentType", contentTypeFor(localPath)) + ',' +
                                               field("cacheControl", QByteArrayLiteral("3600")));
    create.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    const Answer answer = co_await send(Method::Post, create, {}, stop);
    if (!isSuccess(answer.status))
        throw resumableError(answer);

    const QUrl location = endpoint.resolved(QUrl::fromEncoded(answer.header("Location"), QUrl::StrictMode));
    // The key goes wherever this points: only to the project's own host, never elsewhere or
    // down from https to http.
    const bool sameHost = location.host().compare(_baseUrl.host(), Qt::CaseInsensitive) == 0;
    const bool sameOrigin = location.scheme() == _baseUrl.scheme() && location.port(-1) == _baseUrl.port(-1);
    if (answer.header("Location").isEmpty() || !location.isValid() || !sameHost ||
        !(sameOrigin || location.scheme() == u"https"))
        throw KorvaneError(redacted(
            QStringLiteral(
                "Unexpected answer from the cloud storage (HTTP %1): no upload address on the project's "
                "host")
                .arg(answer.status)));
    co_return location;
}

QCoro::Task<qint64> SupabaseCloudService::sendChunk(QUrl upload, bool upsert, QString localPath,
                                                    qint64 offset, qint64 length, qint64 size,
                                                    std::stop_token stop)
{
    std::unique_ptr<UploadBody> body = UploadBody::open({}, localPath, offset, length, {});
    QNetworkRequest patch = request(upload);
    patch.setRawHeader("Tus-Resumable", "1.0.0");
    patch.setRawHeader("x-upsert", upsert ? "true" : "false");
    patch.setRawHeader("Upload-Offset", QByteArray::number(offset));
    patch.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/offset+octet-stream"));
    SentBytes sent = [this, offset, size](qint64 bytes) {
        reportProgress(offset + bytes, offset, size, false);
    };
    const Answer answer = co_await send(Method::Patch, patch, std::move(body), stop, std::move(sent),
                                        _uploadRate, offset + length == size);
    if (answer.uploadRate > 0)
        _uploadRate = answer.uploadRate;
    if (!isSuccess(answer.status))
        throw resumableError(answer);
    bool valid = false;
    const qint64 confirmed = answer.header("Upload-Offset").toLongLong(&valid);
    if (!valid || confirmed <= offset || confirmed > offset + length)
        throw KorvaneError(QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): upload offset "
                                          "\"%2\" after sending %3 bytes from %4")
                               .arg(QString::number(answer.status),
                                    QString::fromLatin1(answer.header("Upload-Offset").left(40)),
                                    QString::number(length), QString::number(offset)));
    co_return confirmed;
}

QCoro::Task<qint64> SupabaseCloudService::uploadOffset(QUrl upload, bool upsert, qint64 size,
                                                       std::stop_token stop)
{
    QNetworkRequest head = request(upload);
    head.setRawHeader("Tus-Resumable", "1.0.0");
    head.setRawHeader("x-upsert", upsert ? "true" : "false");
    const Answer answer = co_await send(Method::Head, head, {}, stop);
    if (!isSuccess(answer.status))
        throw resumableError(answer);
    bool valid = false;
    const qint64 offset = answer.header("Upload-Offset").toLongLong(&valid);
    if (!valid || offset < 0 || offset > size)
        throw KorvaneError(QStringLiteral("Unexpected answer from the cloud storage (HTTP %1): upload offset "
                                          "\"%2\" of %3 bytes")
                               .arg(QString::number(answer.status),
                                    QString::fromLatin1(answer.header("Upload-Offset").left(40)),
                                    QString::number(size)));
    co_return offset;
}

QCoro::Task<> SupabaseCloudService::pause(std::chrono::milliseconds delay, std::stop_token stop)
{
    throwIfStopped(stop);
    QTimer timer;
    timer.setSingleShot(true);
    std::stop_callback wake(stop, [&timer] {
        QMetaObject::invokeMethod(
            &timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
    });
    timer.start(delay);
    co_await timer;
    throwIfStopped(stop);
}

void SupabaseCloudService::reportProgress(qint64 sent, qint64 confirmed, qint64 total, bool now)
{
    // Sent bytes arrive with every piece of the body; a few reports a second are plenty.
    if (!now && _lastProgress.isValid() && _lastProgress.elapsed() < 100)
        return;
    _lastProgress.start();
    Q_EMIT uploadProgress(sent, confirmed, total);
}

StorageError SupabaseCloudService::resumableError(const Answer &answer) const
{
    // The resumable routes answer with their real status and, mostly, the message as plain text.
    if (answer.body.trimmed().startsWith('{'))
        return storageError(Method::Post, answer);
    const QString message = QString::fromUtf8(answer.body).trimmed();
    return StorageError(redacted(message.isEmpty() ? answer.reason : message), QString::number(answer.status),
                        std::nullopt);
}

StorageError SupabaseCloudService::storageError(Method method, const Answer &answer) const
{
    return StorageError::fromAnswer(answer.status, answer.reason, answer.body, method == Method::Head,
                                    _anonKey);
}

QString SupabaseCloudService::redacted(QString text) const
{
    // Peers and error strings may echo what they were sent; the key never goes further.
    if (!_anonKey.isEmpty())
        text.replace(_anonKey, QStringLiteral("[redacted]"));
    return text;
}
