// zarn-soak: the load of the server soak (scripts/bench-soak). For a given time
// it keeps four kinds of clients busy against an update server on 127.0.0.1:
//   launchers  connect, hello, list, fetch one to three files (each checked: it
//              must unpack to the listed size and byte sum), disconnect, again
//   idle       connect and never say hello; connect again once dropped
//   garbage    send random bytes (half of them after a good hello) and wait to be dropped
//   stalled    hello, ask for the largest file through a small receive buffer,
//              stop reading, and check that the server drops the connection
// and then prints one line per kind. Exit status 0 only when every launcher
// cycle succeeded and every misbehaving client was dropped by the server.
//
//   zarn-soak generate DIR
//   zarn-soak run PORT SECONDS LAUNCHERS IDLE GARBAGE STALLED STALL-SECONDS
// STALL-SECONDS is how long a stalled client waits before it looks whether the
// server has dropped it: more than the server's idle time-out.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <bzlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/AsyncFrameReader.h"
#include "files/ByteSum.h"
#include "files/FileRecord.h"
#include "net/FrameCodec.h"
#include "net/Protocol.h"

namespace {

using asio::ip::tcp;
using FrameReader = zarn::bench::AsyncFrameReader;
constexpr std::size_t kReceiveBuffer = 1 << 17;
using asio::redirect_error;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

tcp::endpoint Loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// A connection whose socket closes when its deadline passes, so that no read
// or write of a client can wait forever. Single-threaded io_context: the
// timer's handler and the coroutine never run at once.
struct Connection {
    explicit Connection(asio::io_context& io) : socket(io), timer(io) {}
    void Deadline(Clock::duration after) {
        timer.expires_after(after);
        timer.async_wait([this](const asio::error_code& error) {
            if (error) return;  // cancelled, maybe with the connection gone: touch nothing
            expired = true;
            asio::error_code ignored;
            socket.close(ignored);
        });
    }
    tcp::socket socket;
    asio::steady_timer timer;
    bool expired = false;
};

class FrameWriter {
public:
    explicit FrameWriter(tcp::socket& socket) : m_socket(socket) {}

    asio::awaitable<bool> Send(std::uint32_t id, const std::uint8_t* payload = nullptr, std::size_t size = 0) {
        std::array<std::uint8_t, zarn::kFrameHeaderSize + zarn::kPathFieldSize + zarn::kChecksumSize> frame;
        const std::size_t length = zarn::EncodeFrame(id, payload, size, m_send, frame);
        asio::error_code ec;
        co_await asio::async_write(m_socket, asio::buffer(frame.data(), length), redirect_error(use_awaitable, ec));
        if (ec) m_error = ec;
        co_return length != 0 && !ec;
    }

    const asio::error_code& Error() const { return m_error; }

private:
    tcp::socket& m_socket;
    zarn::ChecksumCounter m_send;
    asio::error_code m_error;
};

struct Tally {
    std::uint64_t ok = 0;
    std::uint64_t failed = 0;
    std::map<std::string, std::uint64_t> reasons;
    void Fail(const std::string& reason) {
        ++failed;
        ++reasons[reason];
    }
};

struct Totals {
    Tally launchers;
    std::uint64_t files = 0;
    std::uint64_t packedBytes = 0;
    Tally idle;     // ok: dropped by the server
    Tally garbage;  // ok: dropped by the server
    Tally stalled;  // ok: dropped by the server before the whole file arrived
};

asio::awaitable<void> Pause(asio::io_context& io, Clock::duration duration) {
    asio::steady_timer timer(io, duration);
    asio::error_code ignored;
    co_await timer.async_wait(redirect_error(use_awaitable, ignored));
}

asio::awaitable<bool> Connect(Connection& connection, std::uint16_t port, int receiveBuffer = 0) {
    asio::error_code ec;
    connection.socket.open(tcp::v4(), ec);
    if (!ec && receiveBuffer != 0) {
        connection.socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    }
    if (!ec) co_await connection.socket.async_connect(Loopback(port), redirect_error(use_awaitable, ec));
    co_return !ec;
}

asio::awaitable<bool> Hello(FrameWriter& writer, FrameReader& reader) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(zarn::kHelloText.data());
    zarn::DecodedFrame frame;
    co_return co_await writer.Send(zarn::kHelloId, text, zarn::kHelloText.size()) && co_await reader.Next(frame) &&
        frame.id == zarn::kAcceptId;
}

asio::awaitable<bool> ReceiveList(FrameWriter& writer, FrameReader& reader, std::vector<zarn::FileRecord>& list) {
    if (!co_await writer.Send(zarn::FileListRequest)) co_return false;
    zarn::DecodedFrame frame;
    while (co_await reader.Next(frame)) {
        if (frame.id == zarn::FileListEnd) co_return true;
        if (frame.id != zarn::FileListEntry) co_return false;
        list.push_back(zarn::DecodeFileRecord(frame.body.first<zarn::kFileRecordSize>()));
    }
    co_return false;
}

// The file's compressed data, cut to its announced length; empty on any deviation.
asio::awaitable<std::vector<std::uint8_t>> Fetch(FrameWriter& writer, FrameReader& reader,
                                                 const zarn::PathField& path) {
    std::array<std::uint8_t, zarn::kPathFieldSize> request;
    zarn::EncodePath(path, request);
    zarn::DecodedFrame frame;
    std::vector<std::uint8_t> packed;
    if (!co_await writer.Send(zarn::FileRequest, request.data(), request.size()) || !co_await reader.Next(frame) ||
        frame.id != zarn::FileSize) {
        co_return packed;
    }
    const std::uint32_t size = zarn::DecodeFileSize(frame.body.first<zarn::kFileSizePayloadSize>());
    packed.reserve(size);
    while (packed.size() < size) {
        if (!co_await reader.Next(frame) || frame.id != zarn::FileChunk) co_return std::vector<std::uint8_t>{};
        const std::size_t take = std::min<std::size_t>(zarn::kChunkSize, size - packed.size());
        packed.insert(packed.end(), frame.body.begin(), frame.body.begin() + static_cast<std::ptrdiff_t>(take));
    }
    co_return packed;
}

// As the launcher would install it: the data must unpack to exactly the listed size and sum.
bool Matches(std::vector<std::uint8_t>& packed, const zarn::FileRecord& record) {
    std::vector<char> out(static_cast<std::size_t>(record.size) + 1);
    unsigned int length = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffDecompress(out.data(), &length, reinterpret_cast<char*>(packed.data()),
                                   static_cast<unsigned int>(packed.size()), 0, 0) != BZ_OK) {
        return false;
    }
    return length == record.size &&
           zarn::AddBytes(0, reinterpret_cast<const std::uint8_t*>(out.data()), length) == record.byteSum;
}

asio::awaitable<void> Launcher(asio::io_context& io, std::uint16_t port, Clock::time_point end, unsigned seed,
                               Totals& totals) {
    std::mt19937 random(seed);
    while (Clock::now() < end) {
        Connection connection(io);
        connection.Deadline(std::chrono::seconds(60));
        FrameReader reader(connection.socket, kReceiveBuffer);
        FrameWriter writer(connection.socket);
        std::vector<zarn::FileRecord> list;
        const char* failure = nullptr;
        if (!co_await Connect(connection, port)) {
            failure = "connect";
        } else if (!co_await Hello(writer, reader)) {
            failure = "hello";
        } else if (!co_await ReceiveList(writer, reader, list) || list.empty()) {
            failure = "list";
        } else {
            const int files = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < files && failure == nullptr; ++i) {
                const zarn::FileRecord& record = list[random() % list.size()];
                std::vector<std::uint8_t> packed = co_await Fetch(writer, reader, record.path);
                if (packed.empty()) {
                    failure = "fetch";
                } else if (!Matches(packed, record)) {
                    failure = "content";
                } else {
                    ++totals.files;
                    totals.packedBytes += packed.size();
                }
            }
        }
        connection.timer.cancel();
        if (failure == nullptr) {
            ++totals.launchers.ok;
        } else if (connection.expired) {
            totals.launchers.Fail(std::string(failure) + " (timed out)");
        } else {
            const asio::error_code& error = reader.Error() ? reader.Error() : writer.Error();
            totals.launchers.Fail(std::string(failure) + " (" + (error ? error.message() : "unexpected reply") + ")");
        }
        asio::error_code ignored;
        connection.socket.close(ignored);
        co_await Pause(io, std::chrono::milliseconds(50 + random() % 250));
    }
}

// Reads and drops everything until the server closes the connection; the
// number of bytes, or -1 when our own deadline closed it first.
asio::awaitable<std::int64_t> DrainUntilClosed(Connection& connection) {
    std::vector<std::uint8_t> sink(1 << 16);
    std::int64_t total = 0;
    for (;;) {
        asio::error_code ec;
        total += static_cast<std::int64_t>(
            co_await connection.socket.async_read_some(asio::buffer(sink), redirect_error(use_awaitable, ec)));
        if (ec) co_return connection.expired ? -1 : total;
    }
}

asio::awaitable<void> Idle(asio::io_context& io, std::uint16_t port, Clock::time_point end, Totals& totals) {
    while (Clock::now() < end) {
        Connection connection(io);
        connection.Deadline(std::chrono::seconds(60));
        if (!co_await Connect(connection, port)) {
            totals.idle.Fail("connect");
        } else if (co_await DrainUntilClosed(connection) < 0) {
            totals.idle.Fail("not dropped within 60 s");
        } else {
            ++totals.idle.ok;
        }
        connection.timer.cancel();
        co_await Pause(io, std::chrono::milliseconds(100));
    }
}

asio::awaitable<void> Garbage(asio::io_context& io, std::uint16_t port, Clock::time_point end, unsigned seed,
                              Totals& totals) {
    std::mt19937 random(seed);
    while (Clock::now() < end) {
        Connection connection(io);
        connection.Deadline(std::chrono::seconds(60));
        FrameReader reader(connection.socket, kReceiveBuffer);
        FrameWriter writer(connection.socket);
        std::vector<std::uint8_t> noise(1 + random() % 4000);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        if (!co_await Connect(connection, port)) {
            totals.garbage.Fail("connect");
        } else if (random() % 2 == 0 && !co_await Hello(writer, reader)) {
            totals.garbage.Fail("hello");
        } else {
            asio::error_code ec;
            co_await asio::async_write(connection.socket, asio::buffer(noise), redirect_error(use_awaitable, ec));
            // A write may fail once the server has dropped us; the drain then ends at once.
            if (co_await DrainUntilClosed(connection) < 0) {
                totals.garbage.Fail("not dropped within 60 s");
            } else {
                ++totals.garbage.ok;
            }
        }
        connection.timer.cancel();
        co_await Pause(io, std::chrono::milliseconds(100 + random() % 400));
    }
}

asio::awaitable<void> Stalled(asio::io_context& io, std::uint16_t port, Clock::time_point end, Clock::duration stall,
                              Totals& totals) {
    while (Clock::now() < end) {
        Connection connection(io);
        connection.Deadline(stall + std::chrono::seconds(60));
        FrameReader reader(connection.socket, kReceiveBuffer);
        FrameWriter writer(connection.socket);
        std::vector<zarn::FileRecord> list;
        // A small receive buffer, so that the largest file cannot hide in the kernel's buffers.
        if (!co_await Connect(connection, port, 16384) || !co_await Hello(writer, reader) ||
            !co_await ReceiveList(writer, reader, list) || list.empty()) {
            totals.stalled.Fail("setup");
        } else {
            const auto largest = std::max_element(list.begin(), list.end(),
                                                  [](const auto& a, const auto& b) { return a.size < b.size; });
            std::array<std::uint8_t, zarn::kPathFieldSize> request;
            zarn::EncodePath(largest->path, request);
            co_await writer.Send(zarn::FileRequest, request.data(), request.size());
            co_await Pause(io, stall);
            // Whatever sat in the buffers, then the end: a whole file means nobody dropped us.
            const std::int64_t got = co_await DrainUntilClosed(connection);
            if (got < 0) {
                totals.stalled.Fail("not dropped");
            } else if (static_cast<std::uint64_t>(got) >= largest->size / 2) {
                totals.stalled.Fail("received most of the file: not dropped while stalled");
            } else {
                ++totals.stalled.ok;
            }
        }
        connection.timer.cancel();
        co_await Pause(io, std::chrono::milliseconds(200));
    }
}

// How late the client's own event loop runs timers: a client too busy to
// answer in time would make the server's time-outs look like its faults.
asio::awaitable<void> WatchLag(asio::io_context& io, Clock::time_point end, Clock::duration& worst) {
    constexpr auto kTick = std::chrono::milliseconds(100);
    while (Clock::now() < end) {
        const auto due = Clock::now() + kTick;
        co_await Pause(io, kTick);
        worst = std::max(worst, Clock::now() - due);
    }
}

void PrintTally(const char* kind, const Tally& tally, const char* okMeans) {
    std::printf("%-10s %8llu %s, %llu failed", kind, static_cast<unsigned long long>(tally.ok), okMeans,
                static_cast<unsigned long long>(tally.failed));
    for (const auto& [reason, count] : tally.reasons) {
        std::printf("; %s: %llu", reason.c_str(), static_cast<unsigned long long>(count));
    }
    std::printf("\n");
}

int Run(std::uint16_t port, int seconds, int launchers, int idle, int garbage, int stalled, int stallSeconds) {
    asio::io_context io(1);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    Totals totals;
    for (int i = 0; i < launchers; ++i) {
        asio::co_spawn(io, Launcher(io, port, end, 1000u + static_cast<unsigned>(i), totals), asio::detached);
    }
    for (int i = 0; i < idle; ++i) asio::co_spawn(io, Idle(io, port, end, totals), asio::detached);
    for (int i = 0; i < garbage; ++i) {
        asio::co_spawn(io, Garbage(io, port, end, 5000u + static_cast<unsigned>(i), totals), asio::detached);
    }
    for (int i = 0; i < stalled; ++i) {
        asio::co_spawn(io, Stalled(io, port, end, std::chrono::seconds(stallSeconds), totals), asio::detached);
    }
    Clock::duration lag{};
    asio::co_spawn(io, WatchLag(io, end, lag), asio::detached);
    io.run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.0f s of load; the client's event loop was up to %.2f s late\n", elapsed,
                std::chrono::duration<double>(lag).count());
    PrintTally("launchers", totals.launchers, "cycles ok");
    std::printf("           %llu files checked, %.1f MiB compressed\n", static_cast<unsigned long long>(totals.files),
                static_cast<double>(totals.packedBytes) / 1048576.0);
    PrintTally("idle", totals.idle, "dropped");
    PrintTally("garbage", totals.garbage, "dropped");
    PrintTally("stalled", totals.stalled, "dropped");
    const bool clean = totals.launchers.failed == 0 && totals.idle.failed == 0 && totals.garbage.failed == 0 &&
                       totals.stalled.failed == 0 && totals.launchers.ok != 0;
    return clean ? 0 : 1;
}

// About 30 MiB: 300 files of 1 to 128 KiB, half text-like, half noise, and a
// few of 2 to 4 MiB of noise for the stalled readers.
int Generate(const fs::path& root) {
    std::mt19937_64 random(4527);
    static const char* const kWords[] = {"zarn ", "launcher ", "update ", "chunk ", "frame ", "game ", "data ", "42 "};
    std::uint64_t total = 0;
    for (int index = 0; index < 304; ++index) {
        const bool large = index >= 300;
        const std::size_t size = large ? (2u << 20) + random() % (2u << 20) : 1024 + random() % (127 * 1024);
        const bool noise = large || random() % 2 == 0;
        std::string data;
        data.reserve(size + 16);
        while (data.size() < size) {
            if (noise) {
                const std::uint64_t value = random();
                data.append(reinterpret_cast<const char*>(&value), sizeof value);
            } else {
                data += kWords[random() % 8];
            }
        }
        data.resize(size);
        const std::string name = "data" + std::to_string(index % 5) + "/file" + std::to_string(index) + ".dat";
        const fs::path path = root / "Game" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        total += size;
    }
    std::printf("generated %.1f MiB in %s\n", static_cast<double>(total) / 1048576.0, root.c_str());
    return 0;
}

int Usage() {
    std::fputs("usage: zarn-soak generate DIR\n"
               "       zarn-soak run PORT SECONDS LAUNCHERS IDLE GARBAGE STALLED STALL-SECONDS\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "generate") return Generate(args[1]);
    if (args.size() != 8 || args[0] != "run") return Usage();
    std::vector<int> n;
    for (std::size_t i = 1; i < args.size(); ++i) n.push_back(std::stoi(args[i]));
    return Run(static_cast<std::uint16_t>(n[0]), n[1], n[2], n[3], n[4], n[5], n[6]);
}
