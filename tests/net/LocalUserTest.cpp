// The connection to the update server against a scripted server over real TCP
// on 127.0.0.1: address choice, the hello and its acceptance, the receive queue,
// refused sends, and ending the connection in every state.
#include "net/cLocalUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "net/Protocol.h"
#include "net/ServerSettings.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScriptedServer.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::ScriptedConnection;
using test::ScriptedFrame;
using test::ScriptedServer;
using ByteVector = std::vector<std::uint8_t>;

constexpr platform::Ipv4Address kLoopback{{127, 0, 0, 1}};
// Loopback too, but nothing listens there: a connection to it is refused.
constexpr platform::Ipv4Address kRefusing{{127, 0, 0, 2}};
constexpr auto kLongWait = 30s;

ByteVector Bytes(std::initializer_list<int> values) {
    ByteVector bytes;
    for (const int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

ByteVector EntryPayload(std::u16string_view path, std::uint32_t size) {
    FileRecord record;
    EXPECT_TRUE(SetPath(record.path, path));
    record.size = size;
    ByteVector payload(kFileRecordSize);
    EncodeFileRecord(record, std::span<std::uint8_t, kFileRecordSize>(payload));
    return payload;
}

// A port on 127.0.0.1 that is bound but not listening: connections are refused.
class RefusedPort {
public:
    RefusedPort() : m_socket(m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    std::uint16_t Port() const { return m_socket.local_endpoint().port(); }

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
};

// A listener whose accept queue is full: further connection attempts get no
// answer at all, like an address that drops them.
class BlackHole {
public:
    BlackHole() : m_acceptor(m_io) {
        const asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
        m_acceptor.open(local.protocol());
        m_acceptor.bind(local);
        m_acceptor.listen(0);
        // Fill the queue until an attempt stays unanswered.
        for (int i = 0; i < 16 && !m_swallowing; ++i) {
            auto& socket = m_fillers.emplace_back(m_io);
            bool connected = false;
            socket.async_connect(m_acceptor.local_endpoint(), [&](const asio::error_code& ec) { connected = !ec; });
            m_io.restart();
            m_io.run_for(300ms);
            m_swallowing = !connected;
        }
    }
    ~BlackHole() {
        for (auto& socket : m_fillers) socket.close();
        m_io.restart();
        m_io.run();
    }
    bool Swallowing() const { return m_swallowing; }
    std::uint16_t Port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::deque<asio::ip::tcp::socket> m_fillers;
    bool m_swallowing = false;
};

// A connection that reports the end of its worker: for connections whose worker
// ends by itself (wait for that before deleting, since the report comes through
// this class's override).
class ObservedLocalUser : public cLocalUser {
public:
    using cLocalUser::cLocalUser;
    bool WaitForWorkerEnd() { return m_finished.Wait(30000); }

protected:
    void OnThreadEvent(std::int32_t code, void* arg) override {
        if (code == platform::ThreadFinished) m_finished.Set();
        cLocalUser::OnThreadEvent(code, arg);
    }

private:
    platform::Event m_finished{platform::EventReset::Manual, false};
};

class LocalUserTest : public ::testing::Test {
protected:
    // Where the next connection goes. The fallback is the host's own address
    // unless a case says otherwise: the use-fallback flag, once a case set it,
    // stays set for the process (the launcher never clears it), and the other
    // cases must not depend on it.
    void Configure(std::uint16_t port, const std::string& host = "127.0.0.1",
                   platform::Ipv4Address fallback = kLoopback) {
        m_server = {host, fallback, port};
    }

    // Constructs, opens and starts a connection as the update engine does.
    template <class User = cLocalUser>
    std::unique_ptr<User> Start(ConnectionTimeouts timeouts = {}) {
        auto user = std::make_unique<User>(m_server, timeouts);
        user->SetActivityCallback([this, self = user.get()] { OnActivity(self->GetLinkState()); });
        EXPECT_TRUE(user->Open());
        EXPECT_TRUE(user->Start());
        return user;
    }

    template <class User = cLocalUser>
    std::unique_ptr<User> Start(std::uint16_t port, ConnectionTimeouts timeouts = {}) {
        Configure(port);
        return Start<User>(timeouts);
    }

    // Waits until the link state is `state`, or can no longer become it.
    LinkState WaitForState(const cLocalUser& user, LinkState state) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kLongWait, [&] {
            const LinkState now = user.GetLinkState();
            return now == state || now == LinkState::Failed;
        });
        return user.GetLinkState();
    }

    // Waits until `count` messages were queued since the link became Ready.
    bool WaitForQueued(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kLongWait, [&] { return m_queued >= count; });
    }

    // The link states in the order the connection reported them.
    std::vector<LinkState> History() {
        const std::lock_guard lock(m_mutex);
        return m_history;
    }

    void ForgetHistory() {
        const std::lock_guard lock(m_mutex);
        m_history.clear();
        m_queued = 0;
    }

    // Takes every queued message.
    static std::vector<NetMessagePtr> TakeAll(cLocalUser& user) {
        std::vector<NetMessagePtr> messages;
        NetMessagePtr holder;
        while (user.Receive(holder)) messages.push_back(std::move(holder));
        return messages;
    }

    ServerSettings m_server;

private:
    void OnActivity(LinkState state) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_history.empty() || m_history.back() != state) {
                m_history.push_back(state);
            } else if (state == LinkState::Ready) {
                ++m_queued;  // the same state again: a message was queued
            }
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<LinkState> m_history;
    int m_queued = 0;
};

void HandshakeAndWait(ScriptedConnection& c) {
    if (c.Handshake()) c.WaitForClose(kLongWait);
}

TEST_F(LocalUserTest, ChoosesTheServerAddress) {
    struct Case {
        const char* name;
        std::string host;
        platform::Ipv4Address fallback;
        bool flagBefore;
        LinkState result;
        bool flagAfter;
    };
    const Case cases[] = {
        // The fallback would refuse: reaching the server shows the name was used.
        {"a resolving name", "localhost", kRefusing, false, LinkState::Ready, false},
        {"a dotted address", "127.0.0.1", kRefusing, false, LinkState::Ready, false},
        {"a name that does not resolve", "no-such-host.invalid", kLoopback, false, LinkState::Ready, true},
        // Once a name failed, later connections use the fallback without resolving.
        {"a resolving name after one failed", "localhost", kRefusing, true, LinkState::Failed, true},
    };
    ASSERT_FALSE(UseFallbackAddress()) << "set by an earlier test of this process; ctest runs each alone";
    ScriptedServer server(HandshakeAndWait);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(server.Port(), c.host, c.fallback);
        if (c.flagBefore) SetUseFallbackAddress();
        const auto user = Start();
        EXPECT_EQ(WaitForState(*user, LinkState::Ready), c.result);
        EXPECT_EQ(UseFallbackAddress(), c.flagAfter);
    }
}

TEST_F(LocalUserTest, ARefusedConnectionFailsAndTheWorkerEnds) {
    const RefusedPort refused;
    const auto user = Start<ObservedLocalUser>(refused.Port());
    EXPECT_TRUE(user->WaitForWorkerEnd());
    EXPECT_EQ(user->GetLinkState(), LinkState::Failed);
    EXPECT_EQ(History(), std::vector<LinkState>{LinkState::Failed});
}

// Waits out the whole acceptance time, shortened from its eight seconds.
TEST_F(LocalUserTest, ASilentServerFailsAfterTheAcceptanceWait) {
    ScriptedServer server([](ScriptedConnection& c) {
        if (c.ExpectHello()) c.WaitForClose(kLongWait);
    });
    ConnectionTimeouts timeouts;
    timeouts.handshakeMs = 300;
    const auto user = Start<ObservedLocalUser>(server.Port(), timeouts);
    EXPECT_EQ(WaitForState(*user, LinkState::Handshake), LinkState::Handshake);
    EXPECT_TRUE(user->WaitForWorkerEnd());
    EXPECT_EQ(History(), (std::vector<LinkState>{LinkState::Handshake, LinkState::Failed}));
}

TEST_F(LocalUserTest, AnyAnswerToTheHelloButTheAcceptanceFails) {
    struct Case {
        const char* name;
        std::function<void(ScriptedConnection&)> answer;
    };
    const Case cases[] = {
        {"another valid message", [](ScriptedConnection& c) { c.Send(FileListEnd); }},
        {"a checksummed message", [](ScriptedConnection& c) { c.Send(FileListEntry, EntryPayload(u"Game\\a", 1)); }},
        {"an acceptance with a checksum",
         [](ScriptedConnection& c) {
             c.SendRaw(Bytes({0, 0, 4, 0, 0, 0, 0, 0}));
         }},
        {"an unknown id",
         [](ScriptedConnection& c) {
             c.SendRaw(Bytes({0xf7, 0x01, 0, 0}));
         }},
        {"a body longer than any frame",
         [](ScriptedConnection& c) {
             c.SendRaw(Bytes({0, 0, 0xff, 0xff}));
         }},
        {"half an acceptance, then the close",
         [](ScriptedConnection& c) {
             c.SendRaw(Bytes({0, 0}));
             c.Close();
         }},
        {"the close", [](ScriptedConnection& c) { c.Close(); }},
        {"a reset", [](ScriptedConnection& c) { c.Reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ScriptedConnection& connection) {
            if (!connection.ExpectHello()) return;
            c.answer(connection);
            connection.WaitForClose(kLongWait);
        });
        const auto user = Start<ObservedLocalUser>(server.Port());
        EXPECT_TRUE(user->WaitForWorkerEnd());
        EXPECT_EQ(History(), (std::vector<LinkState>{LinkState::Handshake, LinkState::Failed}));
        ForgetHistory();
    }
}

TEST_F(LocalUserTest, FramesThatComeWithTheAcceptanceAreQueuedInOrder) {
    ScriptedServer server([](ScriptedConnection& c) {
        if (!c.ExpectHello()) return;
        ByteVector bytes = c.Encode(kAcceptId);
        for (const ByteVector& frame : {c.Encode(FileListEntry, EntryPayload(u"Game\\a", 1)),
                                        c.Encode(FileListEntry, EntryPayload(u"Game\\b", 2)), c.Encode(FileListEnd)}) {
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        c.SendRaw(bytes);
        c.WaitForClose(kLongWait);
    });
    const auto user = Start(server.Port());
    ASSERT_EQ(WaitForState(*user, LinkState::Ready), LinkState::Ready);
    ASSERT_TRUE(WaitForQueued(3));
    const std::vector<NetMessagePtr> messages = TakeAll(*user);
    ASSERT_EQ(messages.size(), 3u);
    const std::uint32_t sizes[] = {1, 2};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(messages[i]->Id(), static_cast<std::int32_t>(FileListEntry));
        ASSERT_GE(messages[i]->Size(), kFileRecordSize);
        const FileRecord record =
            DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize>(messages[i]->Payload(), kFileRecordSize));
        EXPECT_EQ(record.size, sizes[i]);
    }
    EXPECT_EQ(messages[2]->Id(), static_cast<std::int32_t>(FileListEnd));
    EXPECT_EQ(History(), (std::vector<LinkState>{LinkState::Handshake, LinkState::Ready}));
}

// Refused sends put nothing on the wire: the first frame after the hello that
// the server sees is the one sent once the link is Ready.
TEST_F(LocalUserTest, SendIsRefusedUntilTheLinkIsReady) {
    std::promise<void> accept;
    std::atomic<std::uint32_t> firstRequest{0};
    ScriptedServer server([&](ScriptedConnection& c) {
        if (!c.ExpectHello()) return;
        if (accept.get_future().wait_for(kLongWait) != std::future_status::ready || !c.SendAccept()) return;
        ScriptedFrame frame;
        if (c.Receive(frame)) firstRequest = frame.id;
        c.WaitForClose(kLongWait);
    });
    Configure(server.Port());
    auto user = std::make_unique<cLocalUser>(m_server);
    user->SetActivityCallback([] {});
    EXPECT_FALSE(user->Send(FileListRequest, nullptr, 0)) << "before the start";
    user.reset();

    user = Start();
    ASSERT_EQ(WaitForState(*user, LinkState::Handshake), LinkState::Handshake);
    EXPECT_FALSE(user->Send(FileListRequest, nullptr, 0)) << "while the acceptance is awaited";
    accept.set_value();
    ASSERT_EQ(WaitForState(*user, LinkState::Ready), LinkState::Ready);
    const ByteVector tooShort(3);
    EXPECT_FALSE(user->Send(FileRequest, tooShort.data(), tooShort.size())) << "a length the table refuses";
    EXPECT_TRUE(user->Send(FileListRequest, nullptr, 0));
    user.reset();
    ASSERT_TRUE(server.WaitForScripts(1));
    EXPECT_EQ(firstRequest, FileListRequest);
}

TEST_F(LocalUserTest, ReceiveOnAnEmptyQueueKeepsTheHoldersMessage) {
    NetMessagePtr holder = std::make_unique<NetMessage>();
    const std::uint8_t body[] = {7, 8, 9};
    ASSERT_TRUE(holder->Assign(42, body, sizeof body));
    EXPECT_FALSE(cLocalUser(m_server).Receive(holder)) << "never started";

    ScriptedServer server(HandshakeAndWait);
    const auto user = Start(server.Port());
    ASSERT_EQ(WaitForState(*user, LinkState::Ready), LinkState::Ready);
    EXPECT_FALSE(user->Receive(holder));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->Id(), 42);
    EXPECT_EQ(ByteVector(holder->Bytes().begin(), holder->Bytes().end()), ByteVector(body, body + 3));
}

TEST_F(LocalUserTest, MessagesQueuedBeforeTheLinkBreaksAreStillTakenInOrder) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        std::promise<void> queued;
        ScriptedServer server([&](ScriptedConnection& c) {
            if (!c.Handshake()) return;
            c.Send(FileListEntry, EntryPayload(u"Game\\a", 1));
            c.Send(FileListEntry, EntryPayload(u"Game\\b", 2));
            c.Send(FileListEnd);
            if (queued.get_future().wait_for(kLongWait) != std::future_status::ready) return;
            if (reset) c.Reset();
        });
        const auto user = Start<ObservedLocalUser>(server.Port());
        ASSERT_TRUE(WaitForQueued(3));
        queued.set_value();
        EXPECT_TRUE(user->WaitForWorkerEnd());
        EXPECT_EQ(user->GetLinkState(), LinkState::Failed);
        const std::vector<NetMessagePtr> messages = TakeAll(*user);
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0]->Id(), static_cast<std::int32_t>(FileListEntry));
        EXPECT_EQ(messages[1]->Id(), static_cast<std::int32_t>(FileListEntry));
        EXPECT_EQ(messages[2]->Id(), static_cast<std::int32_t>(FileListEnd));
        EXPECT_EQ(messages[1]->Payload()[kPathFieldSize], 2) << "the second entry second";
        EXPECT_EQ(History(), (std::vector<LinkState>{LinkState::Handshake, LinkState::Ready, LinkState::Failed}));
        ForgetHistory();
    }
}

// True when no thread of this process but the caller's is running: each waits
// in the kernel (for the network, a lock, a rest) or is stopped. The worker
// reports a state or a queued message just before it goes back to waiting; a
// deletion right then would find it between waits, so the tests wait for this
// before they delete. Linux: read from /proc/self/task.
bool OtherThreadsAreWaiting() {
    const std::string self = std::to_string(static_cast<long>(::gettid()));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream file(task.path() / "stat");
        std::string stat;
        // A thread that ended meanwhile has no stat left to read: it runs no more.
        if (!std::getline(file, stat)) continue;
        // "tid (name) STATE ...": the name may hold spaces and parentheses.
        const std::size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) continue;
        if (stat[nameEnd + 2] == 'R') return false;
    }
    return true;
}

bool WorkerGotIntoItsWait() { return test::Eventually(OtherThreadsAreWaiting, kLongWait); }

// A server that floods the launcher with frames: the queue stops growing at its
// limit while nobody takes messages, and every frame still arrives, in order,
// once the engine takes them.
TEST_F(LocalUserTest, AFloodingServerIsReadOnlyAsFastAsTheQueueIsTaken) {
    constexpr std::size_t kLimit = cLocalUser::kMaxQueuedMessages;
    constexpr std::size_t kSent = 3 * kLimit;
    ScriptedServer server([&](ScriptedConnection& c) {
        if (!c.Handshake()) return;
        ByteVector flood;
        for (std::size_t i = 0; i < kSent; ++i) {
            const ByteVector frame =
                c.Encode(i % 2 == 0 ? FileListEntry : FileListEnd,
                         i % 2 == 0 ? EntryPayload(u"Game\\a", static_cast<std::uint32_t>(i)) : ByteVector{});
            flood.insert(flood.end(), frame.begin(), frame.end());
        }
        c.SendRaw(flood);
        c.WaitForClose(kLongWait);
    });
    const auto user = Start(server.Port());
    ASSERT_TRUE(WaitForQueued(static_cast<int>(kLimit)));
    ASSERT_TRUE(WorkerGotIntoItsWait());
    EXPECT_EQ(user->QueuedMessages(), kLimit) << "the worker kept reading into a full queue";

    std::vector<NetMessagePtr> messages;
    std::size_t mostQueued = 0;
    const bool allArrived = test::Eventually(
        [&] {
            NetMessagePtr holder;
            while (user->Receive(holder)) {
                mostQueued = std::max(mostQueued, user->QueuedMessages());
                messages.push_back(std::move(holder));
            }
            return messages.size() >= kSent;
        },
        kLongWait, 1ms);
    EXPECT_TRUE(allArrived);
    EXPECT_LE(mostQueued, kLimit);
    ASSERT_EQ(messages.size(), kSent);
    for (std::size_t i = 0; i < kSent; i += 2) {
        ASSERT_EQ(messages[i]->Id(), static_cast<std::int32_t>(FileListEntry));
        const FileRecord record =
            DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize>(messages[i]->Payload(), kFileRecordSize));
        ASSERT_EQ(record.size, i) << "frames out of order";
        ASSERT_EQ(messages[i + 1]->Id(), static_cast<std::int32_t>(FileListEnd));
    }
    EXPECT_EQ(user->GetLinkState(), LinkState::Ready);
}

// Deleting the connection ends its worker whatever it waits for. Nothing here
// measures time: a destructor that waited for the network would hold the test
// up to ctest's time-out (the Ready case for ever).
TEST_F(LocalUserTest, DeletionEndsTheWorkerInEveryState) {
    ScriptedServer silent([](ScriptedConnection& c) {
        if (c.ExpectHello()) c.WaitForClose(kLongWait);
    });
    ScriptedServer talking([](ScriptedConnection& c) {
        if (!c.Handshake()) return;
        c.Send(FileListEntry, EntryPayload(u"Game\\a", 1));
        c.Send(FileListEnd);
        c.WaitForClose(kLongWait);
    });
    const RefusedPort refused;
    const BlackHole blackHole;
    ASSERT_TRUE(blackHole.Swallowing());

    // Opened but never started.
    Configure(silent.Port());
    auto user = std::make_unique<cLocalUser>(m_server);
    EXPECT_TRUE(user->Open());
    user.reset();

    // Connecting to an address that never answers.
    user = Start(blackHole.Port());
    ASSERT_TRUE(WorkerGotIntoItsWait());
    EXPECT_EQ(user->GetLinkState(), LinkState::Idle);
    user.reset();

    // Waiting for the acceptance.
    user = Start(silent.Port());
    EXPECT_EQ(WaitForState(*user, LinkState::Handshake), LinkState::Handshake);
    ASSERT_TRUE(WorkerGotIntoItsWait());
    user.reset();
    EXPECT_TRUE(silent.WaitForScripts(1)) << "the server saw the connection end";

    // Ready, waiting for data without time-out, with messages queued.
    user = Start(talking.Port());
    ASSERT_TRUE(WaitForQueued(2));
    ASSERT_TRUE(WorkerGotIntoItsWait());
    user.reset();
    EXPECT_TRUE(talking.WaitForScripts(1)) << "the server saw the connection end";

    // Failed: the worker has ended already.
    user = Start(refused.Port());
    EXPECT_EQ(WaitForState(*user, LinkState::Ready), LinkState::Failed);
    user.reset();
}

// An address that swallows the attempt: the connect gives up after its
// time-out (ten seconds, shortened here), so the update can report the failure.
TEST_F(LocalUserTest, AConnectThatIsNeverAnsweredFails) {
    const BlackHole blackHole;
    ASSERT_TRUE(blackHole.Swallowing());
    ConnectionTimeouts timeouts;
    timeouts.connectMs = 300;
    const auto user = Start<ObservedLocalUser>(blackHole.Port(), timeouts);
    EXPECT_TRUE(user->WaitForWorkerEnd());
    EXPECT_EQ(History(), std::vector<LinkState>{LinkState::Failed});
}

}  // namespace
}  // namespace zarn
