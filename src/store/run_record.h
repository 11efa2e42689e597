#pragma once

#include "database/row_counts.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

// One sync run as it is remembered (RunHistory): when it started, who started it, how it ended
// and why, how long it took, and what it carried.
class RunRecord {
    Q_GADGET
public:
    // Who started the run: a button of the window (or its tray menu), the scheduler of the
    // window's program, or korvane-sync.
    enum class Trigger { Window, Automatic, CommandLine };
    Q_ENUM(Trigger)

    enum class Result {
        Succeeded,
        Failed,   // includes an automatic run held back to keep the phone's copy
        Stopped,  // Stop Sync, quitting, a signal
        Declined, // asked whether to replace the phone's copy with a much smaller one: no
    };
    Q_ENUM(Result)

    QDateTime start; // local time
    Trigger trigger = Trigger::Window;
    Result result = Result::Failed;
    QString reason;                // why it failed or was held back (one line, masked); empty otherwise
    qint64 durationMs = 0;         // from its start to its end
    qint64 archiveSize = 0;        // 0 when no archive was made
    std::optional<RowCounts> rows; // none when the tables were never read

    // The words the history file keeps: "window", "automatic", "command line"; "succeeded", …
    static QString triggerName(Trigger trigger);
    static std::optional<Trigger> triggerNamed(const QString &name);
    static QString resultName(Result result);
    static std::optional<Result> resultNamed(const QString &name);

    friend bool operator==(const RunRecord &a, const RunRecord &b)
    {
        return a.start == b.start && a.trigger == b.trigger && a.result == b.result && a.reason == b.reason &&
               a.durationMs == b.durationMs && a.archiveSize == b.archiveSize && a.rows == b.rows;
    }
};
