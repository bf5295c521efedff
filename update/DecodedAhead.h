// A small file unpacked whole into memory on the decode pool ahead of its
// turn, while the files before it are still being written out; the stage
// thread then writes it from memory. Small files hold a single block, so the
// pool cannot share one among its threads: it shares the files instead.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "files/FileRecord.h"
#include "update/FilePayload.h"
#include "update/TaskPool.h"
#include "update/UnpackBzip2.h"

namespace zarn {

class DecodedAhead {
public:
    // The most a file decoded ahead may unpack to: larger ones are unpacked
    // on their turn, straight to the disk.
    static constexpr std::uint32_t kMaxSize = 4 * 1024 * 1024;

    // Queues the unpacking of `payload` (kept alive by the task) on `pool`,
    // which must outlive this object.
    DecodedAhead(TaskPool& pool, std::shared_ptr<FilePayload> payload, const FileRecord& entry);
    // Drops the unpacking if it has not begun.
    ~DecodedAhead();
    DecodedAhead(const DecodedAhead&) = delete;
    DecodedAhead& operator=(const DecodedAhead&) = delete;

    // Waits for the unpacking, then hands its data on as the payload would
    // have (the same result, pieces of at most kUnpackBlockSize).
    UnpackResult Replay(const UnpackOutput& output);

private:
    struct Outcome {
        UnpackResult result = UnpackResult::Corrupt;
        std::vector<std::uint8_t> bytes;
    };

    TaskPool& m_pool;
    std::shared_ptr<Outcome> m_outcome;  // written by the task, read once it has run
    std::shared_ptr<TaskPool::Task> m_task;
};

}  // namespace zarn
