#pragma once

#include <QtGlobal>

#include <optional>

class SettingsService;

// When an automatic sync is due: one interval after the later of the last successful sync and
// the moment auto-sync was switched on. Shared by the window's scheduler and by
// `korvane-sync sync --if-due`, so both follow the same switch. Times are milliseconds since the
// Unix epoch, so a change of time zone or daylight-saving time moves nothing.
struct AutoSyncSchedule {
    bool enabled = false;
    qint64 intervalHours = 6;
    // The end of the last successful sync ("last_sync_time"), if any.
    std::optional<qint64> lastSyncMs;
    // When the switch was last turned on ("auto_sync_enabled_at"); absent in settings written by
    // an earlier version or by hand.
    std::optional<qint64> enabledAtMs;

    static AutoSyncSchedule read(const SettingsService &settings);

    // The interval in milliseconds. A stored interval below one hour counts as one hour, so a
    // hand-edited 0 cannot start a run at every check; one above a year counts as a year.
    qint64 intervalMs() const;

    // The moment the interval counts from. A stored moment later than `nowMs` is left out: the
    // clock has been set back since it was written, so it tells nothing about how long ago the
    // last run was. None when no moment is usable.
    std::optional<qint64> anchorMs(qint64 nowMs) const;

    // When the next automatic run is due; at or before `nowMs` means now. None when auto-sync is off.
    // With no usable moment at all (never synced, switch-on moment unknown) the run is due at once.
    std::optional<qint64> dueAtMs(qint64 nowMs) const;
    bool isDue(qint64 nowMs) const;

    // How long to wait after the `failures`-th failed automatic run in a row: `firstDelayMs`,
    // doubled at each further failure, never more than the interval.
    static qint64 retryDelayMs(int failures, qint64 firstDelayMs, qint64 intervalMs);
};
