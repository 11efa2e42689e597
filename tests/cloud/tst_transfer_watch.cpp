#include "cloud/transfer_watch.h"
#include "support/test_environment.h"

#include <QList>
#include <QTest>

using namespace std::chrono_literals;
using Verdict = TransferWatch::Verdict;

Q_DECLARE_METATYPE(Verdict)

namespace {

// One thing a transfer did, at a time in milliseconds from its start: the body's bytes the
// system has taken so far ('s', a total), more bytes of the answer ('r') or the end of the
// answer's headers ('h').
struct Event {
    int at;
    char kind;
    qint64 amount = 0;
};

// `count` events of one kind, `every` milliseconds apart from `from`; sent totals grow by `amount`.
QList<Event> repeated(char kind, int from, int every, int count, qint64 amount, qint64 start = 0)
{
    QList<Event> events;
    for (int i = 0; i < count; ++i)
        events.append({from + i * every, kind, kind == 's' ? start + amount * (i + 1) : amount});
    return events;
}

} // namespace

Q_DECLARE_METATYPE(QList<Event>)

class TestTransferWatch : public QObject {
    Q_OBJECT

    static TransferLimits limits(double rateHint = 0)
    {
        // A window of one second and a floor of 100 bytes in it.
        return TransferLimits{1000ms, 100.0, rateHint};
    }

private Q_SLOTS:
    void verdicts_data()
    {
        QTest::addColumn<qint64>("bodySize"); // 0: no body
        QTest::addColumn<double>("rateHint");
        QTest::addColumn<QList<Event>>("events");
        QTest::addColumn<int>("until");       // the transfer is watched up to this time
        QTest::addColumn<Verdict>("verdict"); // the first verdict other than Going, if any
        QTest::addColumn<int>("at");          // ...and when it comes
        QTest::addColumn<qint64>("measure");  // the silence allowed or the bytes trickled

        QTest::newRow("nothing at all")
            << qint64(0) << 0.0 << QList<Event>{} << 5000 << Verdict::Silence << 1000 << qint64(1000);
        QTest::newRow("prompt answer")
            << qint64(0) << 0.0 << QList<Event>{{10, 'r', 300}, {10, 'h'}, {20, 'r', 5000}} << 1000
            << Verdict::Going << 0 << qint64(0);
        QTest::newRow("body below the floor") << qint64(1'000'000) << 0.0 << repeated('s', 100, 100, 30, 5)
                                              << 3000 << Verdict::Trickle << 1000 << qint64(50);
        QTest::newRow("body just above the floor")
            << qint64(1'000'000) << 0.0 << repeated('s', 100, 100, 30, 11) << 3050 << Verdict::Going << 0
            << qint64(0);
        // A server that sends its status line, then a header byte every so often: each
        // byte resets the silence, and the body went long ago.
        QTest::newRow("headers trickle after the body")
            << qint64(1000) << 0.0
            << (QList<Event>{{50, 's', 1000}, {300, 'r', 17}} + repeated('r', 400, 100, 100, 1)) << 10'000
            << Verdict::Trickle << 1300 << qint64(27);
        QTest::newRow("headers above the floor that never end")
            << qint64(0) << 0.0 << (QList<Event>{{10, 'r', 17}} + repeated('r', 100, 100, 200, 20)) << 10'000
            << Verdict::Trickle << 1010 << qint64(217);
        // Above the floor, an answer's body still ends within four stall limits of its headers.
        QTest::newRow("answer body dripping just above the floor")
            << qint64(0) << 0.0
            << (QList<Event>{{10, 'r', 300}, {10, 'h'}} + repeated('r', 500, 1000, 20, 101)) << 20'000
            << Verdict::Trickle << 4010 << qint64(404);
        QTest::newRow("answer body below the floor once the headers are in")
            << qint64(0) << 0.0 << (QList<Event>{{10, 'r', 300}, {10, 'h'}} + repeated('r', 100, 100, 100, 2))
            << 10'000 << Verdict::Trickle << 2000 << qint64(20);
        // After the body, the silence rule waits the stall limit and the time the system's
        // buffers need at the rate known: 8 MiB at 1 MiB/s would be 8 s, at most 4 limits.
        QTest::newRow("drain at a known rate, capped")
            << qint64(8 << 20) << double(1 << 20) << QList<Event>{{100, 's', 8 << 20}} << 10'000
            << Verdict::Silence << 5100 << qint64(5000);
        QTest::newRow("drain at the rate seen") << qint64(1 << 20) << 0.0 << QList<Event>{{500, 's', 1 << 20}}
                                                << 10'000 << Verdict::Silence << 2000 << qint64(1500);
        QTest::newRow("an early answer ends the drain")
            << qint64(10 << 20) << double(1 << 20)
            << QList<Event>{{100, 's', 1 << 20}, {200, 'r', 300}, {200, 'h'}} << 10'000 << Verdict::Silence
            << 1200 << qint64(1000);
        QTest::newRow("a window of nothing while draining")
            << qint64(8 << 20) << double(1 << 20)
            << QList<Event>{{100, 's', 8 << 20}, {4000, 'r', 300}, {4000, 'h'}} << 4500 << Verdict::Going << 0
            << qint64(0);
    }

    void verdicts()
    {
        QFETCH(qint64, bodySize);
        QFETCH(double, rateHint);
        QFETCH(QList<Event>, events);
        QFETCH(int, until);
        QFETCH(Verdict, verdict);
        QFETCH(int, at);
        QFETCH(qint64, measure);

        const TransferWatch::Clock::time_point start{};
        TransferWatch watch(limits(rateHint), bodySize, bodySize > 0, start);
        qsizetype next = 0;
        // Looked at every millisecond, as often as any worker would.
        for (int now = 0; now <= until; ++now) {
            const auto time = start + std::chrono::milliseconds(now);
            for (; next < events.size() && events[next].at <= now; ++next) {
                const Event &event = events[next];
                if (event.kind == 's')
                    watch.sent(event.amount, time);
                else if (event.kind == 'r')
                    watch.received(event.amount, time);
                else
                    watch.headersComplete(time);
            }
            const Verdict seen = watch.check(time);
            if (seen == Verdict::Going)
                continue;
            QCOMPARE(seen, verdict);
            QCOMPARE(now, at);
            QCOMPARE(seen == Verdict::Silence ? qint64(watch.silenceAllowed().count()) : watch.trickled(),
                     measure);
            return;
        }
        QCOMPARE(Verdict::Going, verdict);
    }

    void nextCheckIsNoLaterThanAVerdict()
    {
        // A worker that sleeps until nextCheck() must not sleep past a verdict.
        const TransferWatch::Clock::time_point start{};
        TransferWatch watch(limits(), 1000, true, start);
        watch.sent(1000, start + 50ms);
        watch.received(17, start + 300ms);
        auto now = start + 300ms;
        int wakes = 0;
        while (watch.check(now) == Verdict::Going && wakes < 100) {
            now = watch.nextCheck();
            ++wakes;
        }
        QVERIFY(watch.check(now) != Verdict::Going);
        QVERIFY(now <= start + 1300ms);
    }

    void uploadRateFromStartToAnswer()
    {
        const TransferWatch::Clock::time_point start{};
        TransferWatch watch(limits(), 4'000'000, true, start);
        QCOMPARE(watch.uploadRate(), 0.0);
        watch.sent(4'000'000, start + 1500ms);
        QCOMPARE(watch.uploadRate(), 0.0); // no answer yet
        watch.received(100, start + 2000ms);
        QCOMPARE(watch.uploadRate(), 2'000'000.0);

        TransferWatch early(limits(), 4'000'000, true, start);
        early.sent(1'000'000, start + 500ms);
        early.received(100, start + 600ms);
        QCOMPARE(early.uploadRate(), 0.0); // the body never went whole
    }
};

KORVANE_TEST_MAIN(TestTransferWatch)
#include "tst_transfer_watch.moc"
