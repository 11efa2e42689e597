#include "database/database_service.h"

#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "database/database_snapshot.h"
#include "platform/off_thread.h"
#include "store/settings_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <map>
#include <mutex>

struct DatabaseService::Connection {
    Connection(sqlite3 *handle, QString canonicalPath) : db(handle), key(std::move(canonicalPath)) {}
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    sqlite3 *const db;
    const QString key;
    // Held for a whole statement sequence (an extraction's transaction), not just one call.
    std::mutex mutex;
};

namespace {

using Connection = DatabaseService::Connection;

// The open connections, by canonical path. Never destroyed: a connection still held by a
// finishing worker may close after static destruction has begun.
struct Registry {
    std::mutex mutex;
    std::map<QString, std::weak_ptr<Connection>> open;
};

Registry &registry()
{
    static auto *instance = new Registry;
    return *instance;
}

QString sqliteMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct ConnectOutcome {
    std::shared_ptr<Connection> connection;
    QString error;
};

// Opens `path` read-only, or takes its connection when it is already open, and reads the
// schema: SQLite opens lazily, so only a real read tells a database from any other file.
ConnectOutcome openAndCheck(const QString &path)
{
    // An absolute canonical path can never be taken for a "file:" URI, whatever the build allows.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return {nullptr, QStringLiteral("the file no longer exists")};

    std::shared_ptr<Connection> connection;
    {
        Registry &open = registry();
        std::lock_guard lock(open.mutex);
        if (auto it = open.open.find(canonical); it != open.open.end())
            connection = it->second.lock();
        if (!connection) {
            QString error;
            sqlite3 *db = openInventoryReadOnly(canonical, &error);
            if (!db)
                return {nullptr, error};
            connection = std::make_shared<Connection>(db, canonical);
            open.open[canonical] = connection;
        }
    }

    std::lock_guard lock(connection->mutex);
    sqlite3_stmt *statement = nullptr;
    int rc =
        sqlite3_prepare_v2(connection->db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    const bool ok = rc == SQLITE_ROW;
    const QString error = ok ? QString() : inventoryReadFailure(connection->db, canonical);
    sqlite3_finalize(statement);
    if (!ok)
        return {nullptr, error};
    return {std::move(connection), {}};
}

bool selectOne(const std::shared_ptr<Connection> &connection)
{
    std::lock_guard lock(connection->mutex);
    sqlite3_stmt *statement = nullptr;
    bool ok = sqlite3_prepare_v2(connection->db, "SELECT 1", -1, &statement, nullptr) == SQLITE_OK &&
              sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return ok;
}

struct TableRead {
    TableRows rows;
    QString error; // empty on success
};

// SELECT * of one table, whole. The caller holds the lock.
TableRead readTable(sqlite3 *db, const QString &table)
{
    TableCursor cursor;
    if (cursor.open(db, table) != TableCursor::Opened::Ready)
        return {TableRows(table, {}), cursor.error()};
    TableRows rows(table, cursor.columns());
    while (cursor.read(rows, std::size_t(-1))) {
    }
    if (cursor.failed())
        return {TableRows(table, cursor.columns()), cursor.error()};
    return {std::move(rows), {}};
}

QString queryFailure(const QString &table, const QString &failure)
{
    return QStringLiteral("Failed to query table ") + table + QStringLiteral(": ") + failure;
}

QString extractedRecord(const TableRows &rows)
{
    return QStringLiteral("Extracted %1 records from %2").arg(rows.rowCount()).arg(rows.name());
}

// Reads the eleven tables in one read transaction, so that the inventory program's commits
// during the extraction are either wholly in it or wholly absent.
std::shared_ptr<TableData> extractAll(const std::shared_ptr<Connection> &connection,
                                      const std::function<void(const QString &)> &afterTable)
{
    auto result = std::make_shared<TableData>();
    sqlite3 *db = connection->db;
    std::lock_guard lock(connection->mutex);

    QString transactionFailure;
    if (!exec(db, "BEGIN"))
        transactionFailure = sqliteMessage(db);
    for (const QString &table : TableData::tableNames()) {
        TableRows rows;
        if (!transactionFailure.isEmpty()) {
            rows = TableRows(table, {});
            qCCritical(lcDatabase).noquote() << queryFailure(table, transactionFailure);
        } else {
            TableRead read = readTable(db, table);
            rows = std::move(read.rows);
            if (!read.error.isEmpty()) {
                qCCritical(lcDatabase).noquote() << queryFailure(table, read.error);
                // Some errors end the transaction; reading on would mix snapshots.
                if (sqlite3_get_autocommit(db))
                    transactionFailure =
                        QStringLiteral("the read transaction ended after an error: ") + read.error;
            }
        }
        qCInfo(lcDatabase).noquote() << extractedRecord(rows);
        result->tables.push_back(std::move(rows));
        if (afterTable)
            afterTable(table);
    }
    if (!sqlite3_get_autocommit(db) && !exec(db, "COMMIT"))
        exec(db, "ROLLBACK");
    return result;
}

std::shared_ptr<TableRows> readOne(const std::shared_ptr<Connection> &connection, const QString &table)
{
    std::lock_guard lock(connection->mutex);
    TableRead read = readTable(connection->db, table);
    if (!read.error.isEmpty())
        qCCritical(lcDatabase).noquote() << queryFailure(table, read.error);
    return std::make_shared<TableRows>(std::move(read.rows));
}

} // namespace

DatabaseService::Connection::~Connection()
{
    {
        Registry &open = registry();
        std::lock_guard lock(open.mutex);
        // A new connection to the same file may already have taken the entry.
        if (auto it = open.open.find(key); it != open.open.end() && it->second.expired())
            open.open.erase(it);
    }
    sqlite3_close_v2(db);
}

DatabaseService::DatabaseService(SettingsService &settings, QString defaultPath, QObject *parent)
    : QObject(parent), _settings(settings), _defaultPath(std::move(defaultPath))
{
}

DatabaseService::~DatabaseService() = default;

QString DatabaseService::requireDefaultPath() const
{
    if (_defaultPath.isEmpty())
        throw KorvaneError(QStringLiteral("The application data directory is unknown"));
    return _defaultPath;
}

QCoro::Task<> DatabaseService::initialize()
{
    // A library that cannot open an in-memory database (or cannot be shared between threads)
    // would fail every later call; stop the start here instead.
    sqlite3 *probe = nullptr;
    const int rc =
        sqlite3_open_v2(":memory:", &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    const QString failure = rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close_v2(probe);
    if (rc != SQLITE_OK)
        throw KorvaneError(QStringLiteral("SQLite library failed to open a database: ") + failure);
    if (!sqlite3_threadsafe())
        throw KorvaneError(QStringLiteral("SQLite library was built without thread support"));

    QString path = _settings.databasePath().value_or(QString());
    if (path.isEmpty()) {
        path = requireDefaultPath();
        _settings.setDatabasePath(path);
    }
    co_await connectToDatabase(path);
}

QCoro::Task<bool> DatabaseService::connectToDatabase(QString path)
{
    // isFile() is false for directories and special files; a FIFO would block the open.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        qCWarning(lcDatabase).noquote().nospace() << "Database file not found: " << path;
        _connectFailure = QStringLiteral("Database file not found: ") + path;
        setConnected(false);
        co_return false;
    }

    // The work is named rather than a temporary in the co_await: GCC 12 destroys such
    // temporaries twice.
    auto open = [path] { return openAndCheck(path); };
    const ConnectOutcome outcome = co_await runOffThread(std::move(open));
    if (!outcome.connection) {
        qCCritical(lcDatabase).noquote().nospace() << "Failed to connect to database: " << outcome.error;
        _connectFailure = path + QStringLiteral(": ") + outcome.error;
        setConnected(false);
        co_return false;
    }
    _connectFailure.clear();
    // The previous connection closes once no running extraction holds it any more.
    _database = outcome.connection;
    setConnected(true);
    _settings.setDatabasePath(path);
    qCInfo(lcDatabase).noquote().nospace() << "Connected to database: " << path;
    co_return true;
}

QCoro::Task<bool> DatabaseService::testConnection()
{
    if (!_isConnected || !_database)
        co_return false;
    std::shared_ptr<Connection> connection = _database;
    auto test = [connection] { return selectOne(connection); };
    const bool ok = co_await runOffThread(std::move(test));
    if (!ok) {
        _connectFailure = connection->key + QStringLiteral(": the connection test failed");
        setConnected(false);
    }
    co_return ok;
}

QCoro::Task<> DatabaseService::resetToDefault()
{
    const QString path = requireDefaultPath();
    _settings.setDatabasePath(path);
    co_await connectToDatabase(path);
}

QCoro::Task<TableRows> DatabaseService::getTableData(QString table)
{
    if (!_isConnected || !_database)
        throw KorvaneError(QStringLiteral("Database not connected"));
    std::shared_ptr<Connection> connection = _database;
    // Shared, not moved, through the future: its results are copied out.
    auto read = [connection, table] { return readOne(connection, table); };
    const std::shared_ptr<TableRows> rows = co_await runOffThread(std::move(read));
    co_return std::move(*rows);
}

QCoro::Task<TableData> DatabaseService::extractAllData()
{
    if (!_isConnected || !_database) {
        TableData data;
        for (const QString &table : TableData::tableNames()) {
            qCWarning(lcDatabase).noquote().nospace()
                << "Failed to extract data from " << table << ": Database not connected";
            data.tables.emplace_back(table, QStringList{});
        }
        co_return data;
    }
    // The extraction keeps this connection alive even if another file is opened meanwhile.
    std::shared_ptr<Connection> connection = _database;
    auto extract = [connection, hook = _tableReadHook] { return extractAll(connection, hook); };
    const std::shared_ptr<TableData> data = co_await runOffThread(std::move(extract));
    co_return std::move(*data);
}

QString DatabaseService::snapshotSource() const
{
    if (!_isConnected || !_database) {
        const QString why =
            _connectFailure.isEmpty() ? QStringLiteral("no database has been opened") : _connectFailure;
        throw KorvaneError::withMessage(QStringLiteral("Database not connected: ") + why);
    }
    return _database->key;
}

void DatabaseService::setConnected(bool connected)
{
    if (_isConnected == connected)
        return;
    _isConnected = connected;
    Q_EMIT isConnectedChanged();
}
