// The framing object against a raw peer on the other end of a local stream, and
// against another framing object over real TCP on 127.0.0.1.
#include "net/FramedSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "net/FrameCodec.h"
#include "net/MessageLengths.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

namespace zarn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
constexpr std::uint32_t kNoTimeout = FramedSocket::kNoTimeout;
// Long enough for bytes already written by the peer to arrive; a wait that ends
// by this time-out means "nothing more came".
constexpr std::uint32_t kShortWaitMs = 20;

ByteVector Header(std::uint32_t id, std::size_t bodyLength) {
    return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(bodyLength),
            static_cast<std::uint8_t>(bodyLength >> 8)};
}

ByteVector Concat(std::initializer_list<ByteVector> parts) {
    ByteVector all;
    for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A whole valid frame, built the way every sender builds it.
ByteVector Frame(std::uint32_t id, const ByteVector& payload, ChecksumCounter& counter) {
    ByteVector out(kFrameHeaderSize + kMaxFrameBody);
    out.resize(EncodeFrame(id, payload.data(), payload.size(), counter, out));
    EXPECT_FALSE(out.empty());
    return out;
}

ByteVector Payload(std::uint32_t id, std::uint8_t fill = 0) { return ByteVector(*ExpectedLength(id), fill); }

// A framing object attached to one end of a local stream; the test plays the
// other end with plain blocking calls.
struct Link {
    Link() {
        platform::SocketHandle ours;
        EXPECT_TRUE(platform::CreateStreamPair(ours, peer));
        platform::SetIoTimeouts(peer, 5000);  // a peer read never hangs a broken test
        EXPECT_TRUE(framed->Attach(ours));
    }

    void PeerWrite(const ByteVector& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const platform::IoResult result = platform::SendSome(peer, bytes.data() + done, bytes.size() - done);
            ASSERT_EQ(result.status, platform::IoStatus::Bytes);
            done += result.bytes;
        }
    }
    ByteVector PeerRead(std::size_t count) {
        ByteVector bytes(count);
        std::size_t done = 0;
        while (done < count) {
            const platform::IoResult result = platform::ReceiveSome(peer, bytes.data() + done, count - done);
            if (result.status != platform::IoStatus::Bytes) break;
            done += result.bytes;
        }
        bytes.resize(done);
        return bytes;
    }
    // True when the peer finds the connection ended (and no stray bytes before).
    bool PeerSeesEnd() {
        std::uint8_t byte = 0;
        const platform::IoStatus status = platform::ReceiveSome(peer, &byte, 1).status;
        return status == platform::IoStatus::Closed || status == platform::IoStatus::Error;
    }

    std::unique_ptr<FramedSocket> framed = std::make_unique<FramedSocket>();
    platform::SocketHandle peer;
};

TEST(FramedSocketTest, SendsFramesAsTheServerExpectsThem) {
    Link link;
    const ByteVector hello(kHelloText.begin(), kHelloText.end());
    ByteVector request(200, 0);
    request[0] = 'a', request[1] = 'b', request[2] = 'c';  // byte sum 294

    ASSERT_TRUE(link.framed->SendFrame(kHelloId, hello.data(), hello.size()));
    ASSERT_TRUE(link.framed->SendFrame(FileListRequest, nullptr, 0));
    ASSERT_TRUE(link.framed->SendFrame(FileRequest, request.data(), request.size()));
    ASSERT_TRUE(link.framed->SendFrame(FileRequest, request.data(), request.size()));

    EXPECT_EQ(link.PeerRead(13), Concat({{3, 0, 9, 0}, hello}));
    EXPECT_EQ(link.PeerRead(4), (ByteVector{0xE8, 0xFD, 0, 0}));  // 65000, L = 0
    // Neither the hello nor the empty request advanced the counter: 0, then 1.
    EXPECT_EQ(link.PeerRead(208), Concat({{0xEF, 0xFD, 204, 0}, request, {0, 0, 1, 38}}));
    EXPECT_EQ(link.PeerRead(208), Concat({{0xEF, 0xFD, 204, 0}, request, {0, 0, 1, 39}}));
}

TEST(FramedSocketTest, RefusedMessagesSendNothingAndLeaveItOpen) {
    Link link;
    const ByteVector bytes(300, 1);
    struct Case {
        std::uint32_t id;
        const std::uint8_t* payload;
        std::size_t size;
    } const refused[] = {
        {FileRequest, bytes.data(), 199},  // length differs from the table
        {FileRequest, bytes.data(), 204},  // a checksum is not the caller's to add
        {FileRequest, nullptr, 200},       // no payload bytes
        {505, bytes.data(), 0},            // not a message id
        {NoMessage, bytes.data(), 0},     {MaxMessageId + 1, bytes.data(), 0},
    };
    for (const Case& message : refused) {
        EXPECT_FALSE(link.framed->SendFrame(message.id, message.payload, message.size)) << message.id;
        EXPECT_TRUE(link.framed->IsOpen());
    }
    // The next frame is the first on the wire and the first summed, with 0.
    const ByteVector request = Payload(FileRequest, 1);
    ASSERT_TRUE(link.framed->SendFrame(FileRequest, request.data(), request.size()));
    EXPECT_EQ(link.PeerRead(208), Concat({{0xEF, 0xFD, 204, 0}, request, {0, 0, 0, 200}}));
}

TEST(FramedSocketTest, ReturnsFramesThatArriveTogetherOneByOneWithoutWaiting) {
    Link link;
    ChecksumCounter peerCounter;
    ByteVector request = Payload(FileRequest, 2);
    const ByteVector size = {0x10, 0x27, 0, 0};
    link.PeerWrite(Concat({Frame(kAcceptId, {}, peerCounter), Frame(FileSize, size, peerCounter),
                           Frame(FileRequest, request, peerCounter)}));

    NetMessagePtr holder;
    ASSERT_TRUE(link.framed->ReceiveFrame(holder, kNoTimeout));
    EXPECT_EQ(holder->Id(), 0);
    EXPECT_EQ(holder->Payload(), nullptr);
    // A time-out of 0 would fail if the call had to wait for the network.
    ASSERT_TRUE(link.framed->ReceiveFrame(holder, 0));
    EXPECT_EQ(holder->Id(), static_cast<std::int32_t>(FileSize));
    EXPECT_EQ(ByteVector(holder->Bytes().begin(), holder->Bytes().end()), size);
    ASSERT_TRUE(link.framed->ReceiveFrame(holder, 0));
    EXPECT_EQ(holder->Id(), static_cast<std::int32_t>(FileRequest));
    // The body as it came: payload, then the checksum.
    EXPECT_EQ(ByteVector(holder->Bytes().begin(), holder->Bytes().end()), Concat({request, {0, 0, 1, 144}}));

    EXPECT_FALSE(link.framed->ReceiveFrame(holder, 0));
    EXPECT_TRUE(link.framed->IsOpen());
}

TEST(FramedSocketTest, FrameSplitAcrossReadsIsReturnedOnceWhole) {
    Link link;
    ChecksumCounter peerCounter;
    ByteVector chunk(kChunkSize);
    std::iota(chunk.begin(), chunk.end(), std::uint8_t{0});
    const ByteVector frame = Frame(FileChunk, chunk, peerCounter);

    NetMessagePtr holder = std::make_unique<NetMessage>();
    const NetMessage* before = holder.get();
    for (const auto& [from, to] : {std::pair{0, 3}, std::pair{3, 4}, std::pair{4, 5000}}) {
        link.PeerWrite(ByteVector(frame.begin() + from, frame.begin() + to));
        // A time-out keeps the object open, the bytes buffered and the holder as it was.
        EXPECT_FALSE(link.framed->ReceiveFrame(holder, kShortWaitMs));
        EXPECT_TRUE(link.framed->IsOpen());
        EXPECT_EQ(holder.get(), before);
    }
    // The rest comes while the receiver waits.
    std::thread writer([&] {
        platform::SleepMs(kShortWaitMs);
        link.PeerWrite(ByteVector(frame.begin() + 5000, frame.end()));
    });
    const bool received = link.framed->ReceiveFrame(holder, kNoTimeout);
    writer.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(holder->Id(), static_cast<std::int32_t>(FileChunk));
    EXPECT_EQ(ByteVector(holder->Bytes().begin(), holder->Bytes().end()), chunk);
}

TEST(FramedSocketTest, CheckedIdWithoutChecksumIsAcceptedAndLeavesTheCounter) {
    Link link;
    const ByteVector request = Payload(FileRequest, 3);
    ChecksumCounter peerCounter;
    link.PeerWrite(Concat({Header(FileRequest, 200), request}));
    link.PeerWrite(Frame(FileRequest, request, peerCounter));  // summed with 0
    link.PeerWrite(Frame(FileRequest, request, peerCounter));  // summed with 1

    NetMessagePtr holder;
    for (std::size_t bodyLength : {200, 204, 204}) {
        ASSERT_TRUE(link.framed->ReceiveFrame(holder, kNoTimeout));
        EXPECT_EQ(holder->Size(), bodyLength);
    }
}

struct BrokenStream {
    const char* name;
    ByteVector bytes;
};

ByteVector WrongChecksum() {
    ChecksumCounter counter;
    ByteVector frame = Frame(FileRequest, Payload(FileRequest, 4), counter);
    frame.back() ^= 1;
    return frame;
}

TEST(FramedSocketTest, BrokenStreamsCloseItForGood) {
    const BrokenStream cases[] = {
        {"checksum on an empty message", Concat({Header(kAcceptId, 4), {0, 0, 0, 0}})},
        {"id 65535", Header(0xFFFF, 0)},
        {"id without a table entry", Header(505, 0)},
        {"id above the table", Header(MaxMessageId + 1, 0)},
        {"body length above the limit, header only", Header(FileChunk, kMaxFrameBody + 1)},
        {"checksum on an unchecked id", Concat({Header(kHelloId, 13), ByteVector(13, 'Z')})},
        {"length neither n nor n + 4", Concat({Header(FileRequest, 201), ByteVector(201, 0)})},
        {"checksum mismatch", WrongChecksum()},
    };
    for (const BrokenStream& broken : cases) {
        SCOPED_TRACE(broken.name);
        Link link;
        link.PeerWrite(broken.bytes);
        NetMessagePtr holder;
        EXPECT_FALSE(link.framed->ReceiveFrame(holder, kNoTimeout));
        EXPECT_FALSE(link.framed->IsOpen());
        EXPECT_FALSE(holder);
        // Every later call fails at once, whatever it would wait for.
        EXPECT_FALSE(link.framed->ReceiveFrame(holder, kNoTimeout));
        EXPECT_FALSE(link.framed->SendFrame(FileListRequest, nullptr, 0));
        // The peer learns at once that the connection is over.
        EXPECT_TRUE(link.PeerSeesEnd());
    }
}

TEST(FramedSocketTest, InvalidIdIsRejectedOnlyOnceItsFrameIsWhole) {
    Link link;
    NetMessagePtr holder;
    link.PeerWrite(Header(0xFFFF, 2));
    EXPECT_FALSE(link.framed->ReceiveFrame(holder, kShortWaitMs));
    EXPECT_TRUE(link.framed->IsOpen());
    link.PeerWrite({0, 0});
    EXPECT_FALSE(link.framed->ReceiveFrame(holder, kNoTimeout));
    EXPECT_FALSE(link.framed->IsOpen());
}

TEST(FramedSocketTest, FrameLargerThanTheBufferIsRejectedOnceTheBufferIsFull) {
    for (std::size_t bodyLength = kReceiveWindow - 3; bodyLength <= kReceiveWindow; ++bodyLength) {
        SCOPED_TRACE(bodyLength);
        Link link;
        NetMessagePtr holder;
        link.PeerWrite(Concat({Header(35, bodyLength), ByteVector(10000, 0)}));
        EXPECT_FALSE(link.framed->ReceiveFrame(holder, kShortWaitMs));
        EXPECT_TRUE(link.framed->IsOpen());
        link.PeerWrite(ByteVector(kReceiveWindow - kFrameHeaderSize - 10000, 0));
        EXPECT_FALSE(link.framed->ReceiveFrame(holder, kNoTimeout));
        EXPECT_FALSE(link.framed->IsOpen());
    }
}

TEST(FramedSocketTest, LargestMessageFitsWithItsChecksum) {
    Link link;
    ChecksumCounter peerCounter;
    const ByteVector largest = Payload(35, 0xAB);  // 15620 bytes, checked
    link.PeerWrite(Frame(35, largest, peerCounter));
    NetMessagePtr holder;
    ASSERT_TRUE(link.framed->ReceiveFrame(holder, kNoTimeout));
    EXPECT_EQ(holder->Size(), largest.size() + kChecksumSize);
    ASSERT_TRUE(link.framed->SendFrame(35, largest.data(), largest.size()));
    EXPECT_EQ(link.PeerRead(kFrameHeaderSize + largest.size() + kChecksumSize).size(), 15628u);
}

TEST(FramedSocketTest, PeerCloseEndsItAfterTheFramesBeforeIt) {
    Link link;
    ChecksumCounter peerCounter;
    link.PeerWrite(Frame(FileListEnd, {}, peerCounter));
    link.peer.Close();
    NetMessagePtr holder;
    ASSERT_TRUE(link.framed->ReceiveFrame(holder, kNoTimeout));
    EXPECT_EQ(holder->Id(), static_cast<std::int32_t>(FileListEnd));
    EXPECT_FALSE(link.framed->ReceiveFrame(holder, kNoTimeout));
    EXPECT_FALSE(link.framed->IsOpen());
    EXPECT_EQ(holder->Id(), static_cast<std::int32_t>(FileListEnd));
}

TEST(FramedSocketTest, CloseWakesAReceiverThatWaitsWithoutTimeOut) {
    Link link;
    bool received = true;
    std::thread receiver([&] {
        NetMessagePtr holder;
        received = link.framed->ReceiveFrame(holder, kNoTimeout);
    });
    platform::SleepMs(kShortWaitMs);  // most likely inside its wait by now; either way it must end
    link.framed->Close();
    receiver.join();
    EXPECT_FALSE(received);
    EXPECT_FALSE(link.framed->IsOpen());
    EXPECT_TRUE(link.PeerSeesEnd());
    link.framed->Close();  // a second Close does nothing
}

TEST(FramedSocketTest, AttachRefusesWhatItCannotOwn) {
    FramedSocket framed;
    platform::SocketHandle invalid;
    EXPECT_FALSE(framed.Attach(invalid));
    EXPECT_FALSE(framed.IsOpen());

    Link link;
    platform::SocketHandle ours, theirs;
    ASSERT_TRUE(platform::CreateStreamPair(ours, theirs));
    EXPECT_FALSE(link.framed->Attach(ours));  // it has a socket already
    EXPECT_TRUE(ours.Valid());                // so the caller keeps this one
}

TEST(FramedSocketTest, SendAllGivesUpOnAPeerThatStopsReading) {
    platform::SocketHandle ours, peer;
    ASSERT_TRUE(platform::CreateStreamPair(ours, peer));
    platform::SetBufferSizes(ours, 4096);
    platform::SetBufferSizes(peer, 4096);
    FramedSocket framed;
    ASSERT_TRUE(framed.Attach(ours));
    const ByteVector chunk = Payload(FileChunk);
    // The buffers fill within a few frames; then one send waits out its limit.
    int sent = 0;
    while (sent < 1000 && framed.SendFrame(FileChunk, chunk.data(), chunk.size())) ++sent;
    EXPECT_LT(sent, 1000);
    EXPECT_FALSE(framed.IsOpen());
}

// Two framing objects over real TCP, each sending and receiving on two threads
// at once, as the launcher's connection does.
TEST(FramedSocketTest, FullDuplexOverLoopbackTcp) {
    std::uint16_t port = 0;
    platform::SocketHandle listener = platform::ListenLoopback(port);
    ASSERT_TRUE(listener.Valid());
    platform::Ipv4Address loopback;
    ASSERT_TRUE(platform::ResolveIpv4("127.0.0.1", loopback));
    platform::SocketHandle clientSocket = platform::CreateTcpSocket();
    ASSERT_TRUE(platform::Connect(clientSocket, loopback, port));
    platform::SocketHandle serverSocket = platform::Accept(listener);
    ASSERT_TRUE(serverSocket.Valid());
    FramedSocket client, server;
    ASSERT_TRUE(client.Attach(clientSocket));
    ASSERT_TRUE(server.Attach(serverSocket));

    constexpr int kFrames = 200;
    const auto sendMany = [](FramedSocket& framed, std::uint32_t id) {
        ByteVector payload = Payload(id);
        for (int i = 0; i < kFrames; ++i) {
            payload[0] = static_cast<std::uint8_t>(i);
            if (!framed.SendFrame(id, payload.data(), payload.size())) return false;
        }
        return true;
    };
    const auto receiveMany = [](FramedSocket& framed, std::uint32_t id) {
        NetMessagePtr holder;
        for (int i = 0; i < kFrames; ++i) {
            if (!framed.ReceiveFrame(holder, 5000) || holder->Id() != static_cast<std::int32_t>(id) ||
                holder->Payload()[0] != static_cast<std::uint8_t>(i)) {
                return false;
            }
        }
        return true;
    };
    bool requestsSent = false, chunksSent = false, chunksReceived = false;
    std::thread clientSender([&] { requestsSent = sendMany(client, FileRequest); });
    std::thread serverSender([&] { chunksSent = sendMany(server, FileChunk); });
    std::thread clientReceiver([&] { chunksReceived = receiveMany(client, FileChunk); });
    // Checked frames: every one verified against the server's own count.
    EXPECT_TRUE(receiveMany(server, FileRequest));
    clientSender.join();
    serverSender.join();
    clientReceiver.join();
    EXPECT_TRUE(requestsSent);
    EXPECT_TRUE(chunksSent);
    EXPECT_TRUE(chunksReceived);

    // The client's Close reaches the server as the end of the connection.
    client.Close();
    NetMessagePtr holder;
    EXPECT_FALSE(server.ReceiveFrame(holder, 5000));
    EXPECT_FALSE(server.IsOpen());
}

}  // namespace
}  // namespace zarn
