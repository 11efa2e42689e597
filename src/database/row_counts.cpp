#include "database/row_counts.h"

#include "database/table_data.h"

#include <QJsonDocument>
#include <QJsonObject>

qint64 RowCounts::total() const
{
    qint64 sum = 0;
    for (const auto &[table, rows] : tables)
        sum += rows;
    return sum;
}

qint64 RowCounts::of(const QString &table) const
{
    for (const auto &[name, rows] : tables)
        if (name == table)
            return rows;
    return 0;
}

QString RowCounts::toJson() const
{
    QJsonObject object;
    for (const auto &[table, rows] : tables)
        object.insert(table, rows);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<RowCounts> RowCounts::fromJson(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (!it.value().isDouble() || it.value().toDouble() < 0)
            return std::nullopt;
    // The inventory's tables in their order, then whatever else was written.
    RowCounts counts;
    for (const QString &table : TableData::tableNames())
        if (object.contains(table))
            counts.tables.append({table, qint64(object.take(table).toDouble())});
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        counts.tables.append({it.key(), qint64(it.value().toDouble())});
    return counts;
}
