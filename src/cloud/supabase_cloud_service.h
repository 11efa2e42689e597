#pragma once

#include "cloud/cloud_service.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

class QNetworkAccessManager;
class QNetworkRequest;
class StorageError;
class UploadBody;

// The Supabase Storage implementation of CloudService: bucket "Korvane", one object per
// installation. The network access manager is handed in so tests can point it anywhere.
// Every request carries the anonymous key in its headers only, never in a URL, and the key
// is kept out of every record and error text.
//
// Small files go as one standard multipart request; larger ones by the resumable (TUS 1.0.0)
// protocol in chunks, each chunk resumed where the service says it stands when its transfer
// breaks. Both stream from the file, so memory does not grow with its size.
//
// A request is abandoned as stalled when nothing moves for the stall limit, or when it
// moves less than the floor rate over a stall-limit window (a peer that trickles a byte a
// second would otherwise hold a sync for ever). Once an upload's body has been handed to the
// system, the wait for the answer is stretched by the time the system's buffers may still
// need at the rate the body went out, so a slow but real uplink is not mistaken for a stall.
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

    SupabaseCloudService(QNetworkAccessManager &network, QString supabaseUrl, QString anonKey,
                         QObject *parent = nullptr);
    ~SupabaseCloudService() override;

    QCoro::Task<bool> connectToCloud() override;
    QCoro::Task<bool> testConnection(std::stop_token stop = {}) override;
    QCoro::Task<> uploadFile(QString localPath, QString objectName, std::stop_token stop = {}) override;
    QCoro::Task<qint64> storedSize(QString objectName) override;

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
    struct Answer {
        int status = 0;
        QString reason;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Bytes per second an upload's body went at, from the first to the answer (0: none).
        double uploadRate = 0;

        QByteArray header(const QByteArray &name) const;
    };
    enum class Method { Get, Head, Post, Put, Patch };
    using SentBytes = std::function<void(qint64)>;

    bool initializeClient();
    QNetworkRequest request(const QString &path) const;
    QNetworkRequest request(const QUrl &url) const;
    QString objectPath(const QString &objectName) const;
    // One request. Throws TransferFailure when the transfer broke or stalled, OperationCancelled
    // when stopped, KorvaneError when the body's file could not be read. `rateHint` is the rate
    // an earlier request of the same upload measured (0: none). A request that `completesObject`
    // is no longer stopped once its whole body is handed over.
    QCoro::Task<Answer> send(Method method, QNetworkRequest request, std::unique_ptr<UploadBody> body = {},
                             std::stop_token stop = {}, SentBytes sent = {}, double rateHint = 0,
                             bool completesObject = false);
    QCoro::Task<bool> objectExists(QString path, std::stop_token stop);
    QCoro::Task<> sendFile(Method method, QString path, QString localPath, qint64 size, std::stop_token stop);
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
    StorageError storageError(Method method, const Answer &answer) const;
    StorageError resumableError(const Answer &answer) const;
    void reportProgress(qint64 sent, qint64 confirmed, qint64 total, bool now);
    QString redacted(QString text) const;

    QNetworkAccessManager &_network;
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
