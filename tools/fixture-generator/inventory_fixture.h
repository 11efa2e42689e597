#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct sqlite3;

// Builds inventory databases for tests and benchmarks: the eleven tables with plausible
// shop columns, values of every SQLite storage class (awkward text, integral, tiny and huge
// reals, blobs, nulls), spread over the tables like a real shop's data. The same options
// give the same file, byte for byte. Millions of rows take seconds: one transaction,
// prepared statements and no journal while filling.
class InventoryFixture {
public:
    struct Options {
        std::int64_t rows = 1000; // over all tables together
        std::uint64_t seed = 1;
        QStringList omit; // tables that are not created at all
        bool wal = false; // leave the file in WAL mode rather than rollback-journal mode
    };
    struct TableCount {
        QString table;
        std::int64_t rows = 0;
    };

    static const QStringList &tableNames();
    // How `rows` spread over the tables that are not omitted, in table order; sums to `rows`.
    static std::vector<TableCount> distribution(std::int64_t rows, const QStringList &omit = {});
    // Creates a new database at `path`. Refuses to overwrite an existing file.
    static bool create(const QString &path, const Options &options, QString *error = nullptr);
    // Appends `count` rows to `table` through an open read-write connection (inside the
    // caller's transaction, if one is open). References point at existing parent rows.
    static bool insertRows(sqlite3 *db, const QString &table, std::int64_t count, std::uint64_t seed,
                           QString *error = nullptr);
};
