// An in-memory stand-in for the connection to the update server, for engine
// tests that need no network: the test plays the server. A FakeServerLink holds
// the server's side; every connection the engine makes through its Factory is
// a ScriptedConnectionFake bound to it. Nothing waits: messages the test queues
// are there at once, and a send reaches the test's reply function at once, so
// the engine can be stepped on the test's own thread. (The real connection and
// the real server are what the TCP tests run against.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "files/FileRecord.h"
#include "net/ServerConnection.h"

namespace zarn::test {

struct SentMessage {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> payload;
};

class FakeServerLink {
public:
    // Makes connections bound to this link. The link outlives them.
    ConnectionFactory Factory();

    // How a new connection behaves: Open fails, Start fails, or the link state
    // it reaches at once on Start (Ready: accepted; Handshake: the acceptance
    // is still awaited; Failed: the connect or the hello failed).
    bool openFails = false;
    bool startFails = false;
    LinkState afterStart = LinkState::Ready;
    // The server's reply to each message the engine sends on a Ready link,
    // called inside the engine's Send. Unset: nothing is answered.
    std::function<void(FakeServerLink&, const SentMessage&)> onSend;

    // The server's side: queue a message for the engine, or change the link.
    void Queue(std::uint32_t id, std::span<const std::uint8_t> payload = {});
    void SetLinkState(LinkState state);
    // The usual answers: the list entries and its end; a file's compressed
    // size and its zero-padded chunks.
    void QueueList(const std::vector<FileRecord>& records);
    void QueueFile(std::span<const std::uint8_t> packed);

    // What the engine sent on its latest connection.
    std::vector<SentMessage> Sent() const;
    // The file requests among them.
    int FileRequests() const;
    int ConnectionsMade() const;
    // How many of the connections made still exist.
    int ConnectionsAlive() const;

private:
    friend class ScriptedConnectionFake;
    void Notify();

    mutable std::mutex m_mutex;
    std::deque<NetMessagePtr> m_queue;
    LinkState m_link = LinkState::Idle;
    std::vector<SentMessage> m_sent;
    std::function<void()> m_onActivity;
    int m_made = 0;
    int m_alive = 0;
};

class ScriptedConnectionFake final : public ServerConnection {
public:
    explicit ScriptedConnectionFake(FakeServerLink& link);
    ~ScriptedConnectionFake() override;

    bool Open() override;
    void SetActivityCallback(std::function<void()> callback) override;
    bool Start() override;
    LinkState GetLinkState() const override;
    bool Send(std::uint32_t id, const std::uint8_t* payload, std::size_t size) override;
    bool Receive(NetMessagePtr& holder) override;
    std::size_t QueuedMessages() override;

private:
    FakeServerLink& m_link;
};

}  // namespace zarn::test
