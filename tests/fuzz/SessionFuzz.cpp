// The update server's per-connection session fed arbitrary client bytes. Each
// input is one connection: a real Session on a real loopback TCP socket,
// serving a small catalog, while a client writes the input, shuts its sending
// side and reads whatever comes back; the io_context runs until all of it is
// over. The session must end by itself (the input always ends), leave the
// connection list, and be freed; everything it sent must be well-formed frames
// of the ids a server sends.
//
// The catalog covers each way a file goes out: mapped data and data read from
// disk, a last chunk that is whole or padded, more chunks than one write takes,
// cached data that is missing, and cached data shorter than its listed size.

// Asio before any standard header, as in some of the project's files: the
// allocation functions it picks must not depend on that order.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/FileRecord.h"
#include "net/FrameCodec.h"
#include "net/Protocol.h"
#include "platform/MappedFile.h"
#include "server/Catalog.h"
#include "server/ConnectionManager.h"
#include "server/Session.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/TempDir.h"

namespace zarn {
namespace {

using asio::ip::tcp;

struct CachedFile {
    const char16_t* path;
    std::size_t packedSize;  // what the catalog lists
    std::size_t stored;      // what the cached file holds
    bool mapped;
};

constexpr std::size_t kBatchesSize = (server::kChunksPerWrite + 1) * kChunkSize - 7;

constexpr CachedFile kFiles[] = {
    {u"Game\\small.dat", 100, 100, true},
    {u"Game\\exact.bin", kChunkSize, kChunkSize, true},
    {u"Game\\data\\padded.bin", 2 * kChunkSize + 1, 2 * kChunkSize + 1, true},
    {u"Game\\data\\disk.bin", 30000, 30000, false},
    {u"Game\\data\\batches.bin", kBatchesSize, kBatchesSize, false},
    {u"Game\\short.dat", 40000, 20000, false},
    {u"Game\\gone.dat", 500, 0, false},
};

// One server side for all inputs: the io_context, a listening socket, and the catalog.
class Harness {
public:
    Harness() : m_acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        std::vector<server::CatalogEntry> entries;
        for (const CachedFile& file : kFiles) entries.push_back(MakeEntry(file));
        m_catalog = std::make_shared<const server::Catalog>(std::move(entries));
    }

    void Run(std::span<const std::uint8_t> input) {
        tcp::socket client(m_io);
        tcp::socket served = Connect(client);
        auto session =
            std::make_shared<server::Session>(std::move(served), m_catalog, server::SessionLimits{}, m_connections);
        FUZZ_CHECK(m_connections.TryAdd(session, 16));
        session->Start();
        const std::weak_ptr<server::Session> watch = session;
        session.reset();

        m_received.clear();
        m_input.assign(input.begin(), input.end());
        asio::async_write(client, asio::buffer(m_input), [&client](const asio::error_code&, std::size_t) {
            asio::error_code ignored;
            client.shutdown(tcp::socket::shutdown_send, ignored);
        });
        ReadAll(client);
        m_io.run();
        m_io.restart();

        FUZZ_CHECK(watch.expired());
        FUZZ_CHECK(m_connections.Count() == 0);
        CheckReplies();
    }

private:
    // Both ends of a new connection, through the io_context: a blocking
    // connect or accept would be cut short by the fuzzer's timer signal, and
    // after such a connect the listener holds a connection nobody owns.
    //
    // The client ends its input first, so its side of every connection waits a
    // minute in TIME_WAIT: thousands of inputs a second would crowd the ports
    // of one address, and each connect would search longer for a free one.
    // Each connection comes from the next of many loopback addresses instead.
    tcp::socket Connect(tcp::socket& client) {
        client.open(tcp::v4());
        client.bind({asio::ip::address_v4((127u << 24) | (1u << 16) | (m_connectionsMade++ % 60000 + 1)), 0});
        tcp::socket served(asio::make_strand(m_io));
        asio::error_code acceptError;
        asio::error_code connectError;
        m_acceptor.async_accept(served, [&](const asio::error_code& error) { acceptError = error; });
        client.async_connect(m_acceptor.local_endpoint(), [&](const asio::error_code& error) { connectError = error; });
        m_io.run();
        m_io.restart();
        if (acceptError || connectError) {
            // Not the session's fault: told on stdout, since the target runs with stderr closed.
            std::printf("harness: cannot connect: %s\n", (acceptError ? acceptError : connectError).message().c_str());
            std::fflush(stdout);
            std::abort();
        }
        return served;
    }

    server::CatalogEntry MakeEntry(const CachedFile& file) {
        server::CatalogEntry entry;
        FUZZ_CHECK(SetPath(entry.record.path, file.path));
        entry.record.size = static_cast<std::uint32_t>(file.packedSize * 3);
        entry.packedSize = static_cast<std::uint32_t>(file.packedSize);
        const std::string name = std::to_string(m_written++);
        entry.dataPath = (m_folder.Path() / name).string();
        if (file.stored != 0) {
            std::string data(file.stored, '\0');
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + m_written);
            m_folder.Write(name, data);
        }
        if (file.mapped) {
            entry.mapped = platform::MappedFile::Open(entry.dataPath);
            FUZZ_CHECK(entry.mapped != nullptr);
        }
        return entry;
    }

    void ReadAll(tcp::socket& client) {
        const auto onRead = [this, &client](const asio::error_code& error, std::size_t got) {
            m_received.insert(m_received.end(), m_readBuffer.begin(),
                              m_readBuffer.begin() + static_cast<std::ptrdiff_t>(got));
            if (!error) ReadAll(client);
        };
        client.async_read_some(asio::buffer(m_readBuffer), onRead);
    }

    // The server's frames as the launcher decodes them. The last one may be cut
    // short: a session that ends with client bytes unread resets the connection.
    void CheckReplies() const {
        ChecksumCounter receive;
        std::span<const std::uint8_t> rest(m_received);
        bool first = true;
        for (;;) {
            // The launcher's window holds at most kReceiveWindow bytes.
            const auto window = rest.first(std::min(rest.size(), kReceiveWindow));
            const DecodeResult result = DecodeFrame(window, receive);
            if (result.status != DecodeStatus::Frame) {
                FUZZ_CHECK(result.status == DecodeStatus::NeedMore);
                break;
            }
            const std::uint32_t id = result.frame.id;
            FUZZ_CHECK(first ? id == kAcceptId
                             : id == FileListEntry || id == FileListEnd || id == FileSize || id == FileChunk);
            first = false;
            rest = rest.subspan(result.frame.frameSize);
        }
    }

    test::TempDir m_folder;
    int m_written = 0;
    std::uint32_t m_connectionsMade = 0;
    asio::io_context m_io{1};
    tcp::acceptor m_acceptor;
    server::ConnectionManager m_connections;
    server::CatalogPtr m_catalog;
    std::vector<std::uint8_t> m_input;
    std::array<std::uint8_t, 65536> m_readBuffer{};
    std::vector<std::uint8_t> m_received;
};

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zarn::Harness harness;
    harness.Run({data, size});
    return 0;
}
