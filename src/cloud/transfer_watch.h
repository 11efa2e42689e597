#pragma once

#include <QtGlobal>

#include <chrono>

// What a transfer may do before it is given up.
struct TransferLimits {
    // How long a transfer may go without any byte moving; also the window over which the
    // floor rate is measured.
    std::chrono::milliseconds stallLimit{30'000};
    // The slowest a transfer may move, in bytes per second over a stall-limit window.
    double floor = 1024.0 / 30.0;
    // The rate an earlier request of the same upload measured end to end (0: none known).
    double rateHint = 0;
};

// Judges one transfer from the bytes it moves, both ways, and the time: it is stalled when
// nothing moves for the stall limit, and trickling when it moves less than the floor over a
// stall-limit window, when an answer that has begun does not finish its headers within one
// stall limit, or when its body goes on for longer than kAnswerBodyFactor stall limits after
// them (a peer that trickles a byte a second, or just above the floor, would otherwise hold a
// sync for hours: the answers the program reads are small). Once an upload's body has been handed to the
// system, the wait for the first byte of the answer is stretched by the time the system's buffers may still
// need at the rate the body went out, so a slow but real uplink is not mistaken for a stall. Time is given,
// never read, so the rules can be tested without waiting.
class TransferWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { Going, Silence, Trickle };

    // The most an operating system keeps in its buffers for one connection (send and receive
    // sides together, generously); what may still be on its way after the body was handed over.
    static constexpr qint64 kBufferedBound = qint64(8) << 20;
    // The wait for an answer is stretched by at most this many stall limits.
    static constexpr int kDrainAllowanceFactor = 4;
    // An answer's body, once its headers are in, may take this many stall limits.
    static constexpr int kAnswerBodyFactor = 4;

    TransferWatch(TransferLimits limits, qint64 bodySize, bool hasBody, Clock::time_point start);

    // The bytes of the body the system has taken so far.
    void sent(qint64 total, Clock::time_point now);
    // More bytes of the answer: status line, headers or body.
    void received(qint64 count, Clock::time_point now);
    // The answer's headers are complete.
    void headersComplete(Clock::time_point now);

    Verdict check(Clock::time_point now);
    // When check() should be called next, at the latest.
    Clock::time_point nextCheck() const;

    bool bodyHanded() const { return _bodyHanded; }
    // After a Silence verdict: the silence that was allowed.
    std::chrono::milliseconds silenceAllowed() const { return _silenceLimit; }
    // After a Trickle verdict: the bytes that moved in the time it judged, and that time.
    qint64 trickled() const { return _trickled; }
    std::chrono::milliseconds trickleSpan() const { return _trickleSpan; }
    // Bytes per second the body went at, from the start to the first byte of the answer.
    double uploadRate() const;

private:
    TransferLimits _limits;
    qint64 _bodySize;
    bool _hasBody;
    Clock::time_point _start;
    Clock::time_point _lastMove;
    std::chrono::milliseconds _silenceLimit;
    Clock::time_point _windowStart;
    qint64 _floorBytes;
    qint64 _moved = 0;
    qint64 _movedBeforeWindow = 0;
    qint64 _handed = 0;
    bool _bodyHanded;
    bool _answering = false;
    bool _headersDone = false;
    Clock::time_point _answerStart;
    Clock::time_point _headersDoneAt;
    qint64 _answerBytes = 0;
    qint64 _bodyBytes = 0;
    qint64 _trickled = 0;
    std::chrono::milliseconds _trickleSpan{0};
};
