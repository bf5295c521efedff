// The launcher's connection to the update server: connects, says hello, waits
// for the acceptance, then receives the server's messages on its own worker
// thread into a queue that the update engine drains one message at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "net/FramedSocket.h"
#include "net/LinkState.h"
#include "net/NetMessage.h"
#include "net/ThreadManager.h"
#include "platform/Socket.h"
#include "platform/SocketHandle.h"

namespace zarn {

class cLocalUser : public ThreadManager {
public:
    // The one connection in use, or null. Set and cleared only by the update
    // engine, on its worker; the three entry points below act on it.
    static cLocalUser* Current;

    cLocalUser();
    // Closes the channel (waking a worker that waits for data or is connecting),
    // joins the worker, then drops the queued messages and the channel.
    ~cLocalUser() override;

    // Prepares Current for connecting: socket and server address (the process's
    // ServerSettings; a host name that does not resolve switches this process to
    // the fallback address for good). False when no socket can be made.
    static bool Open();
    // Sends one message through Current's channel; false unless the link is Ready.
    static bool Send(std::uint32_t id, const std::uint8_t* payload, std::size_t size);
    // Takes the oldest queued message of Current without waiting; false, with
    // `holder` untouched, when the queue is empty.
    static bool Receive(NetMessagePtr& holder);

    LinkState GetLinkState() const { return static_cast<LinkState>(m_linkState.load()); }
    // The update engine sets Idle just before it starts the worker.
    void SetLinkState(LinkState state);

    // Called on the connection's worker whenever a message is queued or the link
    // state changes, so that a waiting update worker can sleep until then. Set
    // before Start.
    void SetActivityCallback(std::function<void()> callback) { m_onActivity = std::move(callback); }

    // How long the acceptance may take after the hello.
    static constexpr std::uint32_t kHandshakeTimeoutMs = 8000;

protected:
    void Step() override;

private:
    void StepConnect();
    void StepReceive();
    void Fail();
    void Notify();

    platform::SocketHandle m_socket;
    platform::Ipv4Address m_serverAddress;
    std::uint16_t m_serverPort = 0;
    std::mutex m_channelLock;  // guards publishing m_channel against the destructor's Close
    std::unique_ptr<FramedSocket> m_channel;
    std::atomic<std::int32_t> m_linkState{Idle};
    std::atomic<bool> m_closing{false};
    std::mutex m_queueLock;
    std::deque<NetMessagePtr> m_queue;
    std::function<void()> m_onActivity;
};

}  // namespace zarn
