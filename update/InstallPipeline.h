// Installs downloaded files on a thread of its own, one after another in the
// order they were handed over, so that the engine can request and receive the
// next file while the previous one is unpacked and written. The engine keeps
// every conversation with the server and the front end; it only hands files
// over here and asks how the installs went.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "files/FileRecord.h"
#include "update/InstallFile.h"

namespace zarn {

class InstallPipeline {
public:
    // The packed data handed over and not yet installed, beyond which the
    // engine requests no further file. A file larger than this is still taken
    // (it has arrived already), and the next one then waits until it is in.
    static constexpr std::uint64_t kMaxWaitingBytes = 32ull * 1024 * 1024;

    // Installs below `root`. `installed` is called on the install thread after
    // each install, so that the engine's worker looks again at once.
    InstallPipeline(std::string root, std::function<void()> installed,
                    std::uint64_t maxWaitingBytes = kMaxWaitingBytes);
    // Files not yet begun are dropped; the one under way is finished first
    // (it lands whole or not at all either way).
    ~InstallPipeline();
    InstallPipeline(const InstallPipeline&) = delete;
    InstallPipeline& operator=(const InstallPipeline&) = delete;

    // Queues `entry` with its compressed data (the first `packedSize` bytes).
    // With `expectedSha256`, the unpacked content must have that SHA-256, or
    // the file is not put in place (InstallResult::NotPublished).
    void Hand(const FileRecord& entry, std::unique_ptr<std::uint8_t[]> packed, std::uint32_t packedSize,
              std::optional<Sha256Digest> expectedSha256 = std::nullopt);
    // Whether another file may be requested: the data waiting is below the limit.
    bool HasRoom() const;
    // Every file handed over is installed, or a failure ended the installs.
    bool Idle() const;
    // The first install that did not succeed. From then on nothing more is
    // installed: files handed over later are dropped.
    std::optional<InstallResult> Failure() const;
    // Drops the files not yet begun; later hand-overs are dropped too.
    void Cancel();

private:
    struct Pending {
        FileRecord entry;
        std::unique_ptr<std::uint8_t[]> packed;
        std::uint32_t packedSize = 0;
        std::optional<Sha256Digest> expectedSha256;
    };

    void Work();
    bool Ended() const;  // under the lock

    const std::string m_root;
    const std::uint64_t m_maxWaitingBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::function<void()> m_installed;  // under the lock; cleared while stopping
    std::deque<Pending> m_queue;
    std::uint64_t m_waitingBytes = 0;  // packed bytes handed over and not yet installed
    bool m_busy = false;               // an install is under way
    bool m_stopping = false;
    bool m_cancelled = false;
    std::optional<InstallResult> m_failure;
    std::thread m_thread;  // last: started once everything above exists
};

}  // namespace zarn
