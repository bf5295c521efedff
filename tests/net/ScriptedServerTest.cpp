// The scripted update server that other tests play misbehaviour with, checked
// against the codec-based test peer over real TCP on 127.0.0.1.
#include "tests/support/Eventually.h"
#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "net/Protocol.h"
#include "tests/support/TestData.h"
#include "tests/support/TestPeer.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

// The fixed seed gives the same bytes on each run. Noise hardly compresses, so the packed file
// stays about as large as its source.
std::vector<std::uint8_t> Noise(std::size_t size) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// A whole conversation: both ends keep their checksum counters in step over
// the list, and a file of more chunks than one write takes comes back whole.
TEST(ScriptedServerTest, PlaysTheUsualConversation) {
    const std::vector<std::uint8_t> data = Noise(300000);
    const std::vector<std::uint8_t> packed = PackBzip2(data);
    // Guards the premise of the test: data that packed well would shrink to a few chunks and no
    // longer exercise a long transfer.
    ASSERT_GT(packed.size(), 20 * kChunkSize);
    // The second record describes the 300000 unpacked bytes, although the script sends the packed
    // form; that is why the result goes through Unpack before the comparison.
    const std::vector<FileRecord> records = {
        RecordOf(u"Game\\a.dat", "abcde"),
        RecordOf(u"Game\\KoltGame.exe", {reinterpret_cast<const char*>(data.data()), data.size()})};
    // The script writes to these from the server's side, so they are declared before the server
    // and outlive it.
    PathField requested{};
    std::atomic<bool> scriptKept{false};
    ScriptedServer server([&](ScriptedConnection& c) {
        // The first step that fails skips the rest and leaves the flag false. It turns true only
        // after the peer has closed.
        scriptKept = c.Handshake() && c.AnswerList(records) && c.ExpectFileRequest(&requested) &&
                     c.SendFileData(packed) && c.WaitForClose();
    });

    TestPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    ASSERT_TRUE(peer.Hello());
    std::vector<FileRecord> list;
    ASSERT_TRUE(peer.RequestList(list));
    ASSERT_EQ(list.size(), records.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(SamePath(list[i].path, records[i].path));
        EXPECT_EQ(list[i].size, records[i].size);
        EXPECT_EQ(list[i].byteSum, records[i].byteSum);
    }
    std::vector<std::uint8_t> received;
    ASSERT_TRUE(peer.RequestFile(u"Game\\KoltGame.exe", received));
    EXPECT_EQ(Unpack(received, data.size()), data);
    // Must come before the wait for the script, whose last step waits for this close.
    peer.Close();

    // The requested path is a plain variable without a lock, so it is read only once the script
    // has ended.
    ASSERT_TRUE(server.WaitForScripts(1));
    EXPECT_TRUE(scriptKept);
    EXPECT_EQ(PathView(requested), u"Game\\KoltGame.exe");
    EXPECT_EQ(server.Connections(), 1);
}

TEST(ScriptedServerTest, FramesEncodedTogetherArriveTogetherAndInOrder) {
    ScriptedServer server([](ScriptedConnection& c) {
        // A failed ASSERT in here leaves the script and not the test; the connection then ends and
        // the peer's checks fail.
        ASSERT_TRUE(c.ExpectHello());
        std::vector<std::uint8_t> bytes = c.Encode(kAcceptId);
        // Encoded before the entry but appended after it: the order of the inserts decides what
        // the peer sees.
        const std::vector<std::uint8_t> end = c.Encode(FileListEnd);
        std::array<std::uint8_t, kFileRecordSize> entry{};
        const std::vector<std::uint8_t> listed = c.Encode(FileListEntry, entry);
        bytes.insert(bytes.end(), listed.begin(), listed.end());
        bytes.insert(bytes.end(), end.begin(), end.end());
        EXPECT_TRUE(c.Encode(FileListEntry).empty()) << "a payload of the wrong length is refused";
        // One send carries all three frames, so the peer has to find the borders between them
        // itself.
        ASSERT_TRUE(c.SendRaw(bytes));
        c.WaitForClose();
    });
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    // The hello goes out as a bare frame so that the acceptance stays unread and the loop below
    // meets it first.
    ASSERT_TRUE(
        peer.SendFrame(kHelloId, {reinterpret_cast<const std::uint8_t*>(kHelloText.data()), kHelloText.size()}));
    for (const std::uint32_t id : {kAcceptId, FileListEntry, FileListEnd}) {
        ReceivedFrame frame;
        ASSERT_EQ(peer.Receive(frame), ReceiveStatus::Frame);
        EXPECT_EQ(frame.id, id);
    }
}

TEST(ScriptedServerTest, RefusesAWrongHelloAndServesConnectionsOneAfterAnother) {
    std::atomic<int> hellos{0};
    ScriptedServer server([&](ScriptedConnection& c) {
        if (c.ExpectHello()) ++hellos;
    });
    // Both texts have nine letters and differ in the last one, so a check of the length alone
    // would accept both and count two hellos.
    for (const std::string_view text : {std::string_view("ZLAUNCHER"), std::string_view("ZLAUNCHEX")}) {
        TestPeer peer;
        ASSERT_TRUE(peer.Connect(server.Port()));
        ASSERT_TRUE(peer.SendFrame(kHelloId, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
        EXPECT_TRUE(peer.WaitForClose()) << "the connection ends with the script";
    }
    ASSERT_TRUE(server.WaitForScripts(2));
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(hellos, 1);
}

TEST(ScriptedServerTest, ResetEndsTheConnectionForThePeer) {
    ScriptedServer server([](ScriptedConnection& c) {
        ASSERT_TRUE(c.Handshake());
        c.Reset();
    });
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    ASSERT_TRUE(peer.Hello());
    ReceivedFrame frame;
    // The peer reports a reset with the same status as an ordinary close.
    EXPECT_EQ(peer.Receive(frame), ReceiveStatus::Closed);
}

// Stopping the server must not wait for a script that waits on a silent peer:
// a test would otherwise hang here until ctest gives up.
TEST(ScriptedServerTest, DestructionEndsAWaitingScript) {
    // Declared outside the block so that it outlives the server and can still observe the close.
    TestPeer peer;
    // Starts true, so the false expected at the end proves that the script ran and its Receive
    // gave up.
    std::atomic<bool> received{true};
    {
        ScriptedServer server([&](ScriptedConnection& c) {
            ScriptedFrame frame;
            // An hour outlasts the test, which leaves the server's destruction to end this wait.
            received = c.Receive(frame, std::chrono::hours(1));
        });
        ASSERT_TRUE(peer.Connect(server.Port()));
        // Without this wait the server could be gone before it took the connection, and the flag
        // would still be true.
        ASSERT_TRUE(Eventually([&] { return server.Connections() != 0; }));
    }
    EXPECT_FALSE(received);
    EXPECT_TRUE(peer.WaitForClose());
}

}  // namespace
}  // namespace zarn::test
