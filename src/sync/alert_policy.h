#pragma once

#include "store/run_record.h"

#include <QString>

#include <optional>

// What the user must be told of while no one watches the window, decided on the runs' outcomes
// alone (SyncAlerts feeds it, the window's tray turns an alert into a desktop notification). An
// automatic run that fails starts a failure streak, told of once, with its cause; further
// failures (automatic or not) say nothing until a run succeeds, which ends the streak and is told
// of once. A manual failure outside a streak is not told of: whoever started it saw it. The copy
// on the phone going stale is told of once each time it does.
class AlertPolicy {
public:
    struct Alert {
        enum class Kind {
            RunFailed, // an automatic run failed: `reason`
            CopyKept,  // an automatic run was held back to keep the phone's copy: `reason`
            Recovered, // the first success after a streak that was told of
            CopyStale, // no sync has succeeded for long (SyncScheduler's stale copy): `reason`
        };
        Kind kind = Kind::RunFailed;
        QString reason;

        friend bool operator==(const Alert &a, const Alert &b)
        {
            return a.kind == b.kind && a.reason == b.reason;
        }
    };

    // A run has ended; `copyKept`: it failed because it was held back to keep the phone's copy.
    std::optional<Alert> runEnded(RunRecord::Trigger trigger, RunRecord::Result result, const QString &reason,
                                  bool copyKept = false);
    // The phone's copy has become stale (with why the last run failed), or is no longer.
    std::optional<Alert> staleChanged(bool stale, const QString &reason);

    bool inFailureStreak() const { return _streak; }
    // The tray's "needs attention": the last run failed, or the copy is stale.
    bool needsAttention() const { return _lastRunFailed || _stale; }

private:
    bool _streak = false;
    bool _lastRunFailed = false;
    bool _stale = false;
};
