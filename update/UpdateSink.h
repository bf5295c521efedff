// What the update engine tells its front end (the window or the console). The
// engine calls these on its worker thread; an implementation must only hand the
// news over to its own thread (post it) and never wait for that thread. Texts
// travel as ids: the front end shows them in the player's language.
#pragma once

#include <algorithm>
#include <cstdint>

#include "net/Protocol.h"
#include "update/TextId.h"

namespace zarn {

// The whole update's progress: unpacked bytes of the planned files done and in
// all, the speed over the last seconds (0 while not yet known) and the time
// left at that speed (-1 while not known).
struct OverallProgress {
    std::uint64_t doneBytes = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t bytesPerSecond = 0;
    std::int64_t secondsLeft = -1;
};

class UpdateSink {
public:
    virtual ~UpdateSink() = default;

    // A new status line replaces the old one: text `id`; for kTextUpdatingFile,
    // file `fileNumber` (from 1) of `fileCount`, both 0 for every other text.
    virtual void PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) = 0;
    // The run has ended with error text `id`; the engine is already Stopped.
    // The front end stops the worker, shows the text and ends.
    virtual void PostError(TextId id) = 0;
    // The run has ended like PostError(kTextNotEnoughSpace), before anything
    // was downloaded: the update needs `neededBytes` on the install folder's
    // volume and only `freeBytes` are free there. The front end shows both.
    virtual void PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) = 0;
    // Progress of the current file: `chunkCount` chunks of 12288 bytes out of
    // `packedSize` compressed bytes (the last chunk may carry the total past it).
    virtual void PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) = 0;
    // Progress of the whole update, at most about ten times a second (the first
    // report when the plan is made, the last when everything is in). A front end
    // that shows only the current file may leave it as it is.
    virtual void PostOverallProgress(const OverallProgress& progress) { (void)progress; }
    // Every listed file is current: start the game.
    virtual void PostDone() = 0;
};

// The bytes of the current file that have arrived, counted in whole chunks and
// capped at the compressed size: the last chunk is only partly used.
inline std::uint32_t ReceivedBytes(std::uint32_t packedSize, std::int32_t chunkCount) {
    const std::uint64_t received = static_cast<std::uint64_t>(std::max(chunkCount, 0)) * kChunkSize;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(received, packedSize));
}

}  // namespace zarn
