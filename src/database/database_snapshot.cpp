#include "database/database_snapshot.h"

#include "app/cancellation.h"
#include "app/diagnostics.h"
#include "app/korvane_error.h"
#include "platform/file_io.h"
#include "sync/secure_delete.h"

#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace {

// Bytes copied at a time; the stop token is looked at between them.
constexpr qint64 kCopyStep = qint64(4) << 20;

QString sqliteMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QByteArray fileName(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

// True when the schema was read and holds no table or view named `table` (names compare as
// SQLite compares them, without regard to ASCII case).
bool schemaLacks(sqlite3 *db, const QString &table)
{
    sqlite3_stmt *statement = nullptr;
    const char *sql =
        "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(statement, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

// True when the file's header says it is in WAL mode (read and write versions 2).
bool isWalDatabase(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.startsWith("SQLite format 3") && header[18] == 2 && header[19] == 2;
}

// How many of the eleven tables the schema holds (as tables or views), or -1 when it cannot be read.
int inventoryTablesIn(sqlite3 *db)
{
    QByteArray sql =
        "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'view') AND lower(name) IN (";
    for (const QString &table : TableData::tableNames())
        sql += '\'' + table.toUtf8() + "',";
    sql.chop(1);
    sql += ')';
    sqlite3_stmt *statement = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

QString queryFailure(const QString &table, const QString &reason)
{
    return QStringLiteral("Failed to query table ") + table + QStringLiteral(": ") + reason;
}

[[noreturn]] void snapshotFailed(const QString &reason)
{
    throw KorvaneError::withMessage(QStringLiteral("Failed to read the inventory database: ") + reason);
}

void copyFile(const QString &from, const QString &to, const std::stop_token &stop)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw fileSystemError(QStringLiteral("Cannot open file"), from, source.errorString());
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, kOwnerOnlyFile))
        throw fileSystemError(QStringLiteral("Cannot open file"), to, target.errorString());
#ifdef Q_OS_LINUX
    // Within the kernel, page cache to page cache, when the file systems allow it.
    const int in = source.handle();
    const int out = target.handle();
    for (bool copying = true; copying;) {
        throwIfStopped(stop);
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(kCopyStep), 0);
        if (copied < 0) {
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                break; // the portable way below takes over from where this stopped
            throw fileSystemError(QStringLiteral("Cannot write to file"), to,
                                  QString::fromLocal8Bit(strerror(errno)));
        }
        if (copied == 0) {
            target.close();
            return;
        }
    }
    source.seek(::lseek(in, 0, SEEK_CUR));
    target.seek(::lseek(out, 0, SEEK_CUR));
#endif
    const std::unique_ptr<char[]> buffer(new char[std::size_t(kCopyStep)]);
    for (;;) {
        throwIfStopped(stop);
        const qint64 got = readFull(source, buffer.get(), kCopyStep);
        writeAll(target, buffer.get(), got);
        if (got < kCopyStep)
            break;
    }
    target.close();
    if (target.error() != QFileDevice::NoError)
        throw fileSystemError(QStringLiteral("Cannot write to file"), to, target.errorString());
}

struct Closer {
    sqlite3 *db;
    ~Closer() { sqlite3_close_v2(db); }
};

} // namespace

QString inventoryReadFailure(sqlite3 *db, const QString &path)
{
    const int code = sqlite3_extended_errcode(db);
    if (code == SQLITE_READONLY_ROLLBACK)
        return QStringLiteral("the inventory program left a transaction unfinished in it (%1-journal), which "
                              "only a program that may write the database can finish: open the database once "
                              "in the shop's Korvane program, then try again")
            .arg(path);
    QString message = sqliteMessage(db);
    const int primary = code & 0xff;
    if ((primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) && isWalDatabase(path))
        message += QStringLiteral(" (the database is in WAL mode: reading it needs its -wal and -shm files, "
                                  "which are missing and cannot be created in its folder)");
    return message;
}

sqlite3 *openInventoryReadOnly(const QString &canonicalPath, QString *error, ConnectionUse use)
{
    sqlite3 *db = nullptr;
    const QByteArray name = fileName(canonicalPath);
    const int threading =
        use == ConnectionUse::SharedBetweenThreads ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | threading, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? sqliteMessage(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // Closing must never checkpoint a WAL into the inventory file.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The inventory program may hold its write lock for a moment while it commits.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

TableCursor::~TableCursor()
{
    close();
}

void TableCursor::close()
{
    sqlite3_finalize(_statement);
    _statement = nullptr;
}

TableCursor::Opened TableCursor::open(sqlite3 *db, const QString &table)
{
    close();
    _db = db;
    _columns.clear();
    _error.clear();
    if (table.contains(QChar(0))) {
        _error = QStringLiteral("invalid table name");
        return Opened::Failed;
    }
    QString quoted = table;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    const QByteArray sql = "SELECT * FROM \"" + quoted.toUtf8() + '"';
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &_statement, nullptr) != SQLITE_OK) {
        _error = sqliteMessage(db);
        sqlite3_finalize(_statement);
        _statement = nullptr;
        return schemaLacks(db, table) ? Opened::NoSuchTable : Opened::Failed;
    }
    const int columnCount = sqlite3_column_count(_statement);
    _columns.reserve(columnCount);
    for (int i = 0; i < columnCount; ++i)
        _columns.append(QString::fromUtf8(sqlite3_column_name(_statement, i)));
    return Opened::Ready;
}

bool TableCursor::read(TableRows &rows, std::size_t budget)
{
    if (!_statement)
        return false;
    const int columnCount = int(_columns.size());
    const std::size_t start = rows.valueBytes();
    int rc = SQLITE_OK;
    bool outOfMemory = false;
    while (!outOfMemory && (rc = sqlite3_step(_statement)) == SQLITE_ROW) {
        for (int i = 0; i < columnCount; ++i) {
            switch (sqlite3_column_type(_statement, i)) {
            case SQLITE_INTEGER:
                rows.appendInteger(sqlite3_column_int64(_statement, i));
                break;
            case SQLITE_FLOAT:
                rows.appendReal(sqlite3_column_double(_statement, i));
                break;
            case SQLITE_TEXT: {
                // The bytes as stored: text that is not valid UTF-8 is kept, not repaired here.
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(_statement, i));
                const auto size = std::size_t(sqlite3_column_bytes(_statement, i));
                outOfMemory = outOfMemory || (!text && sqlite3_errcode(_db) == SQLITE_NOMEM);
                rows.appendText(text ? std::string_view(text, size) : std::string_view());
                break;
            }
            case SQLITE_BLOB: {
                const auto *blob = static_cast<const char *>(sqlite3_column_blob(_statement, i));
                const auto size = std::size_t(sqlite3_column_bytes(_statement, i));
                outOfMemory = outOfMemory || (!blob && size > 0);
                rows.appendBlob(blob ? std::string_view(blob, size) : std::string_view());
                break;
            }
            default:
                rows.appendNull();
                break;
            }
        }
        rows.endRow();
        if (rows.valueBytes() - start >= budget)
            return true;
    }
    if (outOfMemory || rc != SQLITE_DONE)
        _error = outOfMemory ? QStringLiteral("out of memory") : sqliteMessage(_db);
    sqlite3_finalize(_statement);
    _statement = nullptr;
    return false;
}

std::unique_ptr<DatabaseSnapshot> DatabaseSnapshot::take(const QString &path, const QString &workDirectory,
                                                         const std::stop_token &stop)
{
    throwIfStopped(stop);
    QString error;
    // A snapshot is read by one step at a time: SQLite's own locking on every call would only cost.
    sqlite3 *source = openInventoryReadOnly(path, &error, ConnectionUse::OneThreadAtATime);
    if (!source)
        snapshotFailed(error);
    Closer closeSource{source};

    // The first read of the transaction takes SQLite's shared lock (rollback journal) or fixes the
    // WAL snapshot; everything read until the end of the transaction is of that one moment.
    QElapsedTimer locked;
    locked.start();
    sqlite3_stmt *statement = nullptr;
    int rc = exec(source, "BEGIN") ? SQLITE_OK : SQLITE_ERROR;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(source, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    const int schemaEntries = rc == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
    sqlite3_finalize(statement);
    statement = nullptr;
    // Asked after the first read: only then has the connection seen the file's journal mode.
    if (rc == SQLITE_ROW)
        rc = sqlite3_prepare_v2(source, "PRAGMA journal_mode", -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    const bool wal = rc == SQLITE_ROW &&
                     qstricmp(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)), "wal") == 0;
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW)
        snapshotFailed(inventoryReadFailure(source, path));
    // A missing table reads as an empty one; all eleven missing is no inventory at all.
    const int inventoryTables = inventoryTablesIn(source);
    if (inventoryTables < 0)
        snapshotFailed(inventoryReadFailure(source, path));
    if (inventoryTables == 0)
        throw KorvaneError::withMessage(
            QStringLiteral("Not an inventory database: %1 %2")
                .arg(path, schemaEntries == 0
                               ? QStringLiteral("is empty")
                               : QStringLiteral("holds none of the inventory's tables (%1)")
                                     .arg(TableData::tableNames().join(QStringLiteral(", ")))));

    std::unique_ptr<DatabaseSnapshot> snapshot(new DatabaseSnapshot);
    if (wal) {
        closeSource.db = nullptr;
        snapshot->_db = source;
        snapshot->_mode = Mode::ReadTransaction;
        return snapshot;
    }

    // Any earlier run's copy is wiped before it is replaced.
    snapshot->_mode = Mode::Copy;
    snapshot->_copyPath = workDirectory + QStringLiteral("/snapshot.db");
    if (QFile::exists(snapshot->_copyPath)) {
        overwriteFileWithZeros(snapshot->_copyPath);
        QFile::remove(snapshot->_copyPath);
    }
    // While the shared lock is held no writer can change the file, so its bytes are one
    // consistent database: copied as they are, the lock is held only as long as copying the file
    // takes (SQLite's online backup, page by page, held it two to three times as long).
    copyFile(path, snapshot->_copyPath, stop);
    exec(source, "COMMIT");
    sqlite3_close_v2(source);
    closeSource.db = nullptr;
    snapshot->_lockSeconds = double(locked.nsecsElapsed()) / 1e9;

    sqlite3 *copy = openInventoryReadOnly(snapshot->_copyPath, &error, ConnectionUse::OneThreadAtATime);
    if (!copy)
        snapshotFailed(error);
    snapshot->_db = copy;
    if (!exec(copy, "BEGIN"))
        snapshotFailed(sqliteMessage(copy));
    return snapshot;
}

DatabaseSnapshot::~DatabaseSnapshot()
{
    close();
}

bool DatabaseSnapshot::openTable(const QString &table)
{
    _table = table;
    switch (_cursor.open(_db, table)) {
    case TableCursor::Opened::Ready:
        return true;
    case TableCursor::Opened::NoSuchTable:
        qCCritical(lcDatabase).noquote() << queryFailure(table, _cursor.error());
        return false;
    case TableCursor::Opened::Failed:
        break;
    }
    qCCritical(lcDatabase).noquote() << queryFailure(table, _cursor.error());
    throw KorvaneError::withMessage(queryFailure(table, _cursor.error()));
}

bool DatabaseSnapshot::readRows(TableRows &rows, std::size_t budget)
{
    if (_cursor.read(rows, budget))
        return true;
    if (_cursor.failed()) {
        qCCritical(lcDatabase).noquote() << queryFailure(_table, _cursor.error());
        throw KorvaneError::withMessage(queryFailure(_table, _cursor.error()));
    }
    return false;
}

void DatabaseSnapshot::close()
{
    _cursor.close();
    if (_db) {
        if (!sqlite3_get_autocommit(_db))
            exec(_db, "COMMIT");
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
    if (!_copyPath.isEmpty() && QFile::exists(_copyPath)) {
        try {
            overwriteFileWithZeros(_copyPath);
            if (!QFile::remove(_copyPath))
                throw fileSystemError(QStringLiteral("Deletion failed"), _copyPath,
                                      QStringLiteral("cannot remove"));
        } catch (const KorvaneError &error) {
            qCWarning(lcSync).noquote().nospace() << "Failed to secure delete temp files: " << error.text();
        }
    }
    _copyPath.clear();
}
