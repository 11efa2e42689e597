#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// How many rows each inventory table held, in the tables' fixed order: what a payload carried,
// and what the last successful sync left on the phone. Kept as compact JSON
// ({"shops":2,"users":5,…}, read back in the tables' order); reading anything else gives none.
struct RowCounts {
    QList<std::pair<QString, qint64>> tables;

    qint64 total() const;
    // The table's count; 0 for a table that is not listed (a database without it sends none).
    qint64 of(const QString &table) const;

    QString toJson() const;
    static std::optional<RowCounts> fromJson(const QString &text);

    friend bool operator==(const RowCounts &a, const RowCounts &b) { return a.tables == b.tables; }
};
