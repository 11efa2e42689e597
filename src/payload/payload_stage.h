#pragma once

#include <array>
#include <cstddef>

// The stages of making the payload, in the order a table goes through them: the snapshot of the
// database, the reading of each table's rows, their rendering as JSON, its encryption (done as
// the text is rendered), the compression of each piece of an archive entry, and the writing of
// the archive.
enum class PayloadStage { Snapshot, Extract, Render, Encrypt, Compress, Write };

inline constexpr std::size_t kPayloadStageCount = 6;

inline constexpr std::size_t stageIndex(PayloadStage stage)
{
    return std::size_t(stage);
}

// Lower-case English names, for reports ("snapshot", "extract", ...).
inline const char *payloadStageName(PayloadStage stage)
{
    static constexpr std::array<const char *, kPayloadStageCount> kNames{"snapshot", "extract",  "render",
                                                                         "encrypt",  "compress", "write"};
    return kNames[stageIndex(stage)];
}
