#include "net/cLocalUser.h"

#include <new>
#include <utility>

#include "net/Protocol.h"

namespace zarn {
namespace {

// A step with nothing to do rests this long instead of spinning.
constexpr std::uint32_t kIdleRestMs = 100;

}  // namespace

cLocalUser::cLocalUser(ServerSettings server, ConnectionTimeouts timeouts)
    : m_server(std::move(server)), m_timeouts(timeouts) {
    SetStepInterval(0);
}

cLocalUser::~cLocalUser() {
    {
        // A channel the worker publishes after this sees m_closing and is never used.
        const std::lock_guard lock(m_channelLock);
        m_closing = true;
        if (m_channel) m_channel->Close();
    }
    // Ends a connect in progress; a later one sees the event signalled and does not start.
    if (m_connectEvent) m_connectEvent->Signal();
    Stop();
    m_queue.clear();
    m_channel.reset();
}

bool cLocalUser::Open() {
    m_socket = platform::CreateTcpSocket();
    if (!m_socket.Valid()) return false;
    auto event = std::make_unique<platform::NetworkEvent>();
    if (!event->Create(m_socket)) return false;
    m_connectEvent = std::move(event);

    m_serverPort = m_server.port;
    if (!UseFallbackAddress()) {
        if (platform::ResolveIpv4(m_server.host, m_serverAddress)) return true;
        SetUseFallbackAddress();
    }
    m_serverAddress = m_server.fallback;
    return true;
}

bool cLocalUser::Start() {
    m_linkState.store(static_cast<std::int32_t>(LinkState::Idle));
    return platform::ThreadManager::Start();
}

bool cLocalUser::Send(std::uint32_t id, const std::uint8_t* payload, std::size_t size) {
    // The channel is set before the link becomes Ready, and stays until the destructor.
    if (GetLinkState() != LinkState::Ready || !m_channel) return false;
    return m_channel->SendFrame(id, payload, size);
}

bool cLocalUser::Receive(NetMessagePtr& holder) {
    bool wasFull = false;
    {
        const std::lock_guard lock(m_queueLock);
        if (m_queue.empty()) return false;
        wasFull = m_queue.size() >= kMaxQueuedMessages;
        holder = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // A worker resting on a full queue may read again.
    if (wasFull) Wake();
    return true;
}

std::size_t cLocalUser::QueuedMessages() {
    const std::lock_guard lock(m_queueLock);
    return m_queue.size();
}

void cLocalUser::Step() {
    switch (GetLinkState()) {
        case LinkState::Idle: StepConnect(); break;
        case LinkState::Ready: StepReceive(); break;
        case LinkState::Handshake:
        case LinkState::Failed:
            // Handshake lasts only within the connecting step, and Failed ends the
            // worker: nothing to do in either.
            RestAfterThisStep(kIdleRestMs);
            break;
    }
}

void cLocalUser::StepConnect() {
    if (!m_connectEvent || m_connectEvent->Connect(m_serverAddress, m_serverPort, m_timeouts.connectMs) !=
                               platform::ConnectStatus::Connected) {
        m_socket.Close();
        return Fail();
    }
    std::unique_ptr<FramedSocket> channel(new (std::nothrow) FramedSocket);
    if (!channel || !channel->Attach(m_socket)) {
        m_socket.Close();
        return Fail();
    }
    channel->SetSendLimit(m_timeouts.sendMs);
    channel->SetReceiveRate(m_timeouts.receiveBytesPerSecond);
    if (!PublishChannel(std::move(channel))) return Fail();
    ChangeLinkState(LinkState::Handshake);

    const auto* hello = reinterpret_cast<const std::uint8_t*>(kHelloText.data());
    if (!m_channel->SendFrame(kHelloId, hello, kHelloText.size())) return Fail();
    NetMessagePtr reply;
    if (!m_channel->ReceiveFrame(reply, m_timeouts.handshakeMs) ||
        reply->Id() != static_cast<std::int32_t>(kAcceptId)) {
        return Fail();
    }
    ChangeLinkState(LinkState::Ready);
}

void cLocalUser::StepReceive() {
    if (QueuedMessages() >= kMaxQueuedMessages) {
        // Receive wakes the rest as soon as the engine takes a message.
        RestAfterThisStep(kIdleRestMs);
        return;
    }
    NetMessagePtr message;
    if (!m_channel->ReceiveFrame(message, FramedSocket::kNoTimeout)) return Fail();
    {
        const std::lock_guard lock(m_queueLock);
        m_queue.push_back(std::move(message));
    }
    Notify();
}

bool cLocalUser::PublishChannel(std::unique_ptr<FramedSocket> channel) {
    const std::lock_guard lock(m_channelLock);
    if (m_closing) return false;
    if (m_channel) m_channel->Close();
    m_channel = std::move(channel);
    return true;
}

void cLocalUser::ChangeLinkState(LinkState state) {
    m_linkState.store(static_cast<std::int32_t>(state));
    Notify();
}

void cLocalUser::Fail() {
    m_linkState.store(static_cast<std::int32_t>(LinkState::Failed));
    StopAfterThisStep();
    Notify();
}

void cLocalUser::Notify() {
    if (m_onActivity) m_onActivity();
}

ConnectionFactory TcpConnectionFactory(ServerSettings server, ConnectionTimeouts timeouts) {
    return [server = std::move(server), timeouts]() -> std::unique_ptr<ServerConnection> {
        return std::unique_ptr<ServerConnection>(new (std::nothrow) cLocalUser(server, timeouts));
    };
}

}  // namespace zarn
