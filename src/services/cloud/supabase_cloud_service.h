#pragma once

#include "services/cloud/cloud_service.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkRequest;
class StorageError;

// The Supabase Storage implementation of CloudService: bucket "Korvane", one object per
// installation. The network access manager is handed in so tests can point it anywhere.
// Every request carries the anonymous key in its headers only, never in a URL, and the key
// is kept out of every record and error text. A request during which no byte moves for the
// stall limit is aborted and fails with a time-out, so a dead peer cannot hang a sync.
class SupabaseCloudService : public CloudService {
    Q_OBJECT
public:
    static inline const QString kBucket = QStringLiteral("Korvane");
    static constexpr std::chrono::milliseconds kDefaultStallLimit{30'000};

    SupabaseCloudService(QNetworkAccessManager &network, QString supabaseUrl, QString anonKey,
                         QObject *parent = nullptr);
    ~SupabaseCloudService() override;

    QCoro::Task<bool> connectToCloud() override;
    QCoro::Task<bool> testConnection() override;
    QCoro::Task<> uploadFile(QString localPath, QString objectName) override;

    // How long a request may go without any byte moving before it is aborted.
    void setStallLimit(std::chrono::milliseconds limit) { _stallLimit = limit; }
    std::chrono::milliseconds stallLimit() const { return _stallLimit; }

    // The "X-Client-Info" header value.
    static QString clientInfo();

private:
    struct Answer {
        int status = 0;
        QString reason;
        QByteArray body;
    };
    enum class Method { Get, Head, Post, Put };

    bool initializeClient();
    QNetworkRequest request(const QString &path) const;
    QString objectPath(const QString &objectName) const;
    QCoro::Task<Answer> send(Method method, QNetworkRequest request, QByteArray body);
    QCoro::Task<bool> objectExists(QString path);
    QCoro::Task<> sendFile(Method method, QString path, QString localPath);
    StorageError storageError(Method method, const Answer &answer) const;
    QString redacted(QString text) const;

    QNetworkAccessManager &_network;
    QString _url;
    QString _anonKey;
    QUrl _baseUrl;
    bool _client = false;
    std::chrono::milliseconds _stallLimit = kDefaultStallLimit;
};
