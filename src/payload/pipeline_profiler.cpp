/*
 * Adds up what a pipeline reports about its work into one profile: CPU seconds by stage and by
 * thread, a timeline of spans and a few single measurements. The methods all take the same mutex,
 * so several threads may report at once, and profile() hands out a copy that is consistent even
 * while work goes on.
 */
#include "payload/pipeline_profiler.h"

#include <algorithm>

PipelineProfiler::Profile PipelineProfiler::profile() const
{
    std::lock_guard lock(_mutex);
    return _profile;
}

void PipelineProfiler::workDone(const Work &work)
{
    std::lock_guard lock(_mutex);
    // Threads are numbered in the order of their first report. The map's size is read before the
    // insertion, so the first thread gets 0, the index of the slot appended next.
    const auto [index, added] = _threads.try_emplace(QThread::currentThreadId(), _threads.size());
    if (added)
        _profile.threadCpuSeconds.emplace_back();
    PerStage &thread = _profile.threadCpuSeconds[index->second];
    const std::size_t stage = stageIndex(work.stage);
    const std::size_t encrypt = stageIndex(PayloadStage::Encrypt);
    // Encryption happens inside rendering: its time is its own, not rendering's.
    const double own = work.cpuSeconds - work.encryptSeconds;
    _profile.cpuSeconds[stage] += own;
    thread[stage] += own;
    _profile.cpuSeconds[encrypt] += work.encryptSeconds;
    thread[encrypt] += work.encryptSeconds;
    // Only the reported stage counts a task: 5 seconds of rendering, 3 of them encrypting, add 2
    // and 3 seconds but one task.
    ++_profile.tasks[stage];
    _profile.spans.push_back({index->second, work.stage, work.beganAt, work.endedAt});
}

void PipelineProfiler::snapshotTaken(double seconds, double lockSeconds, bool copied)
{
    std::lock_guard lock(_mutex);
    _profile.snapshotSeconds = seconds;
    _profile.lockSeconds = lockSeconds;
    _profile.copied = copied;
}

void PipelineProfiler::stageDone(PayloadStage stage, double at)
{
    std::lock_guard lock(_mutex);
    switch (stage) {
    case PayloadStage::Extract:
        _profile.extractedAt = at;
        break;
    case PayloadStage::Render:
        _profile.renderedAt = at;
        break;
    case PayloadStage::Write:
        _profile.archivedAt = at;
        break;
    default:
        break;
    }
}

void PipelineProfiler::piecesInFlight(std::size_t count)
{
    std::lock_guard lock(_mutex);
    _profile.mostPiecesInFlight = std::max(_profile.mostPiecesInFlight, count);
}
