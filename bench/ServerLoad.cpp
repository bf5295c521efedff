// zarn-server-load: the load client of the server benchmark. One program for
// both sides of the comparison, so the client costs the same for each:
//   generate DIR MIB            write a game folder of about MIB MiB (mixed sizes, partly compressible)
//   zarn PORT CLIENTS           CLIENTS launchers at once, each fetching every listed file
//   http PORT CLIENTS DIR       the same over HTTP/1.1 keep-alive, for every *.bz2 file in DIR
//   idle PORT COUNT             COUNT connections that say hello and then wait; prints "ready"
//                               and holds them until stdin closes
// Frames are decoded with the project's codec. Everything talks to 127.0.0.1.
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench/AsyncFrameReader.h"
#include "files/FileRecord.h"
#include "net/FrameCodec.h"
#include "net/Protocol.h"

namespace {

using asio::ip::tcp;
using asio::redirect_error;
using asio::use_awaitable;
namespace fs = std::filesystem;
using FrameReader = zarn::bench::AsyncFrameReader;
constexpr std::size_t kReceiveBuffer = 1 << 18;

// A client gives up at its first error, so failures counts clients, not files. Bytes and files
// grow only when a whole file has arrived.
struct Totals {
    std::atomic<std::uint64_t> bytes{0};  // useful (compressed file) bytes received
    std::atomic<std::uint64_t> files{0};
    std::atomic<int> failures{0};
};

tcp::endpoint Loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// The checksum counter belongs to one connection and goes through every frame sent on it, so a
// client must keep using the same one, in sending order. An encoded length of 0 counts as failure.
// The frame buffer lives in the coroutine, which keeps it valid while the write is suspended.
asio::awaitable<bool> SendFrame(tcp::socket& socket, zarn::ChecksumCounter& send, std::uint32_t id,
                                const std::uint8_t* payload, std::size_t size) {
    std::vector<std::uint8_t> frame(zarn::kFrameHeaderSize + size + zarn::kChecksumSize);
    const std::size_t length = zarn::EncodeFrame(id, payload, size, send, frame);
    asio::error_code ec;
    co_await asio::async_write(socket, asio::buffer(frame.data(), length), redirect_error(use_awaitable, ec));
    co_return length != 0 && !ec;
}

asio::awaitable<bool> Hello(tcp::socket& socket, zarn::ChecksumCounter& send, FrameReader& reader) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(zarn::kHelloText.data());
    if (!co_await SendFrame(socket, send, zarn::kHelloId, text, zarn::kHelloText.size())) co_return false;
    zarn::DecodedFrame frame;
    // The id is looked at only after Next has delivered a frame; any answer other than the accept
    // frame fails the handshake.
    co_return co_await reader.Next(frame) && frame.id == zarn::kAcceptId;
}

// Runs one launcher session in strict sequence: connect, hello, the full list, then one file after
// another. Every early return adds exactly one failure. The io_context and totals are references,
// so both must outlive the coroutine; main ensures this by staying in io.run() until all clients
// are done.
asio::awaitable<void> ZarnClient(asio::io_context& io, std::uint16_t port, Totals& totals) {
    tcp::socket socket(io);
    asio::error_code ec;
    co_await socket.async_connect(Loopback(port), redirect_error(use_awaitable, ec));
    zarn::ChecksumCounter send;
    FrameReader reader(socket, kReceiveBuffer);
    // The order of the tests matters: a failed connect stops the chain before anything is sent,
    // and the list is requested only after the server has accepted the hello.
    if (ec || !co_await Hello(socket, send, reader) ||
        !co_await SendFrame(socket, send, zarn::FileListRequest, nullptr, 0)) {
        ++totals.failures;
        co_return;
    }
    std::vector<zarn::PathField> paths;
    zarn::DecodedFrame frame;
    // The whole list is taken in before the first file request, so list entries and file replies
    // never mix in the reader. The loop ends at the first frame of another kind, and only the
    // end-of-list frame is accepted below.
    while (co_await reader.Next(frame) && frame.id == zarn::FileListEntry) {
        paths.push_back(zarn::DecodeFileRecord(frame.body.first<zarn::kFileRecordSize>()).path);
    }
    if (frame.id != zarn::FileListEnd) {
        ++totals.failures;
        co_return;
    }
    std::array<std::uint8_t, zarn::kPathFieldSize> request;
    for (const auto& path : paths) {
        zarn::EncodePath(path, request);
        // One request is outstanding at a time: the next goes out only after the last chunk of
        // this file, so the figure includes a round trip per file.
        if (!co_await SendFrame(socket, send, zarn::FileRequest, request.data(), request.size()) ||
            !co_await reader.Next(frame) || frame.id != zarn::FileSize) {
            ++totals.failures;
            co_return;
        }
        const std::uint32_t size = zarn::DecodeFileSize(frame.body.first<zarn::kFileSizePayloadSize>());
        // Counts chunks rather than payload bytes, treating the last as full. With a chunk size of
        // K, a file of 2K + 1 bytes takes three chunks and an empty file none. The contents are
        // not unpacked or compared, which keeps the client's own cost low.
        for (std::size_t got = 0; got < size; got += zarn::kChunkSize) {
            if (!co_await reader.Next(frame) || frame.id != zarn::FileChunk) {
                ++totals.failures;
                co_return;
            }
        }
        totals.bytes += size;
        ++totals.files;
    }
}

// Fetches the names in order over one connection. Errors leave the loop with ec set, and the
// single test at the end turns that into one failure for the client. With no names it connects,
// sends nothing and succeeds.
asio::awaitable<void> HttpClient(asio::io_context& io, std::uint16_t port, const std::vector<std::string>& names,
                                 Totals& totals) {
    tcp::socket socket(io);
    asio::error_code ec;
    co_await socket.async_connect(Loopback(port), redirect_error(use_awaitable, ec));
    if (ec) {
        ++totals.failures;
        co_return;
    }
    // Kept across requests because async_read_until may read beyond the blank line; what is left
    // over after the headers is the start of the body.
    asio::streambuf headers;
    std::vector<char> body(1 << 18);
    for (const std::string& name : names) {
        const std::string request = "GET /" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(request), redirect_error(use_awaitable, ec));
        if (ec) break;
        // The returned size runs up to and including the blank line, while the buffer may hold
        // more. Only that part is copied out and consumed.
        const std::size_t headerSize =
            co_await asio::async_read_until(socket, headers, "\r\n\r\n", redirect_error(use_awaitable, ec));
        if (ec) break;
        const std::string head(asio::buffers_begin(headers.data()),
                               asio::buffers_begin(headers.data()) + static_cast<std::ptrdiff_t>(headerSize));
        headers.consume(headerSize);
        const auto at = head.find("Content-Length: ");
        // The status prefix is 12 characters long. The header name is matched with exactly this
        // spelling and one space, and the body length has no other source.
        if (head.compare(0, 12, "HTTP/1.1 200") != 0 || at == std::string::npos) {
            // Set by hand, since the transfer itself went well and ec would otherwise still say
            // success at the end.
            ec = asio::error::invalid_argument;
            break;
        }
        // 16 is the length of "Content-Length: "; the conversion stops at the carriage return
        // after the digits.
        const std::size_t length = std::stoull(head.substr(at + 16));
        std::size_t left = length;
        // For a body of 1000 bytes with 300 already buffered, 300 are dropped here and 700 are
        // left for the socket. Without this step the loop would wait for bytes that have already
        // arrived.
        const std::size_t early = std::min(left, headers.size());  // body bytes read with the headers
        headers.consume(early);
        left -= early;
        while (left != 0 && !ec) {
            // Capping the read at left keeps the subtraction from going below zero. A connection
            // closed early sets ec, which ends the loop and counts as a failure.
            left -= co_await socket.async_read_some(asio::buffer(body.data(), std::min(left, body.size())),
                                                    redirect_error(use_awaitable, ec));
        }
        if (ec) break;
        totals.bytes += length;
        ++totals.files;
    }
    if (ec) ++totals.failures;
}

// The socket is on the heap because it must survive this coroutine: after a good hello it moves to
// keep and stays open. Moving the pointer leaves the socket itself in place, so the reader's
// reference holds. After a failure the socket is closed as the coroutine ends.
asio::awaitable<void> IdleClient(asio::io_context& io, std::uint16_t port, std::atomic<int>& ready,
                                 std::vector<std::unique_ptr<tcp::socket>>& keep, Totals& totals) {
    auto socket = std::make_unique<tcp::socket>(io);
    asio::error_code ec;
    co_await socket->async_connect(Loopback(port), redirect_error(use_awaitable, ec));
    zarn::ChecksumCounter send;
    FrameReader reader(*socket, kReceiveBuffer);
    if (ec || !co_await Hello(*socket, send, reader)) {
        ++totals.failures;
    } else {
        keep.push_back(std::move(socket));
    }
    ++ready;
}

// The time runs from before the clients were started, so connecting and shaking hands are part of
// the rate. The result is the exit status: 0 only if no client failed.
int Report(const char* what, int clients, const Totals& totals, std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double mib = static_cast<double>(totals.bytes) / 1048576.0;
    std::printf("%s: %d clients, %llu files, %.1f MiB in %.2f s = %.1f MiB/s aggregate, %d failed\n", what, clients,
                static_cast<unsigned long long>(totals.files.load()), mib, seconds, mib / seconds,
                totals.failures.load());
    return totals.failures == 0 ? 0 : 1;
}

// About `mib` MiB in files from 1 KiB to 16 MiB, half text-like and half noise,
// so bzip2 has real work and the data shrinks to roughly half.
int Generate(const fs::path& root, std::uint64_t mib) {
    // The fixed seed gives the same sequence of sizes and contents on each run, so results for the
    // same MIB can be compared.
    std::mt19937_64 random(4527);
    const std::uint64_t total = mib << 20;
    static const char* const kWords[] = {"zarn ", "launcher ", "update ", "chunk ", "frame ", "game ", "data ", "42 "};
    std::uint64_t written = 0;
    std::vector<char> block;
    for (int index = 0; written < total; ++index) {
        const int exponent = 10 + static_cast<int>(random() % 15);  // 1 KiB .. 16 MiB
        // The exponent picks the scale and the second term spreads sizes within it: 10 gives 1024
        // to 2047 bytes, 24 gives 16 MiB to just under 32 MiB. Small and large files are thus
        // equally likely, while the large ones hold most of the bytes.
        std::uint64_t size = (1ull << exponent) + random() % (1ull << exponent);
        // Cuts the last file so that the total is met exactly; this also makes the outer loop end
        // with written equal to total.
        size = std::min(size, total - written);
        const fs::path path =
            root / ("Game/data" + std::to_string(index % 7)) / ("file" + std::to_string(index) + ".dat");
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t done = 0; done < size;) {
            block.clear();
            // Chosen anew for each block, not for each file, so a larger file usually mixes both
            // kinds.
            const bool noise = random() % 2 == 0;
            while (block.size() < 4096) {
                if (noise) {
                    const std::uint64_t value = random();
                    block.insert(block.end(), reinterpret_cast<const char*>(&value),
                                 reinterpret_cast<const char*>(&value) + sizeof value);
                } else {
                    const char* word = kWords[random() % 8];
                    block.insert(block.end(), word, word + std::strlen(word));
                }
            }
            // A text block can run a few bytes past 4096, as whole words are appended; the excess
            // is written too, unless the file ends first. Near the end only the missing bytes are
            // taken.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
            out.write(block.data(), static_cast<std::streamsize>(n));
            done += n;
        }
        written += size;
    }
    std::printf("generated %.1f MiB in %s\n", static_cast<double>(written) / 1048576.0, root.c_str());
    return 0;
}

int Usage() {
    std::fputs(
        "usage: zarn-server-load generate DIR MIB | zarn PORT CLIENTS | http PORT CLIENTS DIR | idle PORT COUNT\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Handled before the numbers are parsed, because its second argument is a folder and not a
    // port.
    if (args.size() == 3 && args[0] == "generate") return Generate(args[1], std::stoull(args[2]));
    if (args.size() < 3) return Usage();
    const auto port = static_cast<std::uint16_t>(std::stoi(args[1]));
    const int count = std::stoi(args[2]);
    // One thread runs all the clients, which take turns at each co_await. That is why they can
    // share the totals and the list of kept sockets without a lock.
    asio::io_context io(1);
    Totals totals;
    const auto start = std::chrono::steady_clock::now();
    if (args[0] == "zarn" && args.size() == 3) {
        // This only queues the client; nothing happens until io.run(), which returns once every
        // coroutine has finished. The locals they refer to are therefore still alive.
        for (int i = 0; i < count; ++i) asio::co_spawn(io, ZarnClient(io, port, totals), asio::detached);
        io.run();
        return Report("zarn-update-server", count, totals, start);
    }
    if (args[0] == "http" && args.size() == 4) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(args[3])) {
            if (entry.path().extension() == ".bz2") names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified; sorting makes the request order repeatable.
        std::sort(names.begin(), names.end());
        for (int i = 0; i < count; ++i) asio::co_spawn(io, HttpClient(io, port, names, totals), asio::detached);
        io.run();
        return Report("nginx", count, totals, start);
    }
    if (args[0] == "idle" && args.size() == 3) {
        std::atomic<int> ready{0};
        // Declared after io, so it is destroyed first: the sockets must go before the io_context
        // they belong to.
        std::vector<std::unique_ptr<tcp::socket>> keep;
        for (int i = 0; i < count; ++i) asio::co_spawn(io, IdleClient(io, port, ready, keep, totals), asio::detached);
        // Returns as soon as all handshakes have ended, since the kept sockets have no operation
        // pending; they stay open without the loop running.
        io.run();
        std::printf("ready: %zu idle connections, %d failed\n", keep.size(), totals.failures.load());
        // Output to a pipe is normally held back in a buffer, so without the flush a waiting
        // script would not see the line while the program blocks on stdin.
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    return Usage();
}
