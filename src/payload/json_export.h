#pragma once

#include "database/table_data.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Rendering of one table as the JSON file the mobile app reads: the members "table",
// "timestamp", "records" and "count" in that order, two-space indentation, strings escaped
// only where JSON requires it (quote, backslash, controls) and doubles in their shortest
// round-trip form. The text is rendered into a buffer and handed on in blocks as it grows, so a
// table of any size can be rendered batch by batch; no value becomes a QString on the way.
// Renderers share no state: several threads may each run their own.

// "2024-05-01T14:03:22.123", or "2024-05-01T14:03:22.123456" when micros (0..999, the
// microseconds within the millisecond) is not zero.
QString formatExportTimestamp(const QDateTime &local, int micros);
// The current local time in that form, with microsecond resolution.
QString currentExportTimestamp();

struct JsonExportStats {
    // TEXT values that were not valid UTF-8 and were written with U+FFFD in place of the bad bytes.
    qint64 invalidTextValues = 0;
    // U+FFFD characters written for them (one per maximal ill-formed subsequence).
    qint64 replacementCharacters = 0;
};

// Renders one table's file from its rows, given in one or more batches.
class TableJsonRenderer {
public:
    // Receives the text in order, in blocks of up to kBlockSize bytes.
    using Sink = std::function<void(const char *data, std::size_t size)>;
    static constexpr std::size_t kBlockSize = std::size_t(1) << 20;

    // Renders the opening: "table", "timestamp" and the start of "records".
    TableJsonRenderer(const QString &table, const QStringList &columns, const QString &timestamp, Sink sink);
    ~TableJsonRenderer();
    TableJsonRenderer(const TableJsonRenderer &) = delete;
    TableJsonRenderer &operator=(const TableJsonRenderer &) = delete;

    // Renders the rows after those of earlier batches. They must have the table's columns.
    // Throws KorvaneError for a non-finite REAL.
    void append(const TableRows &rows);
    // Renders the end ("count") and hands on everything not yet handed on.
    void finish();

    std::int64_t rowCount() const { return _rowCount; }
    const JsonExportStats &stats() const { return _stats; }

private:
    class Output;
    std::unique_ptr<Output> _out;
    std::vector<std::string> _prefixes;
    std::int64_t _rowCount = 0;
    JsonExportStats _stats;
};

// Writes the table file at path, creating it or replacing its content. Throws KorvaneError
// for a non-finite REAL and fileSystemError(...) when the file cannot be opened or written.
JsonExportStats writeTableJsonFile(const TableRows &table, const QString &path, const QString &timestamp);

namespace json_export_detail {
// The shortest text that reads back to the same double, in the form JavaScript's
// Number.prototype.toString gives, with ".0" kept on integral values. Writes at most 32 bytes
// and returns the length. The value must be finite.
int formatDouble(double value, char *out);
} // namespace json_export_detail
