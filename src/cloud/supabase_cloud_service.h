#pragma once

#include "cloud/cloud_service.h"
#include "cloud/http_request.h"
#include "cloud/storage_error.h"

#include <QElapsedTimer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <stop_token>

class HttpClient;

// The Supabase Storage implementation of CloudService: bucket "Korvane", one object per
// installation. The HTTP client is handed in, and the project's address with it, so tests can
// point it anywhere. Every request carries the anonymous key in its headers only, never in a
// URL, and the key is kept out of every record and error text.
//
// Small files go as one standard multipart request; larger ones by the resumable (TUS 1.0.0)
// protocol in chunks, each chunk resumed where the service says it stands when its transfer
// breaks. Both stream from the file, so memory does not grow with its size. The limits on
// silent and trickling transfers are the HTTP client's (TransferWatch).
class SupabaseCloudService : public CloudService {
    Q_OBJECT
public:
    static inline const QString kBucket = QStringLiteral("Korvane");
    static constexpr std::chrono::milliseconds kDefaultStallLimit{30'000};
    // 1 KiB in 30 seconds.
    static constexpr double kDefaultStallFloor = 1024.0 / 30.0;
    // Files above this size go by the resumable protocol, in chunks of this size.
    static constexpr qint64 kResumableThreshold = qint64(6) << 20;
    static constexpr qint64 kChunkSize = qint64(6) << 20;
    // A chunk is tried this many times; the pauses between tries double from the first.
    static constexpr int kChunkAttempts = 5;
    static constexpr std::chrono::milliseconds kDefaultFirstPause{1'000};
    // How much of the stored object's end is read back and compared after an upload: the
    // archive's central directory, whose entries' CRCs differ on every run.
    static constexpr qint64 kCheckedTail = 64 * 1024;

    SupabaseCloudService(HttpClient &http, QString supabaseUrl, QString anonKey, QObject *parent = nullptr);
    ~SupabaseCloudService() override;

    QCoro::Task<bool> connectToCloud() override;
    QCoro::Task<bool> testConnection(std::stop_token stop = {}) override;
    QCoro::Task<> uploadFile(QString localPath, QString objectName, std::stop_token stop = {}) override;
    QCoro::Task<qint64> storedSize(QString objectName) override;
    QCoro::Task<> verifyStoredCopy(QString objectName, QString localPath) override;

    // How long a request may go without any byte moving before it is aborted; also the
    // window over which the floor rate is measured.
    void setStallLimit(std::chrono::milliseconds limit) { _stallLimit = limit; }
    std::chrono::milliseconds stallLimit() const { return _stallLimit; }
    // The slowest a request may move, in bytes per second over a stall-limit window.
    void setStallFloor(double bytesPerSecond) { _stallFloor = bytesPerSecond; }
    // The pause before a chunk's second try; later pauses double.
    void setFirstRetryPause(std::chrono::milliseconds pause) { _firstPause = pause; }

    // The "X-Client-Info" header value.
    static QString clientInfo();

private:
    using SentBytes = std::function<void(qint64)>;

    bool initializeClient();
    // A request of the Storage API: the key and the client's name in its headers.
    HttpRequest request(QByteArray method, const QString &path) const;
    HttpRequest request(QByteArray method, QUrl url) const;
    QString objectPath(const QString &objectName) const;
    // Sends one request; the only way a request goes out. `rateHint` is the rate an earlier
    // request of the same upload measured (0: none).
    QCoro::Task<HttpAnswer> exchange(HttpRequest request, std::stop_token stop = {}, SentBytes sent = {},
                                     double rateHint = 0);
    // The answer when its status is a success; the service's refusal otherwise.
    HttpAnswer accepted(HttpAnswer answer, StorageError::Route route) const;
    // Whether a failed request of a resumable upload is worth another try from where the
    // service says it stands: a break, a stall or a server failure is; a refusal is not.
    static bool worthAnotherTry(const std::exception_ptr &failure);

    QCoro::Task<bool> objectExists(QString path, std::stop_token stop);
    QCoro::Task<> sendFile(QByteArray method, QString path, QString localPath, qint64 size,
                           std::stop_token stop);
    QCoro::Task<> sendResumable(bool exists, QString objectName, QString localPath, qint64 size,
                                std::stop_token stop);
    QCoro::Task<QUrl> createUpload(bool exists, QString objectName, QString localPath, qint64 size,
                                   std::stop_token stop);
    // Sends one chunk; gives the offset the service confirms. `upsert` is the create's choice.
    QCoro::Task<qint64> sendChunk(QUrl upload, bool upsert, QString localPath, qint64 offset, qint64 length,
                                  qint64 size, std::stop_token stop);
    // Asks where an upload stands.
    QCoro::Task<qint64> uploadOffset(QUrl upload, bool upsert, qint64 size, std::stop_token stop);
    QCoro::Task<> pause(std::chrono::milliseconds delay, std::stop_token stop);
    void reportProgress(qint64 sent, qint64 confirmed, qint64 total, bool now);
    QString redacted(QString text) const;
    // A header value the service sent, as a message may show it.
    QString shown(const QByteArray &value) const;

    HttpClient &_http;
    QString _url;
    QString _anonKey;
    QUrl _baseUrl;
    bool _client = false;
    std::chrono::milliseconds _stallLimit = kDefaultStallLimit;
    double _stallFloor = kDefaultStallFloor;
    std::chrono::milliseconds _firstPause = kDefaultFirstPause;
    QElapsedTimer _lastProgress;
    double _uploadRate = 0; // of the resumable upload under way
};
