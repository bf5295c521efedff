// The console launcher's stand-in for a window's message queue: the update
// worker and the signal watcher post news here, and the main thread takes them
// one by one, in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "update/UpdateSink.h"

namespace zarn {

struct ConsoleEvent {
    enum class Kind { Status, Error, Progress, Overall, Done, Signal };
    Kind kind = Kind::Status;
    std::u16string text;           // Status, Error
    std::uint32_t packedSize = 0;  // Progress
    std::int32_t chunkCount = 0;   // Progress
    int signal = 0;                // Signal: its number
    OverallProgress overall;       // Overall: the whole update's figures

    static ConsoleEvent Status(std::u16string text) { return WithText(Kind::Status, std::move(text)); }
    static ConsoleEvent Error(std::u16string text) { return WithText(Kind::Error, std::move(text)); }
    static ConsoleEvent Progress(std::uint32_t packedSize, std::int32_t chunkCount) {
        ConsoleEvent event = Of(Kind::Progress);
        event.packedSize = packedSize;
        event.chunkCount = chunkCount;
        return event;
    }
    static ConsoleEvent Overall(const OverallProgress& progress) {
        ConsoleEvent event = Of(Kind::Overall);
        event.overall = progress;
        return event;
    }
    static ConsoleEvent Done() { return Of(Kind::Done); }
    static ConsoleEvent Signal(int number) {
        ConsoleEvent event = Of(Kind::Signal);
        event.signal = number;
        return event;
    }

private:
    static ConsoleEvent Of(Kind kind) {
        ConsoleEvent event;
        event.kind = kind;
        return event;
    }
    static ConsoleEvent WithText(Kind kind, std::u16string text) {
        ConsoleEvent event = Of(kind);
        event.text = std::move(text);
        return event;
    }
};

class ConsoleEventQueue {
public:
    // Any thread; holds the lock only to append, never waits for the consumer.
    // A progress report replaces one of its kind still waiting at the end of the queue:
    // only the latest position is worth drawing.
    void Push(ConsoleEvent event);
    // The oldest event, waiting as long as there is none.
    ConsoleEvent Pop();

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<ConsoleEvent> m_events;
};

}  // namespace zarn
