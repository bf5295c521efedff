#include "server/Session.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <sstream>

#include "files/FileRecord.h"
#include "files/WirePath.h"
#include "net/Protocol.h"
#include "platform/InputFile.h"
#include "platform/Socket.h"
#include "server/ConnectionManager.h"
#include "server/Log.h"
#include "server/Metrics.h"
#include "server/ProxyHeader.h"

namespace zarn::server {
namespace {

using asio::redirect_error;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntriesPerWrite = 256;
// The kernel's send buffer for one connection (it doubles this for its bookkeeping).
constexpr int kSendBufferBytes = 256 * 1024;
// The most one system call of a write may take: a whole batch of chunks.
constexpr std::size_t kMaxBytesPerWriteCall = 1 << 20;
// EncodeFrame wants room for a checksum behind every frame, used or not.
constexpr std::size_t kListFrameRoom = kFrameHeaderSize + kFileRecordSize + kChecksumSize;
constexpr std::size_t kEndFrameRoom = kFrameHeaderSize + kChecksumSize;

// How often the watchdog looks at the send queue while a write waits: a small
// part of the idle time-out, so that a stopped reader is dropped close to it.
Clock::duration QueueCheckInterval(Clock::duration idleTimeout) {
    return std::min<Clock::duration>(idleTimeout / 8, std::chrono::seconds(1));
}

std::string Seconds(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

// A requested path for the log: UTF-8 where possible, control characters and
// undecodable units escaped, so that one connection can never forge log lines.
std::string PrintablePath(const PathField& path) {
    std::string out = "\"";
    for (const char16_t unit : PathView(path)) {
        if (unit >= 0x20 && unit < 0x7f && unit != u'"') {
            out.push_back(static_cast<char>(unit));
        } else if (const auto utf8 = Utf16ToUtf8(std::u16string_view(&unit, 1)); utf8 && unit >= 0xa0) {
            out += *utf8;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out + "\"";
}

// Built outside the coroutines: GCC 12 cannot compile a braced list of buffers inside one.
std::vector<asio::const_buffer> Single(asio::const_buffer buffer) {
    std::vector<asio::const_buffer> buffers;
    buffers.push_back(buffer);
    return buffers;
}

std::string EndpointText(const asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "(unknown peer)";
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, CatalogPtr catalog, SessionLimits limits, ConnectionManager& manager)
    : m_socket(std::move(socket)),
      m_timer(m_socket.get_executor()),
      m_catalog(std::move(catalog)),
      m_limits(limits),
      m_manager(manager),
      m_peer(EndpointText(m_socket)) {}

void Session::Start() {
    // All of the session runs on its strand, its start too: a Stop that got there
    // first has closed the socket, and the session then ends at once.
    asio::dispatch(m_socket.get_executor(), [self = shared_from_this()] { self->Begin(); });
}

void Session::Begin() {
    asio::error_code ignored;
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    m_socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // What the kernel holds for a launcher that stops reading counts against the
    // connection's memory as much as our own buffers do.
    m_socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
    SetDeadline(m_limits.helloTimeout, "no hello within " + Seconds(m_limits.helloTimeout));
    // Each coroutine holds the session from its creation on, not just from its
    // first step, so neither can outlive it.
    asio::co_spawn(m_socket.get_executor(), Run(shared_from_this()), asio::detached);
    asio::co_spawn(m_socket.get_executor(), Watchdog(shared_from_this()), asio::detached);
}

void Session::Stop(std::string reason) {
    asio::post(m_socket.get_executor(), [self = shared_from_this(), reason = std::move(reason)] { self->End(reason); });
}

asio::awaitable<void> Session::Run(std::shared_ptr<Session> /*self*/) {
    co_await Serve();
    End("");
    if (m_limits.metrics != nullptr) m_limits.metrics->ConnectionEnded(ClassifyEnd(m_endReason));
    // Out of the count before the line: whoever reads the line may connect again at once.
    m_manager.Remove(this);
    std::ostringstream line;
    line << "connection " << m_peer << " ended after "
         << std::chrono::duration<double>(Clock::now() - m_started).count() << " s: " << m_filesSent << " files, "
         << m_bytesSent << " bytes sent; " << m_endReason;
    LogInfo(line.str());
}

// Closes the connection when its deadline passes. The deadline moves with the
// conversation; the timer just wakes up and looks again. While a write waits
// for the peer, it also wakes every QueueCheckInterval to look at the send
// queue, so that a reader's progress counts from about when it happened: seen
// only at the deadline, the last bytes the peer took just after a write would
// buy a reader that then stopped a second idle time-out.
asio::awaitable<void> Session::Watchdog(std::shared_ptr<Session> /*self*/) {
    while (!m_closed) {
        m_timer.expires_at(m_writing ? std::min(m_deadline, Clock::now() + QueueCheckInterval(m_limits.idleTimeout))
                                     : m_deadline);
        asio::error_code ec;
        co_await m_timer.async_wait(redirect_error(use_awaitable, ec));
        if (m_closed) continue;
        if (PeerTookBytes()) m_deadline = Clock::now() + m_limits.idleTimeout;
        if (m_deadline > Clock::now()) continue;
        End(m_deadlineReason);
    }
}

// While a write waits, the kernel tells of progress only when much of its send
// buffer has drained; its queue shows a slow reader's every byte.
bool Session::PeerTookBytes() {
    if (!m_writing) return false;
    const auto queued = platform::QueuedSendBytes(m_socket.native_handle());
    if (!queued || *queued >= m_queuedAtProgress) return false;
    m_queuedAtProgress = *queued;
    return true;
}

void Session::SetDeadline(Clock::duration after, std::string reason) {
    m_deadline = Clock::now() + after;
    m_deadlineReason = std::move(reason);
    // The watchdog sleeps until the deadline it last saw; one that moved earlier
    // (an idle time-out shorter than the hello time-out) must wake it now.
    if (m_deadline < m_timer.expiry()) m_timer.cancel();
}

void Session::End(const std::string& reason) {
    if (m_endReason.empty()) m_endReason = reason.empty() ? "ended" : reason;
    if (m_closed) return;
    m_closed = true;
    asio::error_code ignored;
    m_socket.close(ignored);
    m_timer.cancel();
}

asio::awaitable<void> Session::Serve() {
    // Two statements: GCC 12 frees a conditional operator's awaitable twice.
    if (m_limits.proxyProtocol) {
        if (!co_await ReadProxyHeader()) co_return;
    } else if (!co_await RefuseProxyHeader()) {
        co_return;
    }
    if (!co_await Handshake()) co_return;
    for (;;) {
        SetDeadline(m_limits.idleTimeout, "idle for " + Seconds(m_limits.idleTimeout));
        const std::optional<DecodedFrame> frame = co_await NextFrame();
        if (!frame) co_return;
        if (frame->id == FileListRequest) {
            m_receiver.Consume();
            if (!co_await SendList()) co_return;
        } else if (frame->id == FileRequest) {
            const PathField path = DecodePath(frame->body.first<kPathFieldSize>());
            m_receiver.Consume();
            const CatalogEntry* entry = m_catalog->Find(path);
            if (entry == nullptr) {
                End("requested a path that is not published: " + PrintablePath(path));
                co_return;
            }
            if (!co_await SendFile(*entry)) co_return;
        } else {
            End("unexpected message id " + std::to_string(frame->id));
            co_return;
        }
    }
}

asio::awaitable<bool> Session::ReadProxyHeader() {
    std::array<std::uint8_t, kProxyFixedSize + kMaxProxyBodySize> header;
    std::size_t have = 0;
    for (;;) {
        const ProxyParse parsed = ParseProxyHeader(std::span(header.data(), have));
        if (parsed.status == ProxyStatus::Broken) {
            End(std::string("bad PROXY header: ") + ProxyErrorName(parsed.error));
            co_return false;
        }
        if (parsed.status == ProxyStatus::Done) {
            if (parsed.source.hasAddress) m_peer = FormatSource(parsed.source) + " via " + m_peer;
            co_return true;
        }
        asio::error_code ec;
        have += co_await m_socket.async_read_some(asio::buffer(header.data() + have, parsed.size - have),
                                                  redirect_error(use_awaitable, ec));
        if (ec) {
            End(ec == asio::error::eof ? "peer closed the connection" : "receive failed: " + ec.message());
            co_return false;
        }
    }
}

asio::awaitable<bool> Session::RefuseProxyHeader() {
    // A look at the first bytes without taking them: the frame reader gets them all.
    std::array<std::uint8_t, kProxySignature.size()> first;
    asio::error_code ec;
    const std::size_t got = co_await m_socket.async_receive(asio::buffer(first), asio::socket_base::message_peek,
                                                            redirect_error(use_awaitable, ec));
    if (ec) {
        End(ec == asio::error::eof ? "peer closed the connection" : "receive failed: " + ec.message());
        co_return false;
    }
    if (got == first.size() && first == kProxySignature) {
        End("bad frame: a PROXY header, but the server runs without --proxy-protocol");
        co_return false;
    }
    co_return true;
}

asio::awaitable<bool> Session::Handshake() {
    const std::optional<DecodedFrame> frame = co_await NextFrame();
    if (!frame) co_return false;
    if (frame->id != kHelloId) {
        End("first message id " + std::to_string(frame->id) + " is not the hello");
        co_return false;
    }
    const auto text = frame->body.first(frame->payloadSize);
    if (!std::equal(text.begin(), text.end(), kHelloText.begin(), kHelloText.end())) {
        End("wrong hello text");
        co_return false;
    }
    m_receiver.Consume();
    FrameParts accept;
    BuildFrameParts(kAcceptId, nullptr, 0, m_sendCounter, accept);
    co_return co_await Write(Single(asio::buffer(accept.header)));
}

asio::awaitable<std::optional<DecodedFrame>> Session::NextFrame() {
    for (;;) {
        const DecodeResult result = m_receiver.Peek();
        if (result.status == DecodeStatus::Frame) co_return result.frame;
        if (result.status == DecodeStatus::Broken) {
            End(std::string("bad frame: ") + FrameErrorName(result.error));
            co_return std::nullopt;
        }
        asio::error_code ec;
        const std::span<std::uint8_t> room = m_receiver.Room();
        const std::size_t got = co_await m_socket.async_read_some(asio::buffer(room.data(), room.size()),
                                                                  redirect_error(use_awaitable, ec));
        if (ec) {
            End(ec == asio::error::eof ? "peer closed the connection" : "receive failed: " + ec.message());
            co_return std::nullopt;
        }
        m_receiver.Received(got);
    }
}

asio::awaitable<bool> Session::Write(const std::vector<asio::const_buffer>& buffers) {
    // A launcher that stops reading gets as long as an idle one before it is
    // dropped; every bit of progress moves that deadline on, so a slow reader
    // is never taken for one that stopped.
    SetDeadline(m_limits.idleTimeout, "peer stopped reading for " + Seconds(m_limits.idleTimeout));
    const auto onProgress = [this](const asio::error_code& error, std::size_t) { return OnWriteProgress(error); };
    asio::error_code ec;
    m_writing = true;
    m_timer.cancel();  // the watchdog starts looking at the send queue
    const std::size_t written =
        co_await asio::async_write(m_socket, buffers, onProgress, redirect_error(use_awaitable, ec));
    m_writing = false;
    m_bytesSent += written;
    if (m_limits.metrics != nullptr) m_limits.metrics->BytesSent(written);
    if (ec) {
        End("send failed: " + ec.message());
        co_return false;
    }
    co_return true;
}

std::size_t Session::OnWriteProgress(const asio::error_code& error) {
    if (error) return 0;
    m_deadline = Clock::now() + m_limits.idleTimeout;
    m_queuedAtProgress = platform::QueuedSendBytes(m_socket.native_handle()).value_or(0);
    return kMaxBytesPerWriteCall;
}

asio::awaitable<bool> Session::SendList() {
    const auto& entries = m_catalog->Entries();
    std::vector<std::uint8_t> batch(std::min(entries.size(), kEntriesPerWrite) * kListFrameRoom + kEndFrameRoom);
    std::size_t next = 0;
    do {
        const std::size_t used = EncodeListBatch(entries, next, batch);
        if (!co_await Write(Single(asio::buffer(batch.data(), used)))) co_return false;
    } while (next < entries.size());
    co_return true;
}

std::size_t Session::EncodeListBatch(const std::vector<CatalogEntry>& entries, std::size_t& next,
                                     std::vector<std::uint8_t>& batch) {
    std::size_t used = 0;
    std::array<std::uint8_t, kFileRecordSize> record;
    for (; next < entries.size() && used + kListFrameRoom + kEndFrameRoom <= batch.size(); ++next) {
        EncodeFileRecord(entries[next].record, record);
        used += EncodeFrame(FileListEntry, record.data(), record.size(), m_sendCounter, std::span(batch).subspan(used));
    }
    if (next == entries.size())
        used += EncodeFrame(FileListEnd, nullptr, 0, m_sendCounter, std::span(batch).subspan(used));
    return used;
}

// The state of one file transfer, kept off the coroutine frame.
struct Session::Transfer {
    std::shared_ptr<const platform::MappedFile> mapped;  // when set, data is not used
    platform::InputFile data;
    std::uint32_t packedSize = 0;
    std::size_t chunks = 0;
    std::size_t remaining = 0;  // bytes of cached data not read yet
    std::array<std::uint8_t, kFileSizePayloadSize> sizePayload{};
    FrameParts sizeParts;
    std::unique_ptr<std::uint8_t[]> buffer;  // not cleared: every byte sent is written first
    std::array<FrameParts, kChunksPerWrite> parts;
    std::vector<asio::const_buffer> gather;
};

// Reads the next `count` chunks and lays out their frames for one write; the
// first batch also carries the FileSize answer. False when the cached data
// ends early.
bool Session::PrepareBatch(Transfer& transfer, std::size_t count, bool first) {
    transfer.gather.clear();
    if (first) {
        transfer.sizePayload = EncodeFileSize(transfer.packedSize);
        BuildFrameParts(FileSize, transfer.sizePayload.data(), transfer.sizePayload.size(), m_sendCounter,
                        transfer.sizeParts);
        transfer.gather.push_back(asio::buffer(transfer.sizeParts.header));
        transfer.gather.push_back(asio::buffer(transfer.sizePayload));
    }
    const std::size_t wanted = std::min(transfer.remaining, count * kChunkSize);
    const std::uint8_t* window = nullptr;
    if (transfer.mapped) {
        // Straight from the mapping; only a last, partial chunk is copied, to pad it.
        const auto bytes = transfer.mapped->Bytes();
        window = bytes.data() + (bytes.size() - transfer.remaining);
        const std::size_t whole = wanted / kChunkSize * kChunkSize;
        if (whole != wanted) {
            std::copy(window + whole, window + wanted, transfer.buffer.get());
            std::fill(transfer.buffer.get() + (wanted - whole), transfer.buffer.get() + kChunkSize, std::uint8_t{0});
        }
    } else {
        if (transfer.data.Read(transfer.buffer.get(), wanted) != wanted) return false;
        // The last chunk is padded with zeros.
        std::fill(transfer.buffer.get() + wanted, transfer.buffer.get() + count * kChunkSize, std::uint8_t{0});
        window = transfer.buffer.get();
    }
    transfer.remaining -= wanted;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* chunk = window + k * kChunkSize;
        if (transfer.mapped && (k + 1) * kChunkSize > wanted) chunk = transfer.buffer.get();
        FrameParts& parts = transfer.parts[k];
        BuildFrameParts(FileChunk, chunk, kChunkSize, m_sendCounter, parts);
        transfer.gather.push_back(asio::buffer(parts.header));
        transfer.gather.push_back(asio::buffer(chunk, kChunkSize));
        if (parts.trailerSize != 0) transfer.gather.push_back(asio::buffer(parts.trailer.data(), parts.trailerSize));
    }
    return true;
}

asio::awaitable<bool> Session::SendFile(const CatalogEntry& entry) {
    auto transfer = std::make_unique<Transfer>();
    transfer->mapped = entry.mapped;
    if (!transfer->mapped && !transfer->data.Open(entry.dataPath)) {
        LogError("cannot open cached data " + entry.dataPath);
        End("server could not read its cached data");
        co_return false;
    }
    transfer->packedSize = entry.packedSize;
    transfer->remaining = entry.packedSize;
    transfer->chunks = (entry.packedSize + kChunkSize - 1) / kChunkSize;
    // Mapped data needs room for the padded last chunk only.
    const std::size_t bufferChunks =
        transfer->mapped ? 1 : std::max<std::size_t>(1, std::min(transfer->chunks, kChunksPerWrite));
    transfer->buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferChunks * kChunkSize);
    transfer->gather.reserve(2 + 3 * kChunksPerWrite);

    std::size_t sent = 0;
    do {
        const std::size_t count = std::min(kChunksPerWrite, transfer->chunks - sent);
        if (!PrepareBatch(*transfer, count, sent == 0)) {
            LogError("cached data " + entry.dataPath + " is shorter than its listed size");
            End("server could not read its cached data");
            co_return false;
        }
        if (!co_await Write(transfer->gather)) co_return false;
        sent += count;
    } while (sent < transfer->chunks);
    ++m_filesSent;
    if (m_limits.metrics != nullptr) m_limits.metrics->FileSent();
    co_return true;
}

}  // namespace zarn::server
