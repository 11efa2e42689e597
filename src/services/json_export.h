#pragma once

#include "services/table_data.h"

#include <QDateTime>
#include <QString>

// Rendering of one table as the JSON file the mobile app reads: the members "table",
// "timestamp", "records" and "count" in that order, two-space indentation, strings escaped
// only where JSON requires it (quote, backslash, controls) and doubles in their shortest
// round-trip form. The text is streamed into the file through a buffer; no value becomes a
// QString on the way. Pure functions, safe to call from several threads at once.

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

// Writes the table file at path, creating it or replacing its content. Throws KorvaneError
// for a non-finite REAL and fileSystemError(...) when the file cannot be opened or written.
JsonExportStats writeTableJsonFile(const TableRows &table, const QString &path, const QString &timestamp);

namespace json_export_detail {
// The shortest text that reads back to the same double, in the form JavaScript's
// Number.prototype.toString gives, with ".0" kept on integral values. Writes at most 32 bytes
// and returns the length. The value must be finite.
int formatDouble(double value, char *out);
} // namespace json_export_detail
