#pragma once

// Breaking an inventory database on purpose, the way a failing disk or an interrupted copy would.

#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

namespace damaged_database {

// Overwrites the first bytes of `table`'s root page, so that SQLite finds the page malformed as
// soon as it reads the table; the schema and every other table stay readable.
inline bool breakTable(const QString &path, const QString &table)
{
    sqlite3 *db = nullptr;
    qint64 rootPage = 0;
    qint64 pageSize = 0;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        const QByteArray sql = "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                               "WHERE type = 'table' AND name = '" +
                               table.toUtf8() + "'";
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rootPage = sqlite3_column_int64(statement, 0);
            pageSize = sqlite3_column_int64(statement, 1);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    if (rootPage < 2 || pageSize <= 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek((rootPage - 1) * pageSize))
        return false;
    // Page type 0 is no b-tree page at all.
    return file.write(QByteArray(16, '\0')) == 16;
}

// Files that open as SQLite databases but hold no inventory. "empty": a file of 0 bytes;
// "empty database": an SQLite file with a header and no tables; "foreign": another program's
// database. False when `kind` is none of them or the file cannot be made.
inline bool writeNonInventory(const QString &path, const QString &kind)
{
    QFile::remove(path);
    if (kind == QLatin1String("empty")) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    const char *sql = kind == QLatin1String("empty database") ? "PRAGMA user_version = 7"
                      : kind == QLatin1String("foreign")
                          ? "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                            "INSERT INTO notes (body) VALUES ('buy milk')"
                          : nullptr;
    if (!sql)
        return false;
    sqlite3 *db = nullptr;
    const bool made = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return made && QFile(path).size() > 0;
}

// A copy of the rollback-journal database `source` at `target` as the inventory program leaves
// it when it dies in the middle of a transaction: changed pages already in the file, and beside
// it the hot journal that only a writer can roll back.
inline bool leaveUnfinishedTransaction(const QString &source, const QString &target)
{
    const QString journal = target + QStringLiteral("-journal");
    const QString writerCopy = target + QStringLiteral(".writer");
    for (const QString &file :
         QStringList{target, journal, writerCopy, writerCopy + QStringLiteral("-journal")})
        QFile::remove(file);
    if (!QFile::copy(source, writerCopy))
        return false;
    QFile::setPermissions(writerCopy, QFile::ReadOwner | QFile::WriteOwner);
    sqlite3 *db = nullptr;
    // A cache of one page spills every change to the file before the transaction ends.
    bool open = sqlite3_open(QFile::encodeName(writerCopy).constData(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "PRAGMA cache_size = 1; BEGIN; DELETE FROM items;", nullptr, nullptr,
                             nullptr) == SQLITE_OK;
    // Both files as a crash at this moment would leave them.
    open = open && QFile::copy(writerCopy, target) &&
           QFile::copy(writerCopy + QStringLiteral("-journal"), journal);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QFile::remove(writerCopy);
    return open && QFile(journal).size() > 0;
}

} // namespace damaged_database
