// What the update engine tells its front end (the window or the console). The
// engine calls these on its worker thread; an implementation must only hand the
// news over to its own thread (post it) and never wait for that thread.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

class UpdateSink {
public:
    virtual ~UpdateSink() = default;

    // A new status line replaces the old one.
    virtual void PostStatusText(std::u16string text) = 0;
    // The run has ended with this error text; the engine is already Stopped.
    // The front end stops the worker, shows the text and ends.
    virtual void PostError(std::u16string text) = 0;
    // Progress of the current file: `chunkCount` chunks of 12288 bytes out of
    // `packedSize` compressed bytes (the last chunk may carry the total past it).
    virtual void PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) = 0;
    // Every listed file is current: start the game.
    virtual void PostDone() = 0;
};

}  // namespace zarn
