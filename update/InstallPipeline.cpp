#include "update/InstallPipeline.h"

#include <span>
#include <utility>

namespace zarn {

InstallPipeline::InstallPipeline(std::string root, std::function<void()> installed, std::uint64_t maxWaitingBytes)
    : m_root(std::move(root)),
      m_maxWaitingBytes(maxWaitingBytes),
      m_installed(std::move(installed)),
      m_thread([this] { Work(); }) {}

InstallPipeline::~InstallPipeline() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_installed = nullptr;  // the owner may be on its way out
        m_queue.clear();
    }
    m_work.notify_all();
    m_thread.join();
}

void InstallPipeline::Hand(const FileRecord& entry, std::unique_ptr<std::uint8_t[]> packed, std::uint32_t packedSize,
                           std::optional<Sha256Digest> expectedSha256) {
    {
        std::lock_guard lock(m_mutex);
        if (Ended()) return;
        m_waitingBytes += packedSize;
        m_queue.push_back({entry, std::move(packed), packedSize, expectedSha256});
    }
    m_work.notify_one();
}

bool InstallPipeline::HasRoom() const {
    std::lock_guard lock(m_mutex);
    return m_waitingBytes < m_maxWaitingBytes;
}

bool InstallPipeline::Idle() const {
    std::lock_guard lock(m_mutex);
    return Ended() || (m_queue.empty() && !m_busy);
}

std::optional<InstallResult> InstallPipeline::Failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void InstallPipeline::Cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_queue.clear();
    m_waitingBytes = 0;
}

bool InstallPipeline::Ended() const { return m_stopping || m_cancelled || m_failure.has_value(); }

void InstallPipeline::Work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        Pending file = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();

        const InstallResult result = InstallFile(file.entry, {file.packed.get(), file.packedSize}, m_root,
                                                 file.expectedSha256 ? &*file.expectedSha256 : nullptr);
        file.packed.reset();

        lock.lock();
        m_busy = false;
        m_waitingBytes = m_cancelled ? 0 : m_waitingBytes - file.packedSize;
        if (result != InstallResult::Installed && !m_failure) {
            m_failure = result;
            m_queue.clear();  // nothing after a failed file is installed
            m_waitingBytes = 0;
        }
        // Under the lock, so that the owner's callback is never called once the
        // destructor has cleared it.
        if (m_installed) m_installed();
    }
}

}  // namespace zarn
