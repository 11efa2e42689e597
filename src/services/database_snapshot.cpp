/*
 * Reads an SQLite inventory as it stood at one moment, table by table and in batches of bounded
 * size. DatabaseSnapshot::take() pins that moment with a read transaction on the source, then
 * either keeps the transaction open (WAL) or copies the pages into a private file and lets the
 * source go. After that, openTable() comes first and readRows() is repeated until it returns
 * false, both working through one TableCursor. close() ends the cursor, then the connection, then
 * wipes the copy; the destructor calls it too.
 */
#include "services/database_snapshot.h"

#include "services/cancellation.h"
#include "services/diagnostics.h"
#include "services/korvane_error.h"
#include "services/secure_delete.h"

#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

namespace {

// Pages copied per step of the backup; the stop token is looked at between steps.
constexpr int kPagesPerStep = 1024;

// SQLite keeps one message per connection and later calls replace it, so this has to be called
// right after the failure it reports.
QString sqliteMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite expects UTF-8 file names on Windows; elsewhere it hands the bytes to the system, so they
// need Qt's file name encoding.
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
    // A schema that cannot be read proves nothing about the table, so the answer is false and
    // TableCursor::open() reports a failure rather than a missing table.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(statement, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    // SQLITE_ROW means the name was found and any other code is an error; only SQLITE_DONE shows
    // that it is absent.
    return rc == SQLITE_DONE;
}

QString queryFailure(const QString &table, const QString &reason)
{
    return QStringLiteral("Failed to query table ") + table + QStringLiteral(": ") + reason;
}

[[noreturn]] void snapshotFailed(const QString &reason)
{
    throw KorvaneError::withMessage(QStringLiteral("Failed to read the inventory database: ") + reason);
}

// Closes the source however take() is left, thrown errors included. Setting db to null disarms it,
// since closing a null handle does nothing.
struct Closer {
    sqlite3 *db;
    ~Closer() { sqlite3_close_v2(db); }
};

} // namespace

// The caller owns the returned handle. On failure the result is null and the reason goes to error,
// which may itself be null.
sqlite3 *openInventoryReadOnly(const QString &canonicalPath, QString *error)
{
    sqlite3 *db = nullptr;
    const QByteArray name = fileName(canonicalPath);
    const int rc =
        sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // Without one, the text comes from the result code.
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

// Can be repeated, because finalizing null does nothing. Column names and error text stay until
// the next open().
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
    // SQLite stops reading SQL at a zero character, which would cut the statement off inside the
    // quoted name.
    if (table.contains(QChar(0))) {
        _error = QStringLiteral("invalid table name");
        return Opened::Failed;
    }
    QString quoted = table;
    // Doubling the quotes keeps the whole name one identifier: a"b is queried as "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    const QByteArray sql = "SELECT * FROM \"" + quoted.toUtf8() + '"';
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &_statement, nullptr) != SQLITE_OK) {
        // Taken before schemaLacks() runs its own query on this connection and replaces the
        // message.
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

// Appends whole rows until this call has added at least budget to valueBytes(). With a budget of
// 100 and rows adding 40 each, it stops after the third row, at 120. True means there may be more,
// so a last row that meets the budget is followed by a call that adds nothing. False means the end
// or an error, told apart by _error.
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
                // Asked after the text pointer, so that the size is that of the UTF-8 form just
                // fetched.
                const auto size = std::size_t(sqlite3_column_bytes(_statement, i));
                outOfMemory = outOfMemory || (!text && sqlite3_errcode(_db) == SQLITE_NOMEM);
                rows.appendText(text ? std::string_view(text, size) : std::string_view());
                break;
            }
            case SQLITE_BLOB: {
                const auto *blob = static_cast<const char *>(sqlite3_column_blob(_statement, i));
                const auto size = std::size_t(sqlite3_column_bytes(_statement, i));
                // An empty blob also comes back as a null pointer; only null with a size above
                // zero means memory ran out.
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
        // Tested after endRow(), so a batch never ends in the middle of a row, and even a budget
        // of zero moves forward by one row.
        if (rows.valueBytes() - start >= budget)
            return true;
    }
    if (outOfMemory || rc != SQLITE_DONE)
        _error = outOfMemory ? QStringLiteral("out of memory") : sqliteMessage(_db);
    sqlite3_finalize(_statement);
    _statement = nullptr;
    return false;
}

// Returns a snapshot ready for openTable(), or throws. In WAL mode it takes over the source
// connection; otherwise it owns the copy, and the source is already closed.
std::unique_ptr<DatabaseSnapshot> DatabaseSnapshot::take(const QString &path, const QString &workDirectory,
                                                         const std::stop_token &stop)
{
    throwIfStopped(stop);
    QString error;
    sqlite3 *source = openInventoryReadOnly(path, &error);
    if (!source)
        snapshotFailed(error);
    Closer closeSource{source};

    // The first read of the transaction takes SQLite's shared lock (rollback journal) or fixes the
    // WAL snapshot; everything read until the end of the transaction is of that one moment.
    QElapsedTimer locked;
    locked.start();
    sqlite3_stmt *statement = nullptr;
    // A plain BEGIN takes no lock yet, hence the count query after it. Each later step runs only
    // if the one before succeeded, so a single test at the end covers them all: SQLITE_OK follows
    // a prepare, SQLITE_ROW a step.
    int rc = exec(source, "BEGIN") ? SQLITE_OK : SQLITE_ERROR;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(source, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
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
        snapshotFailed(sqliteMessage(source));

    std::unique_ptr<DatabaseSnapshot> snapshot(new DatabaseSnapshot);
    // WAL readers do not hold up writers, so the transaction can last for the whole extraction.
    // With a rollback journal the shared lock would keep the inventory program from committing, so
    // the pages are copied and the lock is released early.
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
    sqlite3 *copy = nullptr;
    const QByteArray copyName = fileName(snapshot->_copyPath);
    rc = sqlite3_open_v2(copyName.constData(), &copy,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Stored before the result is checked, so that the snapshot's destructor closes the handle and
    // wipes the file if anything below throws.
    snapshot->_db = copy;
    if (rc != SQLITE_OK)
        snapshotFailed(copy ? sqliteMessage(copy) : QString::fromUtf8(sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(copy, 1);
    // A private file that lives for one extraction: no journal, no flush to the disk.
    if (!exec(copy, "PRAGMA journal_mode=OFF") || !exec(copy, "PRAGMA synchronous=OFF"))
        snapshotFailed(sqliteMessage(copy));
    sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
    if (!backup)
        snapshotFailed(sqliteMessage(copy));
    // The source's read transaction stays open between the steps, so no writer can change the
    // database in between and the copy never has to start over.
    do {
        // The backup must be finished before either connection closes. The throw then destroys the
        // snapshot, and the partial copy with it.
        if (stop.stop_requested()) {
            sqlite3_backup_finish(backup);
            throw OperationCancelled();
        }
        // A database of 2500 pages takes three steps of 1024, 1024 and 452; the last returns
        // SQLITE_DONE. Any code other than SQLITE_OK ends the loop, and the check below sorts
        // success from failure.
        rc = sqlite3_backup_step(backup, kPagesPerStep);
    } while (rc == SQLITE_OK);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK)
        snapshotFailed(sqliteMessage(copy));
    exec(source, "COMMIT");
    sqlite3_close_v2(source);
    closeSource.db = nullptr;
    // Runs from before BEGIN until the source is closed, so it includes any wait for the lock;
    // 2,500,000,000 ns gives 2.5.
    snapshot->_lockSeconds = double(locked.nsecsElapsed()) / 1e9;
    // Keeps all table reads of the copy in one transaction, which close() later commits.
    if (!exec(copy, "BEGIN"))
        snapshotFailed(sqliteMessage(copy));
    return snapshot;
}

DatabaseSnapshot::~DatabaseSnapshot()
{
    close();
}

// Returns false only for a table the schema lacks, so the caller can go on without it; other
// failures throw. The name is kept for the messages of readRows().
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

// When this throws, rows may already hold some of the table's rows from before the error.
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
    // The statement has to go first: with one still open, sqlite3_close_v2() would put off the
    // real close and the copy would still be in use while it is wiped.
    _cursor.close();
    if (_db) {
        // Autocommit is off only inside a transaction, so a snapshot that failed before its BEGIN
        // skips the COMMIT.
        if (!sqlite3_get_autocommit(_db))
            exec(_db, "COMMIT");
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
    if (!_copyPath.isEmpty() && QFile::exists(_copyPath)) {
        // The destructor runs this, and an exception leaving it would end the program, so a
        // KorvaneError is logged here instead.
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
