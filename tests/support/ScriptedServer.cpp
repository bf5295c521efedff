/*
 * Runs a test's script against real TCP connections on one server thread. The constructor listens
 * and starts State::Run, which accepts a connection, wraps the shared socket in a Connection, runs
 * the script on it and closes it before accepting the next. Scripts therefore never overlap. The
 * test thread sees progress through an atomic connection count and a mutex-guarded count of
 * finished scripts, and the destructor stops the loop by posting work to the server's io_context.
 */
#include "tests/support/ScriptedServer.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/Protocol.h"

namespace zarn::test {
namespace {

// Chunks per write: a large file goes out in a few big writes, each with its own time-out.
constexpr std::size_t kChunksPerWrite = 16;

void Append(std::vector<std::uint8_t>& batch, const std::vector<std::uint8_t>& frame) {
    batch.insert(batch.end(), frame.begin(), frame.end());
}

// Borrows the server's socket and context and adds a FrameStream of its own, so each connection
// starts with a new one. Frames have to go out in the order they were encoded, since encoding
// advances the send counter.
class Connection final : public ScriptedConnection {
public:
    Connection(asio::io_context& io, asio::ip::tcp::socket& socket) : m_socket(socket), m_stream(io, socket) {}

    bool Receive(ScriptedFrame& frame, std::chrono::milliseconds timeout) override {
        return m_stream.Receive(frame, timeout) == ReceiveStatus::Frame;
    }

    bool ExpectHello() override {
        ScriptedFrame frame;
        // The four-iterator form compares lengths too, so a payload that merely begins with the
        // hello text is refused.
        return Receive(frame, kWait) && frame.id == kHelloId &&
               std::equal(frame.payload.begin(), frame.payload.end(), kHelloText.begin(), kHelloText.end());
    }

    bool SendAccept() override { return Send(kAcceptId, {}); }

    bool Send(std::uint32_t id, std::span<const std::uint8_t> payload) override {
        return m_stream.SendFrame(id, payload);
    }

    bool SendRaw(std::span<const std::uint8_t> bytes) override { return m_stream.SendRaw(bytes); }

    std::vector<std::uint8_t> Encode(std::uint32_t id, std::span<const std::uint8_t> payload) override {
        return m_stream.Encode(id, payload);
    }

    bool Handshake() override { return ExpectHello() && SendAccept(); }

    // Encodes the entries and the end marker into one batch and sends it in a single write. With
    // no records, the end marker goes out alone.
    bool AnswerList(const std::vector<FileRecord>& records) override {
        ScriptedFrame request;
        if (!Receive(request, kWait) || request.id != FileListRequest) return false;
        std::vector<std::uint8_t> batch;
        std::array<std::uint8_t, kFileRecordSize> entry;
        for (const FileRecord& record : records) {
            EncodeFileRecord(record, entry);
            Append(batch, m_stream.Encode(FileListEntry, entry));
        }
        Append(batch, m_stream.Encode(FileListEnd));
        return SendRaw(batch);
    }

    bool ExpectFileRequest(PathField* path) override {
        ScriptedFrame request;
        // The size check must come before DecodePath: converting to a fixed-size span of another
        // length is undefined behaviour.
        if (!Receive(request, kWait) || request.id != FileRequest || request.payload.size() != kPathFieldSize) {
            return false;
        }
        if (path != nullptr) *path = DecodePath(std::span<const std::uint8_t, kPathFieldSize>(request.payload));
        return true;
    }

    // The size frame shares the first write with the first chunks. A file of 40 chunks takes three
    // writes, with 16, 16 and 8 chunks.
    bool SendFileData(std::span<const std::uint8_t> packed) override {
        const auto sizeBytes = EncodeFileSize(static_cast<std::uint32_t>(packed.size()));
        std::vector<std::uint8_t> batch = m_stream.Encode(FileSize, sizeBytes);
        std::array<std::uint8_t, kChunkSize> chunk;
        std::size_t inBatch = 0;
        for (std::size_t offset = 0; offset < packed.size(); offset += kChunkSize) {
            const std::size_t take = std::min(kChunkSize, packed.size() - offset);
            std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(offset), take, chunk.begin());
            // Clears what the previous chunk left behind the data of a short last one.
            std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(take), chunk.end(), 0);
            Append(batch, m_stream.Encode(FileChunk, chunk));
            if (++inBatch == kChunksPerWrite) {
                if (!SendRaw(batch)) return false;
                batch.clear();
                inBatch = 0;
            }
        }
        // The batch is empty here when the chunk count is a multiple of 16, as the loop has then
        // sent it all. An empty file still has its size frame waiting.
        return batch.empty() || SendRaw(batch);
    }

    bool AnswerFile(std::span<const std::uint8_t> packed) override {
        return ExpectFileRequest(nullptr) && SendFileData(packed);
    }

    bool WaitForClose(std::chrono::milliseconds timeout) override { return m_stream.WaitForClose(timeout); }

    // Errors are ignored because the socket may be closed already: Run calls this after each
    // script, even one that ended with Close or Reset.
    void Close() override {
        asio::error_code ignored;
        m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    void Reset() override {
        asio::error_code ignored;
        // Lingering for zero seconds makes the close drop unsent data and send a reset instead of
        // the normal ending, so it must be set before closing.
        m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
        m_socket.close(ignored);
    }

private:
    asio::ip::tcp::socket& m_socket;
    FrameStream m_stream;
};

}  // namespace

// What the server thread and the test thread share. The acceptor and socket are built on io, so io
// must be declared before them; it is then also destroyed after them.
struct ScriptedServer::State {
    explicit State(Script play) : script(std::move(play)) {}

    void Run();
    bool AcceptOne();

    Script script;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    asio::ip::tcp::socket socket{io};
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int scriptsDone = 0;  // guarded by mutex
    std::thread thread;
};

bool ScriptedServer::State::AcceptOne() {
    // Starts as a failure, so a run that ends without calling the handler does not pass for an
    // accepted connection.
    asio::error_code result = asio::error::operation_aborted;
    acceptor.async_accept(socket, [&](const asio::error_code& ec) { result = ec; });
    // Returns when a launcher connects or the destructor's close aborts the accept.
    io.restart();
    // A context that has run out of work stays stopped; without the restart above, this would
    // return at once from the second accept on.
    io.run();
    return !result;
}

void ScriptedServer::State::Run() {
    while (!stopping.load() && AcceptOne()) {
        ++connections;
        {
            Connection connection(io, socket);
            script(connection);
            // Closing matters for the next round too: async_accept needs a socket that is not
            // open.
            connection.Close();
        }
        {
            const std::lock_guard lock(mutex);
            // Counted after the close, so once WaitForScripts returns true, the connections of
            // those scripts have been closed on this side.
            ++scriptsDone;
        }
        changed.notify_all();
    }
}

ScriptedServer::ScriptedServer(Script script) : m_state(std::make_unique<State>(std::move(script))) {
    const asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
    m_state->acceptor.open(local.protocol());
    m_state->acceptor.bind(local);
    m_state->acceptor.listen();
    // Port 0 lets the system choose, so the real number is known only after bind. Listening starts
    // before the thread does, so a client can connect as soon as the constructor returns.
    m_state->port = m_state->acceptor.local_endpoint().port();
    m_state->thread = std::thread([state = m_state.get()] { state->Run(); });
}

ScriptedServer::~ScriptedServer() {
    // Set before the close is posted, so that Run leaves its loop once a script under way has
    // returned.
    m_state->stopping.store(true);
    // Runs on the server's thread at its next wait, which it then leaves at once:
    // every later operation of a script under way fails without waiting.
    asio::post(m_state->io, [state = m_state.get()] {
        asio::error_code ignored;
        state->acceptor.close(ignored);
        state->socket.close(ignored);
    });
    // The thread uses a plain pointer to the state, so it must end before m_state is destroyed.
    m_state->thread.join();
}

std::uint16_t ScriptedServer::Port() const { return m_state->port; }

int ScriptedServer::Connections() const { return m_state->connections.load(); }

// The count covers the server's whole life, so scripts that finished before the call are included.
bool ScriptedServer::WaitForScripts(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->scriptsDone >= count; });
}

}  // namespace zarn::test
