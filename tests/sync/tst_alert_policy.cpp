// When the desktop is told: one notification per failure streak, one when it ends, one when the
// copy goes stale; sequences of runs written out as a user lives them.

#include "support/test_environment.h"
#include "sync/alert_policy.h"

using namespace Qt::StringLiterals;

namespace {

using Trigger = RunRecord::Trigger;
using Result = RunRecord::Result;

// One event, by name: "<who> <how>" for a run ("automatic failed", "window succeeded", …), or
// "stale" / "fresh" for the copy. Gives what was told, as "<kind>: <reason>", or "-".
QString feed(AlertPolicy &policy, const QString &event)
{
    std::optional<AlertPolicy::Alert> alert;
    if (event == u"stale"_s) {
        // Only the stale event carries a reason, and the table expects that same text back word
        // for word after "stale: ".
        alert = policy.staleChanged(true, u"Cannot connect to cloud storage"_s);
    } else if (event == u"fresh"_s) {
        alert = policy.staleChanged(false, {});
    } else {
        // A run event has to be two words with one space between them, since at(1) is read without
        // a size check: "automatic kept" gives "automatic" and "kept".
        const QStringList words = event.split(u' ');
        // Any first word other than "automatic" or "window" becomes CommandLine. The table's
        // "command failed" relies on that, and a misspelt word would be taken the same way without
        // an error.
        const Trigger trigger = words.at(0) == u"automatic"_s ? Trigger::Automatic
                                : words.at(0) == u"window"_s  ? Trigger::Window
                                                              : Trigger::CommandLine;
        const QString how = words.at(1);
        // "kept" has no branch here and ends as Failed, like "failed". The reason and the last
        // argument of runEnded() below are what tell the two apart.
        const Result result = how == u"succeeded"_s  ? Result::Succeeded
                              : how == u"stopped"_s  ? Result::Stopped
                              : how == u"declined"_s ? Result::Declined
                                                     : Result::Failed;
        alert = policy.runEnded(trigger, result,
                                how == u"kept"_s ? u"smaller"_s : u"No internet connection available"_s,
                                how == u"kept"_s);
    }
    // Silence gets an entry of its own, so the answers stay level with the events and each can be
    // compared by position.
    if (!alert)
        return u"-"_s;
    switch (alert->kind) {
    case AlertPolicy::Alert::Kind::RunFailed:
        return u"failed: "_s + alert->reason;
    case AlertPolicy::Alert::Kind::CopyKept:
        return u"kept: "_s + alert->reason;
    case AlertPolicy::Alert::Kind::Recovered:
        return u"recovered"_s;
    case AlertPolicy::Alert::Kind::CopyStale:
        return u"stale: "_s + alert->reason;
    }
    // Reached only for a kind that no case names. The empty text matches no entry in the table, so
    // such a row fails.
    return {};
}

} // namespace

// Every table row and needsAttention() start from their own AlertPolicy, so no streak or stale
// state passes from one to another.
class TestAlertPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both columns run in parallel: entry n of "told" is the answer to entry n of "events", so the
    // two lists in a row must be equally long.
    void sequences_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("told");
        const QString failed = u"failed: No internet connection available"_s;
        QTest::newRow("failure, failure, success")
            << QStringList{u"automatic failed"_s, u"automatic failed"_s, u"automatic succeeded"_s}
            << QStringList{failed, u"-"_s, u"recovered"_s};
        QTest::newRow("a long streak is told of once")
            << QStringList{u"automatic failed"_s, u"automatic failed"_s, u"automatic failed"_s,
                           u"automatic failed"_s}
            << QStringList{failed, u"-"_s, u"-"_s, u"-"_s};
        // The closing success is silent as well: no failure was told, so there is no recovery to
        // tell.
        QTest::newRow("manual failures are seen, not told")
            << QStringList{u"window failed"_s, u"command failed"_s, u"window succeeded"_s}
            << QStringList{u"-"_s, u"-"_s, u"-"_s};
        // The window failure neither speaks nor breaks the streak, so the automatic failure after
        // it stays silent. The window success then ends the streak that the first event opened.
        QTest::newRow("a manual failure inside a streak")
            << QStringList{u"automatic failed"_s, u"window failed"_s, u"automatic failed"_s,
                           u"window succeeded"_s}
            << QStringList{failed, u"-"_s, u"-"_s, u"recovered"_s};
        // The third event is told again because the success closed the first streak and the next
        // failure opens a new one.
        QTest::newRow("a manual success ends the streak")
            << QStringList{u"automatic failed"_s, u"window succeeded"_s, u"automatic failed"_s}
            << QStringList{failed, u"recovered"_s, failed};
        // Neither result ends the streak. Had one done so, the fourth event would be told as a new
        // failure and the fifth would still say "recovered", so the silent fourth entry is the one
        // that proves it.
        QTest::newRow("stopped and declined are neither")
            << QStringList{u"automatic failed"_s, u"automatic stopped"_s, u"window declined"_s,
                           u"automatic failed"_s, u"automatic succeeded"_s}
            << QStringList{failed, u"-"_s, u"-"_s, u"-"_s, u"recovered"_s};
        // A held-back run opens a streak just as a failure does: the second is silent and the
        // success gives "recovered".
        QTest::newRow("held back to keep the copy")
            << QStringList{u"automatic kept"_s, u"automatic kept"_s, u"automatic succeeded"_s}
            << QStringList{u"kept: smaller"_s, u"-"_s, u"recovered"_s};
        QTest::newRow("success with no streak")
            << QStringList{u"automatic succeeded"_s} << QStringList{u"-"_s};
        // Only the change to stale is told. Going fresh says nothing but arms the alert again,
        // which is why the fifth event speaks while the second does not.
        QTest::newRow("stale, once each time")
            << QStringList{u"stale"_s, u"stale"_s, u"fresh"_s, u"fresh"_s, u"stale"_s}
            << QStringList{u"stale: Cannot connect to cloud storage"_s, u"-"_s, u"-"_s, u"-"_s,
                           u"stale: Cannot connect to cloud storage"_s};
        // The stale alert leaves the streak as it was, so the failure after it is still a repeat
        // and stays silent.
        QTest::newRow("stale inside a streak is told too")
            << QStringList{u"automatic failed"_s, u"stale"_s, u"automatic failed"_s}
            << QStringList{failed, u"stale: Cannot connect to cloud storage"_s, u"-"_s};
    }

    void sequences()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, told);
        AlertPolicy policy;
        QStringList said;
        for (const QString &event : events)
            said << feed(policy, event);
        QCOMPARE(said, told);
    }

    // Attention is wider than the streak: a manual failure or a stale copy raises it too, though a
    // manual failure opens no streak.
    void needsAttention()
    {
        AlertPolicy policy;
        QVERIFY(!policy.needsAttention());
        feed(policy, u"window failed"_s);
        QVERIFY(policy.needsAttention());
        QVERIFY(!policy.inFailureStreak());
        feed(policy, u"window succeeded"_s);
        QVERIFY(!policy.needsAttention());
        feed(policy, u"automatic failed"_s);
        QVERIFY(policy.needsAttention());
        QVERIFY(policy.inFailureStreak());
        // A stopped run settles nothing, so the failure before it still needs attention.
        feed(policy, u"automatic stopped"_s);
        QVERIFY(policy.needsAttention());
        feed(policy, u"automatic succeeded"_s);
        QVERIFY(!policy.needsAttention());
        // The last run succeeded here, so the stale copy alone raises attention, and going fresh
        // alone clears it.
        feed(policy, u"stale"_s);
        QVERIFY(policy.needsAttention());
        feed(policy, u"fresh"_s);
        QVERIFY(!policy.needsAttention());
    }
};

KORVANE_TEST_MAIN(TestAlertPolicy)
#include "tst_alert_policy.moc"
