/*
 * Turns the end of a run and a change in the copy's staleness into stored state and, when the
 * policy returns one, an alert. Both slots update the fields first, then emit changed, then
 * alertRaised, so a directly connected receiver reads the new values.
 */
#include "sync/sync_alerts.h"

#include "app/diagnostics.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_service.h"

SyncAlerts::SyncAlerts(SyncService &sync, SyncScheduler &scheduler, QObject *parent)
    : QObject(parent), _sync(sync), _scheduler(scheduler)
{
    connect(&_sync, &SyncService::runEnded, this, &SyncAlerts::_runEnded);
    connect(&_scheduler, &SyncScheduler::staleCopyChanged, this, &SyncAlerts::_staleChanged);
}

void SyncAlerts::_runEnded(const RunRecord &record)
{
    // A result that is neither of these two leaves the earlier reason standing.
    if (record.result == RunRecord::Result::Failed)
        _lastFailureReason = record.reason;
    else if (record.result == RunRecord::Result::Succeeded)
        _lastFailureReason.clear();
    const bool copyKept = _sync.failureKind() == SyncFailure::Kind::SmallerCopy;
    const auto alert = _policy.runEnded(record.trigger, record.result, record.reason, copyKept);
    Q_EMIT changed();
    if (alert) {
        qCInfo(lcSync).noquote() << "Alert:" << int(alert->kind) << alert->reason;
        Q_EMIT alertRaised(*alert);
    }
}

void SyncAlerts::_staleChanged()
{
    const auto &stale = _scheduler.staleCopy();
    _copyStale = stale.has_value();
    // The stale record or its last success may be absent; either way the time becomes invalid.
    _copyMadeAt = stale && stale->lastSuccess ? *stale->lastSuccess : QDateTime();
    _staleSince = stale ? stale->since : QDateTime();
    _staleReason = stale ? stale->reason : QString();
    const auto alert = _policy.staleChanged(_copyStale, _staleReason);
    Q_EMIT changed();
    if (alert)
        Q_EMIT alertRaised(*alert);
}
