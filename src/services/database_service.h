#pragma once

#include "services/table_data.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class DiagnosticLogger;
class SettingsService;

// Finds, opens (read-only, never changing the file) and reads the inventory database.
// SQLite work runs on a worker thread and is awaited, so a large extraction never
// blocks the event loop.
class DatabaseService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    DatabaseService(SettingsService &settings, DiagnosticLogger &logger, QObject *parent = nullptr);
    ~DatabaseService() override;

    QCoro::Task<> initialize();
    QCoro::Task<QString> getDefaultDatabasePath();
    static QString defaultDatabasePath();
    QCoro::Task<bool> connectToDatabase(QString path);
    QCoro::Task<bool> testConnection();
    QCoro::Task<> resetToDefault();
    // Throws KorvaneError("Database not connected") when not connected; a failed query gives no rows.
    QCoro::Task<TableRows> getTableData(QString table);
    // All eleven tables in order, read in one snapshot; never fails.
    QCoro::Task<TableData> extractAllData();

    bool isConnected() const { return _isConnected; }

Q_SIGNALS:
    void isConnectedChanged();

private:
    void setConnected(bool connected);

    SettingsService &_settings;
    DiagnosticLogger &_logger;
    struct Connection;
    std::shared_ptr<Connection> _database;
    bool _isConnected = false;
};
