/*
 * Plays both ends of a connection in memory, with the state in the FakeServerLink and the
 * connection a thin view of it. The test's messages go through Queue into a deque that Receive
 * empties from the front; the engine's messages go through Send into a list and on to onSend. One
 * mutex guards the queue, the sent list, the link state, the counters and the activity callback.
 * Callbacks run with that mutex released, because they may call back into the link.
 */
#include "tests/support/ScriptedConnectionFake.h"

#include <algorithm>
#include <array>
#include <memory>

#include "net/FrameCodec.h"
#include "net/Protocol.h"

namespace zarn::test {

ConnectionFactory FakeServerLink::Factory() {
    return [this] { return std::make_unique<ScriptedConnectionFake>(*this); };
}

void FakeServerLink::Queue(std::uint32_t id, std::span<const std::uint8_t> payload) {
    auto message = std::make_unique<NetMessage>();
    // Assign wants a source even for no bytes.
    static const std::uint8_t kNone = 0;
    message->Assign(static_cast<std::int32_t>(id), payload.empty() ? &kNone : payload.data(), payload.size());
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(message));
    }
    // Comes after the lock's scope: the callback may call Receive at once, which takes the same
    // mutex.
    Notify();
}

void FakeServerLink::SetLinkState(LinkState state) {
    {
        const std::lock_guard lock(m_mutex);
        m_link = state;
    }
    Notify();
}

void FakeServerLink::QueueList(const std::vector<FileRecord>& records) {
    for (const FileRecord& record : records) {
        std::array<std::uint8_t, kFileRecordSize> payload{};
        EncodeFileRecord(record, std::span<std::uint8_t, kFileRecordSize>(payload));
        Queue(FileListEntry, payload);
    }
    Queue(FileListEnd);
}

// Queues the size first, then the chunks. Data of 2 * kChunkSize + 1 bytes gives three chunks, the
// last with one data byte and zeros after it; empty data gives the size message alone.
void FakeServerLink::QueueFile(std::span<const std::uint8_t> packed) {
    Queue(FileSize, EncodeFileSize(static_cast<std::uint32_t>(packed.size())));
    std::array<std::uint8_t, kChunkSize> chunk;
    for (std::size_t offset = 0; offset < packed.size(); offset += kChunkSize) {
        const std::size_t take = std::min(kChunkSize, packed.size() - offset);
        std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(offset), take, chunk.begin());
        // The buffer is reused, so without this the last chunk would carry bytes of the one before
        // it.
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(take), chunk.end(), 0);
        Queue(FileChunk, chunk);
    }
}

std::vector<SentMessage> FakeServerLink::Sent() const {
    const std::lock_guard lock(m_mutex);
    return m_sent;
}

int FakeServerLink::FileRequests() const {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(
        std::count_if(m_sent.begin(), m_sent.end(), [](const SentMessage& m) { return m.id == FileRequest; }));
}

int FakeServerLink::ConnectionsMade() const {
    const std::lock_guard lock(m_mutex);
    return m_made;
}

int FakeServerLink::ConnectionsAlive() const {
    const std::lock_guard lock(m_mutex);
    return m_alive;
}

// Copies the callback under the lock and calls the copy outside it, so the callback may use the
// link or replace itself.
void FakeServerLink::Notify() {
    std::function<void()> onActivity;
    {
        const std::lock_guard lock(m_mutex);
        onActivity = m_onActivity;
    }
    if (onActivity) onActivity();
}

// Connecting wipes the link's conversation, so messages queued before the engine connects are
// lost. Queue them from onSend or once the connection exists.
ScriptedConnectionFake::ScriptedConnectionFake(FakeServerLink& link) : m_link(link) {
    const std::lock_guard lock(m_link.m_mutex);
    ++m_link.m_made;
    ++m_link.m_alive;
    // A new conversation: nothing queued or sent yet.
    m_link.m_queue.clear();
    m_link.m_sent.clear();
    m_link.m_link = LinkState::Idle;
}

ScriptedConnectionFake::~ScriptedConnectionFake() {
    const std::lock_guard lock(m_link.m_mutex);
    --m_link.m_alive;
    // Later Queue or SetLinkState calls then no longer reach the callback set through this
    // connection.
    m_link.m_onActivity = nullptr;
}

bool ScriptedConnectionFake::Open() { return !m_link.openFails; }

void ScriptedConnectionFake::SetActivityCallback(std::function<void()> callback) {
    const std::lock_guard lock(m_link.m_mutex);
    m_link.m_onActivity = std::move(callback);
}

// The state change notifies, so the activity callback can run before Start returns.
bool ScriptedConnectionFake::Start() {
    if (m_link.startFails) return false;
    m_link.SetLinkState(m_link.afterStart);
    return true;
}

LinkState ScriptedConnectionFake::GetLinkState() const {
    const std::lock_guard lock(m_link.m_mutex);
    return m_link.m_link;
}

// A message sent while the link is not Ready is refused and not recorded.
bool ScriptedConnectionFake::Send(std::uint32_t id, const std::uint8_t* payload, std::size_t size) {
    SentMessage sent{id, std::vector<std::uint8_t>(payload, payload + size)};
    {
        const std::lock_guard lock(m_link.m_mutex);
        if (m_link.m_link != LinkState::Ready) return false;
        // Stores a copy: onSend gets the local message, which stays valid whatever the reply does
        // to the link. It runs unlocked, so it can answer with Queue.
        m_link.m_sent.push_back(sent);
    }
    if (m_link.onSend) m_link.onSend(m_link, sent);
    return true;
}

bool ScriptedConnectionFake::Receive(NetMessagePtr& holder) {
    const std::lock_guard lock(m_link.m_mutex);
    if (m_link.m_queue.empty()) return false;
    holder = std::move(m_link.m_queue.front());
    m_link.m_queue.pop_front();
    return true;
}

std::size_t ScriptedConnectionFake::QueuedMessages() {
    const std::lock_guard lock(m_link.m_mutex);
    return m_link.m_queue.size();
}

}  // namespace zarn::test
