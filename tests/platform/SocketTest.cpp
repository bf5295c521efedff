// The socket layer over real TCP on 127.0.0.1: resolving, connecting, the
// non-blocking calls and the network event that a receiver waits on.
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/NetworkEvent.h"

namespace zarn::platform {
namespace {

// A connected pair of TCP sockets on the loopback interface.
struct TcpPair {
    TcpPair() {
        std::uint16_t port = 0;
        SocketHandle listener = ListenLoopback(port);
        EXPECT_TRUE(listener.Valid());
        client = CreateTcpSocket();
        EXPECT_TRUE(Connect(client, {{127, 0, 0, 1}}, port));
        server = Accept(listener);
        EXPECT_TRUE(server.Valid());
    }
    SocketHandle client;
    SocketHandle server;
};

TEST(SocketTest, ResolvesNamesAndDottedAddresses) {
    Ipv4Address address;
    ASSERT_TRUE(ResolveIpv4("127.0.0.1", address));
    EXPECT_EQ(address.octets, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    ASSERT_TRUE(ResolveIpv4("localhost", address));
    EXPECT_EQ(address.octets[0], 127);
    EXPECT_FALSE(ResolveIpv4("no-such-host.invalid", address));
}

TEST(SocketTest, ConnectToAClosedPortFails) {
    std::uint16_t port = 0;
    {
        SocketHandle listener = ListenLoopback(port);  // closed again at once: nobody listens
        ASSERT_TRUE(listener.Valid());
    }
    SocketHandle socket = CreateTcpSocket();
    ASSERT_TRUE(socket.Valid());
    EXPECT_FALSE(Connect(socket, {{127, 0, 0, 1}}, port));
}

TEST(SocketTest, NonBlockingCallsReportWhatHappened) {
    TcpPair pair;
    NetworkEvent event;
    ASSERT_TRUE(event.Create(pair.server));  // makes it non-blocking
    std::uint8_t buffer[16];
    EXPECT_EQ(ReceiveSome(pair.server, buffer, sizeof buffer).status, IoStatus::WouldBlock);
    EXPECT_EQ(event.Wait(10), NetworkWait::TimedOut);

    ASSERT_EQ(SendSome(pair.client, "abc", 3).status, IoStatus::Bytes);
    EXPECT_EQ(event.Wait(kInfinite), NetworkWait::Readable);
    const IoResult received = ReceiveSome(pair.server, buffer, sizeof buffer);
    EXPECT_EQ(received.status, IoStatus::Bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received.bytes), "abc");
    EXPECT_EQ(WaitWritable(pair.server, kInfinite), WaitStatus::Ready);

    pair.client.Close();
    EXPECT_EQ(event.Wait(kInfinite), NetworkWait::Readable);
    EXPECT_EQ(ReceiveSome(pair.server, buffer, sizeof buffer).status, IoStatus::Closed);
}

TEST(SocketTest, SendToAResetConnectionIsAnErrorNotASignal) {
    TcpPair pair;
    ShutdownAbortive(pair.client);
    pair.client.Close();  // lingering off: the peer gets a reset
    IoStatus status = IoStatus::Bytes;
    const std::vector<std::uint8_t> bytes(65536, 0);
    for (int i = 0; i < 100 && status == IoStatus::Bytes; ++i)
        status = SendSome(pair.server, bytes.data(), bytes.size()).status;
    EXPECT_EQ(status, IoStatus::Error);
}

TEST(SocketTest, SignalEndsAnEndlessWaitForGood) {
    TcpPair pair;
    NetworkEvent event;
    ASSERT_TRUE(event.Create(pair.server));
    NetworkWait result = NetworkWait::Failed;
    std::thread waiter([&] { result = event.Wait(kInfinite); });
    event.Signal();
    waiter.join();
    EXPECT_EQ(result, NetworkWait::Signalled);
    EXPECT_EQ(event.Wait(kInfinite), NetworkWait::Signalled);  // and every later wait
}

// The connect that another thread can end; its time-out and an end during the
// wait are tested with the server connection, against a listener that never answers.
TEST(SocketTest, ConnectThroughTheNetworkEvent) {
    std::uint16_t listening = 0;
    const SocketHandle listener = ListenLoopback(listening);
    ASSERT_TRUE(listener.Valid());
    std::uint16_t closed = 0;
    ASSERT_TRUE(ListenLoopback(closed).Valid());  // closed again at once: nobody listens
    struct Case {
        const char* name;
        std::uint16_t port;
        bool signalled;
        ConnectStatus expected;
    };
    const Case cases[] = {
        {"a listening port", listening, false, ConnectStatus::Connected},
        {"a closed port", closed, false, ConnectStatus::Failed},
        {"signalled before", listening, true, ConnectStatus::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SocketHandle socket = CreateTcpSocket();
        NetworkEvent event;
        ASSERT_TRUE(event.Create(socket));
        if (c.signalled) event.Signal();
        EXPECT_EQ(event.Connect({{127, 0, 0, 1}}, c.port, 10000), c.expected);
    }
    NetworkEvent unwatched;
    EXPECT_EQ(unwatched.Connect({{127, 0, 0, 1}}, listening, 10000), ConnectStatus::Failed);
}

}  // namespace
}  // namespace zarn::platform
