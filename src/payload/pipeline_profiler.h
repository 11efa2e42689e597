#pragma once

#include "payload/payload_pipeline.h"

#include <QThread>

#include <array>
#include <map>
#include <mutex>
#include <vector>

// Where a pipeline's time went: thread CPU seconds per stage, summed and per pool thread, and
// every piece of work on a timeline. Give one to PayloadPipeline::Options::observer.
class PipelineProfiler : public PipelineObserver {
public:
    using PerStage = std::array<double, kPayloadStageCount>;

    struct Profile {
        PerStage cpuSeconds{};
        std::array<int, kPayloadStageCount> tasks{};
        std::vector<PerStage> threadCpuSeconds;
        double snapshotSeconds = 0; // taking the snapshot (a copy in rollback-journal mode)
        double lockSeconds = 0;     // SQLite's shared lock held meanwhile
        bool copied = false;
        // Seconds from start() to the end of each step's work.
        double extractedAt = 0;
        double renderedAt = 0;
        double archivedAt = 0;
        std::size_t mostPiecesInFlight = 0;
        // Every piece of work: its pool thread, stage and seconds from start() (wall clock).
        struct Span {
            std::size_t thread = 0;
            PayloadStage stage = PayloadStage::Extract;
            double begin = 0;
            double end = 0;
        };
        std::vector<Span> spans;
    };

    Profile profile() const;

    void workDone(const Work &work) override;
    void snapshotTaken(double seconds, double lockSeconds, bool copied) override;
    void stageDone(PayloadStage stage, double at) override;
    void piecesInFlight(std::size_t count) override;

private:
    mutable std::mutex _mutex;
    Profile _profile;
    std::map<Qt::HANDLE, std::size_t> _threads;
};
