/*
 * Turns run results and staleness changes into at most one alert per call, keeping three flags
 * between calls; staleness and the failure streak are tracked apart, so neither silences the
 * other.
 */
#include "sync/alert_policy.h"

std::optional<AlertPolicy::Alert> AlertPolicy::runEnded(RunRecord::Trigger trigger, RunRecord::Result result,
                                                        const QString &reason, bool copyKept)
{
    switch (result) {
    case RunRecord::Result::Succeeded:
        _lastRunFailed = false;
        if (!_streak)
            return std::nullopt;
        _streak = false;
        return Alert{Alert::Kind::Recovered, {}};
    case RunRecord::Result::Failed:
        _lastRunFailed = true;
        // A manual failure leaves the streak unset, so a manual failure followed by two automatic
        // ones gives nothing, an alert, then nothing.
        if (_streak || trigger != RunRecord::Trigger::Automatic)
            return std::nullopt;
        _streak = true;
        return Alert{copyKept ? Alert::Kind::CopyKept : Alert::Kind::RunFailed, reason};
    case RunRecord::Result::Stopped:
    case RunRecord::Result::Declined:
        // The user's own doing: neither a failure nor a sign that syncing works.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AlertPolicy::Alert> AlertPolicy::staleChanged(bool stale, const QString &reason)
{
    // Must be worked out before _stale is overwritten; only a false report rearms the alert.
    const bool began = stale && !_stale;
    _stale = stale;
    if (!began)
        return std::nullopt;
    return Alert{Alert::Kind::CopyStale, reason};
}
