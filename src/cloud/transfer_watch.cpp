#include "cloud/transfer_watch.h"

#include <algorithm>
#include <cmath>

using std::chrono::duration;
using std::chrono::milliseconds;

TransferWatch::TransferWatch(TransferLimits limits, qint64 bodySize, bool hasBody, Clock::time_point start)
    : _limits(limits), _bodySize(bodySize), _hasBody(hasBody), _start(start), _lastMove(start),
      _silenceLimit(limits.stallLimit), _windowStart(start), _bodyHanded(!hasBody)
{
    const double windowSeconds = duration<double>(limits.stallLimit).count();
    _floorBytes = std::max<qint64>(1, qint64(std::ceil(limits.floor * windowSeconds)));
}

void TransferWatch::sent(qint64 total, Clock::time_point now)
{
    if (total <= _handed)
        return;
    _moved += total - _handed;
    _handed = total;
    _lastMove = now;
    if (_bodyHanded || total < _bodySize)
        return;
    _bodyHanded = true;
    if (_answering)
        return;
    // What may still sit in the system's buffers leaves at the rate the upload goes: the one an
    // earlier request of the same upload measured end to end, or the one seen so far (too
    // high, since the buffers took their fill at once, so only when none is known).
    const double elapsed = duration<double>(now - _start).count();
    double rate = _limits.rateHint;
    if (rate <= 0 && elapsed >= 0.1)
        rate = double(_handed) / elapsed;
    milliseconds drain{0};
    if (rate > 0) {
        const double buffered = double(std::min(_bodySize, kBufferedBound));
        drain = std::min(milliseconds(qint64(buffered / rate * 1000.0)),
                         _limits.stallLimit * kDrainAllowanceFactor);
    }
    _silenceLimit = _limits.stallLimit + drain;
}

void TransferWatch::received(qint64 count, Clock::time_point now)
{
    if (count <= 0)
        return;
    _moved += count;
    _lastMove = now;
    if (!_answering) {
        _answering = true;
        _answerStart = now;
        _silenceLimit = _limits.stallLimit;
    }
    if (_headersDone)
        _bodyBytes += count;
    else
        _answerBytes += count;
}

void TransferWatch::headersComplete(Clock::time_point now)
{
    if (_headersDone)
        return;
    _headersDone = true;
    _headersDoneAt = now;
}

TransferWatch::Verdict TransferWatch::check(Clock::time_point now)
{
    if (now - _lastMove >= _silenceLimit)
        return Verdict::Silence;
    // An answer is a few hundred bytes of headers that any server sends at once; one that
    // drips in is judged on its own, however long the request's body kept the window busy.
    if (_answering && !_headersDone && now - _answerStart >= _limits.stallLimit) {
        _trickled = _answerBytes;
        _trickleSpan = _limits.stallLimit;
        return Verdict::Trickle;
    }
    if (_headersDone && now - _headersDoneAt >= _limits.stallLimit * kAnswerBodyFactor) {
        _trickled = _bodyBytes;
        _trickleSpan = _limits.stallLimit * kAnswerBodyFactor;
        return Verdict::Trickle;
    }
    while (now - _windowStart >= _limits.stallLimit) {
        const qint64 inWindow = _moved - _movedBeforeWindow;
        _movedBeforeWindow = _moved;
        _windowStart += _limits.stallLimit;
        // Waiting for the first byte of an answer to a body already handed over is the
        // silence rule's to judge; a window with nothing at all in it too.
        const bool draining = _hasBody && _bodyHanded && !_answering;
        if (!draining && inWindow > 0 && inWindow < _floorBytes) {
            _trickled = inWindow;
            _trickleSpan = _limits.stallLimit;
            return Verdict::Trickle;
        }
    }
    return Verdict::Going;
}

TransferWatch::Clock::time_point TransferWatch::nextCheck() const
{
    Clock::time_point next = std::min(_lastMove + _silenceLimit, _windowStart + _limits.stallLimit);
    if (_answering && !_headersDone)
        next = std::min(next, _answerStart + _limits.stallLimit);
    if (_headersDone)
        next = std::min(next, _headersDoneAt + _limits.stallLimit * kAnswerBodyFactor);
    return next;
}

double TransferWatch::uploadRate() const
{
    const double seconds = duration<double>(_answerStart - _start).count();
    if (!_hasBody || !_answering || !_bodyHanded || seconds <= 0)
        return 0;
    return double(_bodySize) / seconds;
}
