#pragma once

#include "services/cloud/cloud_service.h"

#include <QString>

class DiagnosticLogger;
class QNetworkAccessManager;

// The Supabase Storage implementation of CloudService: bucket "Korvane", one object per
// installation. The network access manager is handed in so tests can point it anywhere.
class SupabaseCloudService : public CloudService {
    Q_OBJECT
public:
    static inline const QString kBucket = QStringLiteral("Korvane");

    SupabaseCloudService(QNetworkAccessManager &network, DiagnosticLogger &logger, QString supabaseUrl,
                         QString anonKey, QObject *parent = nullptr);
    ~SupabaseCloudService() override;

    QCoro::Task<bool> connect() override;
    QCoro::Task<bool> testConnection() override;
    QCoro::Task<> uploadFile(QString localPath, QString objectName) override;

private:
    QNetworkAccessManager &_network;
    DiagnosticLogger &_logger;
    QString _url;
    QString _anonKey;
    bool _client = false;
};
