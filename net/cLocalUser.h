// cLocalUser is the launcher's connection to the update server.
// It connects, says hello, waits for the acceptance, then receives the server's
// messages on its own worker thread into a queue that the update engine drains
// one message at a time.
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
#include "net/ServerConnection.h"
#include "net/ServerSettings.h"
#include "platform/NetworkEvent.h"
#include "platform/Socket.h"
#include "platform/SocketHandle.h"
#include "platform/ThreadManager.h"

namespace zarn {

class cLocalUser : public platform::ThreadManager, public ServerConnection {
public:
    // `server`: where the update server is (the front end's settled settings).
    explicit cLocalUser(ServerSettings server, ConnectionTimeouts timeouts = {});
    // Closes the channel (waking a worker that waits for data or is connecting),
    // joins the worker, then drops the queued messages and the channel.
    ~cLocalUser() override;

    // Socket and server address (the constructor's host, resolved; a host name
    // that does not resolve switches this process to the fallback address for good).
    // False when no socket can be made.
    bool Open() override;
    void SetActivityCallback(std::function<void()> callback) override { m_onActivity = std::move(callback); }
    // Sets the link Idle and starts the worker, which connects.
    bool Start() override;
    LinkState GetLinkState() const override { return static_cast<LinkState>(m_linkState.load()); }
    bool Send(std::uint32_t id, const std::uint8_t* payload, std::size_t size) override;
    bool Receive(NetMessagePtr& holder) override;
    std::size_t QueuedMessages() override;

    // The most messages the queue holds: with that many untaken the worker stops
    // reading until the engine takes one, so a server that floods the launcher
    // fills its own socket buffers instead of the launcher's memory. An honest
    // server meets it only while the engine lags 12 MiB of chunks behind.
    static constexpr std::size_t kMaxQueuedMessages = 1024;

protected:
    void Step() override;

private:
    void StepConnect();
    void StepReceive();
    // Makes `channel` the connection's channel, unless the destructor has begun.
    bool PublishChannel(std::unique_ptr<FramedSocket> channel);
    void ChangeLinkState(LinkState state);
    void Fail();
    void Notify();

    const ServerSettings m_server;
    const ConnectionTimeouts m_timeouts;
    platform::SocketHandle m_socket;
    // Watches m_socket while it connects; the destructor signals it to end the attempt.
    std::unique_ptr<platform::NetworkEvent> m_connectEvent;
    platform::Ipv4Address m_serverAddress;
    std::uint16_t m_serverPort = 0;
    // Guards m_channel being set by the worker against the destructor's Close;
    // never held while waiting on the network. Only the worker sets m_channel,
    // so it reads it without the lock.
    std::mutex m_channelLock;
    std::unique_ptr<FramedSocket> m_channel;
    bool m_closing = false;  // guarded by m_channelLock
    std::atomic<std::int32_t> m_linkState{static_cast<std::int32_t>(LinkState::Idle)};
    std::mutex m_queueLock;
    std::deque<NetMessagePtr> m_queue;  // guarded by m_queueLock
    std::function<void()> m_onActivity;
};

// Makes real connections (cLocalUser) to `server` with `timeouts`, for the update engine.
ConnectionFactory TcpConnectionFactory(ServerSettings server, ConnectionTimeouts timeouts = {});

}  // namespace zarn
