/*
 * Works on a copy of the settings: read() takes them once, and the rest is arithmetic on the
 * caller's nowMs, with no clock read here. isDue() asks dueAtMs(), which adds intervalMs() to
 * anchorMs().
 */
#include "sync/auto_sync_schedule.h"

#include "store/settings_service.h"

#include <algorithm>

namespace {

constexpr qint64 kHourMs = 3'600'000;
constexpr qint64 kMaxIntervalHours = 24 * 366;

} // namespace

AutoSyncSchedule AutoSyncSchedule::read(const SettingsService &settings)
{
    AutoSyncSchedule schedule;
    schedule.enabled = settings.autoSync();
    schedule.intervalHours = settings.syncInterval();
    if (const auto last = settings.lastSyncTime())
        schedule.lastSyncMs = last->toMSecsSinceEpoch();
    schedule.enabledAtMs = settings.autoSyncEnabledAt();
    return schedule;
}

qint64 AutoSyncSchedule::intervalMs() const
{
    // Clamped before the multiplication, so a huge stored number of hours cannot overflow it.
    return std::clamp<qint64>(intervalHours, 1, kMaxIntervalHours) * kHourMs;
}

std::optional<qint64> AutoSyncSchedule::anchorMs(qint64 nowMs) const
{
    std::optional<qint64> anchor;
    for (const auto &moment : {lastSyncMs, enabledAtMs})
        if (moment && *moment <= nowMs && (!anchor || *moment > *anchor))
            anchor = moment;
    return anchor;
}

std::optional<qint64> AutoSyncSchedule::dueAtMs(qint64 nowMs) const
{
    if (!enabled)
        return std::nullopt;
    const auto anchor = anchorMs(nowMs);
    return anchor ? *anchor + intervalMs() : nowMs;
}

bool AutoSyncSchedule::isDue(qint64 nowMs) const
{
    const auto due = dueAtMs(nowMs);
    return due && *due <= nowMs;
}

qint64 AutoSyncSchedule::retryDelayMs(int failures, qint64 firstDelayMs, qint64 intervalMs)
{
    qint64 delay = firstDelayMs;
    // The first failure waits firstDelayMs itself: from 60000, the fourth waits 480000 if the
    // interval allows. Stopping at the interval keeps a long row of failures from overflowing the
    // doubling.
    for (int i = 1; i < failures && delay < intervalMs; ++i)
        delay *= 2;
    return std::min(delay, intervalMs);
}
