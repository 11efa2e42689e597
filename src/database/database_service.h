#pragma once

#include "database/table_data.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class SettingsService;

// Finds, opens (read-only, never changing the file) and reads the inventory database.
// SQLite work runs on Qt's thread pool and is awaited, so a large extraction never blocks the
// event loop; the connection state and the settings writes happen back on the calling thread. Connections are
// shared per file: opening a file that is already open gives its open connection. When another file is
// opened, the previous connection is released and closes as soon as no running extraction still reads through
// it. An extraction reads all eleven tables in one read transaction, so it is one consistent snapshot even
// while the inventory program writes.
class DatabaseService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    // `defaultPath` is where the database is looked for when no path is stored (empty: unknown).
    DatabaseService(SettingsService &settings, QString defaultPath, QObject *parent = nullptr);
    ~DatabaseService() override;

    // Throws KorvaneError when the SQLite library does not work or the default path is unknown.
    QCoro::Task<> initialize();
    const QString &defaultDatabasePath() const { return _defaultPath; }
    QCoro::Task<bool> connectToDatabase(QString path);
    QCoro::Task<bool> testConnection();
    QCoro::Task<> resetToDefault();
    // Throws KorvaneError("Database not connected") when not connected; a failed query gives no rows.
    QCoro::Task<TableRows> getTableData(QString table);
    // All eleven tables in order, read in one snapshot; never fails.
    QCoro::Task<TableData> extractAllData();

    bool isConnected() const { return _isConnected; }

    // The file a sync reads its snapshot from (see DatabaseSnapshot). Throws
    // KorvaneError("Exception: Database not connected: <why>") when no database is connected, the
    // reason being what the last attempt to connect ran into.
    QString snapshotSource() const;

    // Called on a worker thread after each table of an extraction has been read, before the
    // next one is: tests use it to write to the database between two tables.
    void setTableReadHook(std::function<void(const QString &table)> hook)
    {
        _tableReadHook = std::move(hook);
    }

    struct Connection;

Q_SIGNALS:
    void isConnectedChanged();

private:
    void setConnected(bool connected);
    QString requireDefaultPath() const;

    SettingsService &_settings;
    QString _defaultPath;
    std::shared_ptr<Connection> _database;
    bool _isConnected = false;
    QString _connectFailure;
    std::function<void(const QString &)> _tableReadHook;
};
