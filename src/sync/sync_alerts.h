#pragma once

#include "store/run_record.h"
#include "sync/alert_policy.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class SyncScheduler;
class SyncService;

// What needs the user's attention about syncing, for the window's program: the failure streaks
// and the phone's copy going stale, as the AlertPolicy tells them (alertRaised, which the window
// turns into a desktop notification), and the state the Dashboard's warning bar and the tray
// icon show. It follows every run of the sync service and the scheduler's watch on the copy.
// QML: the singleton `SyncAlerts`.
class SyncAlerts : public QObject {
    Q_OBJECT
    // The last run failed, or the copy is stale: the tray icon's "needs attention".
    Q_PROPERTY(bool needsAttention READ needsAttention NOTIFY changed)
    // No sync has succeeded for three intervals (at least a day) with auto-sync on.
    Q_PROPERTY(bool copyStale READ copyStale NOTIFY changed)
    // While the copy is stale: when it was made (the last successful sync); invalid when none
    // ever was.
    Q_PROPERTY(QDateTime copyMadeAt READ copyMadeAt NOTIFY changed)
    // The moment the staleness counts from: the last success, or when auto-sync was switched on
    // if that is later; invalid while the copy is not stale.
    Q_PROPERTY(QDateTime staleSince READ staleSince NOTIFY changed)
    // Why the last run failed (or why none could start), one line; empty when not known.
    Q_PROPERTY(QString staleReason READ staleReason NOTIFY changed)
public:
    using Alert = AlertPolicy::Alert;

    SyncAlerts(SyncService &sync, SyncScheduler &scheduler, QObject *parent = nullptr);

    bool needsAttention() const { return _policy.needsAttention(); }
    bool copyStale() const { return _copyStale; }
    QDateTime copyMadeAt() const { return _copyMadeAt; }
    QDateTime staleSince() const { return _staleSince; }
    QString staleReason() const { return _staleReason; }
    // The reason of the run that failed last, for the tray's tooltip; empty after a success.
    QString lastFailureReason() const { return _lastFailureReason; }

Q_SIGNALS:
    void changed();
    void alertRaised(const SyncAlerts::Alert &alert);

private:
    void _runEnded(const RunRecord &record);
    void _staleChanged();

    SyncService &_sync;
    SyncScheduler &_scheduler;
    AlertPolicy _policy;
    bool _copyStale = false;
    QDateTime _copyMadeAt;
    QDateTime _staleSince;
    QString _staleReason;
    QString _lastFailureReason;
};

Q_DECLARE_METATYPE(SyncAlerts::Alert)
