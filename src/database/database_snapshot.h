#pragma once

#include "database/table_data.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <stop_token>

struct sqlite3;
struct sqlite3_stmt;

// Opening the inventory database read-only, as every reader of it does: extended result codes, a
// busy timeout for the moments the inventory program commits, and never a checkpoint on close
// (which would write a WAL into the file). Gives the connection, or none and SQLite's reason.
// A connection that is never used by two threads at once needs no locking of its own.
enum class ConnectionUse { SharedBetweenThreads, OneThreadAtATime };
sqlite3 *openInventoryReadOnly(const QString &canonicalPath, QString *error,
                               ConnectionUse use = ConnectionUse::SharedBetweenThreads);

// Why SQLite could not read the inventory database at `path`, in words that say what to do:
// SQLite's message, or, where that misleads, what stands in the way (a WAL database whose -wal
// and -shm files are missing; a transaction the inventory program left unfinished).
QString inventoryReadFailure(sqlite3 *db, const QString &path);

// SELECT * of one table, its rows appended batch by batch, every value kept in its storage class.
// Blocking; one thread at a time.
class TableCursor {
public:
    TableCursor() = default;
    ~TableCursor();
    TableCursor(const TableCursor &) = delete;
    TableCursor &operator=(const TableCursor &) = delete;

    enum class Opened { Ready, NoSuchTable, Failed };
    // Prepares the query. NoSuchTable only when the schema, read successfully, has no table or
    // view of that name; any other failure is Failed. error() then holds SQLite's reason.
    Opened open(sqlite3 *db, const QString &table);
    const QStringList &columns() const { return _columns; }

    // Appends whole rows until `budget` bytes of values have been appended or the table ends.
    // True while rows remain; false at the end of the table and on failure (then failed()).
    bool read(TableRows &rows, std::size_t budget);
    bool failed() const { return !_error.isEmpty(); }
    const QString &error() const { return _error; }
    // Finalizes the query (before its connection closes).
    void close();

private:
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_statement = nullptr;
    QStringList _columns;
    QString _error;
};

// One consistent view of the inventory database, read table by table in batches, such that the
// inventory program is never held up by it. Blocking; used by one thread at a time.
class DatabaseSnapshot {
public:
    enum class Mode {
        ReadTransaction, // a WAL database: its read transaction never stands in a writer's way
        Copy,            // a rollback-journal database, read from a copy
    };

    // Opens the database at `path` read-only and fixes the view. In WAL mode a read transaction
    // does that. In rollback-journal mode a read transaction would hold SQLite's shared lock, and
    // with it every write of the inventory program, for as long as the reading takes; instead the
    // file is copied into `workDirectory` while that lock is held, the lock is released as soon
    // as the copy is complete, and the copy is read. Throws KorvaneError with SQLite's reason, or
    // OperationCancelled when stopped during the copy. A file that holds none of the eleven
    // inventory tables (an empty file, an empty or another program's database) is refused: read,
    // it would replace the shop's cloud copy with empty tables.
    static std::unique_ptr<DatabaseSnapshot> take(const QString &path, const QString &workDirectory,
                                                  const std::stop_token &stop);
    // Closes the view (see close()).
    ~DatabaseSnapshot();
    DatabaseSnapshot(const DatabaseSnapshot &) = delete;
    DatabaseSnapshot &operator=(const DatabaseSnapshot &) = delete;

    Mode mode() const { return _mode; }
    // How long SQLite's shared lock was held to take the view (0 in WAL mode: none is held).
    double lockSeconds() const { return _lockSeconds; }

    // Starts reading `table`: false when the database has no such table, which is nothing to
    // read. Throws KorvaneError("Failed to query table <name>: <SQLite's reason>") otherwise.
    bool openTable(const QString &table);
    const QStringList &columns() const { return _cursor.columns(); }
    // Appends the open table's next rows, up to about `budget` bytes of values; false once the
    // table is exhausted. Throws KorvaneError naming the table and SQLite's reason.
    bool readRows(TableRows &rows, std::size_t budget);

    // Ends the transaction and closes the connection; a copy is overwritten with zeros and
    // removed (what cannot be wiped is left to the caller's disposal of the folder, and said so).
    void close();

private:
    DatabaseSnapshot() = default;

    sqlite3 *_db = nullptr;
    Mode _mode = Mode::ReadTransaction;
    QString _copyPath;
    QString _table;
    TableCursor _cursor;
    double _lockSeconds = 0;
};
