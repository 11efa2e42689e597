#pragma once

#include "database/row_counts.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

// What a run would do to the phone's copy when its data is much smaller than what the last
// successful sync left there: the rows before and after, for "items" and for all tables.
class CopyShrinkage {
    Q_GADGET
    Q_PROPERTY(qint64 itemsBefore MEMBER itemsBefore)
    Q_PROPERTY(qint64 itemsAfter MEMBER itemsAfter)
    Q_PROPERTY(qint64 totalBefore MEMBER totalBefore)
    Q_PROPERTY(qint64 totalAfter MEMBER totalAfter)
    // The "items" table would be emptied (rather than the whole shrunk below half).
    Q_PROPERTY(bool itemsEmptied READ itemsEmptied)
    // Every table: objects with table (text), before and after (numbers).
    Q_PROPERTY(QVariantList tables READ tableList)
public:
    qint64 itemsBefore = 0;
    qint64 itemsAfter = 0;
    qint64 totalBefore = 0;
    qint64 totalAfter = 0;
    RowCounts before;
    RowCounts after;

    bool itemsEmptied() const { return itemsBefore > 0 && itemsAfter == 0; }
    QVariantList tableList() const;
    // "items: 0 rows, before 120; all tables: 35 rows, before 400" (activity log, terminal).
    QString description() const;

    friend bool operator==(const CopyShrinkage &a, const CopyShrinkage &b)
    {
        return a.before == b.before && a.after == b.after;
    }
};

// Keeps a good copy on the phone from being replaced by one that is mostly gone: a database file
// swapped for an empty one, a reinstalled shop program, a wrong file chosen in Settings. A run's
// data is held back when the copy the last successful sync left had rows and now either its
// "items" table would be emptied, or all its rows together would fall below half. The first sync
// ever (nothing kept) and a copy that had no rows are never held back.
namespace CopyGuard {

inline const QString kItemsTable = QStringLiteral("items");

// How the data would shrink the copy, or none when it may go without asking.
std::optional<CopyShrinkage> check(const std::optional<RowCounts> &kept, const RowCounts &fresh);

} // namespace CopyGuard
