#pragma once

// Breaking an inventory database on purpose, the way a failing disk or an interrupted copy would.

#include <QFile>
#include <QString>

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

} // namespace damaged_database
