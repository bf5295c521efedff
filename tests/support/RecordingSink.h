// An UpdateSink that keeps everything the engine posts, in order, so that a
// test can wait for the run's end and then read what the front end would have
// shown, in English whatever the process's language. The engine posts from its
// worker while the test thread reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "update/UpdateSink.h"

namespace zarn::test {

struct SinkEvent {
    enum class Kind { Status, Error, Progress, Done };
    Kind kind = Kind::Status;
    std::string text;        // UTF-8 English, for Status and Error
    TextId id = kTextError;  // for Status and Error
    std::uint32_t packedSize = 0;
    std::int32_t chunkCount = 0;
    std::uint64_t neededBytes = 0;  // for the error kTextNotEnoughSpace
    std::uint64_t freeBytes = 0;
};

class RecordingSink : public UpdateSink {
public:
    void PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) override;
    void PostError(TextId id) override;
    void PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) override;
    void PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) override;
    void PostDone() override;
    void PostOverallProgress(const OverallProgress& progress) override;

    // Waits until an error or done has been posted; false on time-out.
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until `condition` holds over the events so far; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<SinkEvent>&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    std::vector<SinkEvent> Events() const;
    std::vector<std::string> Statuses() const;
    std::vector<std::string> Errors() const;
    // Each progress post as (packed size, chunk count).
    std::vector<std::pair<std::uint32_t, std::int32_t>> Progress() const;
    int DoneCount() const;
    // Each report of the whole update's progress, in order.
    std::vector<OverallProgress> Overall() const;
    // The one way the run ended: "done", "error: <text>", or "" while it has not.
    std::string Outcome() const;

private:
    void Add(SinkEvent event);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SinkEvent> m_events;
    std::vector<OverallProgress> m_overall;
};

}  // namespace zarn::test
