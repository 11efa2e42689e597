/*
 * Compares the row counts kept from the last successful sync with fresh ones and yields a report
 * only when the run is to be held back; the report's text and table list are built from the counts
 * stored in it.
 */
#include "sync/copy_guard.h"

#include <QVariantMap>

QVariantList CopyShrinkage::tableList() const
{
    QVariantList list;
    QStringList names;
    for (const auto &[table, rows] : before.tables)
        names << table;
    // Tables found only in the new data come after the old ones; the check keeps a table present
    // in both from being listed twice.
    for (const auto &[table, rows] : after.tables)
        if (!names.contains(table))
            names << table;
    for (const QString &table : names)
        list.append(QVariantMap{{QStringLiteral("table"), table},
                                {QStringLiteral("before"), before.of(table)},
                                {QStringLiteral("after"), after.of(table)}});
    return list;
}

QString CopyShrinkage::description() const
{
    return QStringLiteral("items: %1 rows, before %2; all tables: %3 rows, before %4")
        .arg(itemsAfter)
        .arg(itemsBefore)
        .arg(totalAfter)
        .arg(totalBefore);
}

std::optional<CopyShrinkage> CopyGuard::check(const std::optional<RowCounts> &kept, const RowCounts &fresh)
{
    if (!kept)
        return std::nullopt;
    CopyShrinkage shrinkage;
    shrinkage.before = *kept;
    shrinkage.after = fresh;
    shrinkage.itemsBefore = kept->of(kItemsTable);
    shrinkage.itemsAfter = fresh.of(kItemsTable);
    shrinkage.totalBefore = kept->total();
    shrinkage.totalAfter = fresh.total();
    if (shrinkage.totalBefore == 0)
        return std::nullopt;
    // Doubling avoids the rounding of an integer halving: 5 rows down to 2 gives 4 < 5 and is
    // held. Exactly half, 400 down to 200, passes.
    const bool belowHalf = shrinkage.totalAfter * 2 < shrinkage.totalBefore;
    if (!shrinkage.itemsEmptied() && !belowHalf)
        return std::nullopt;
    return shrinkage;
}
