// The Linux fetcher: libcurl's multi interface on the thread that calls Fetch.
// One easy handle per slot in flight, reused from request to request; the
// multi handle keeps the open connections (keep-alive) between requests and
// between Fetch calls, and multiplexes HTTP/2 streams where a TLS server offers
// them. The rate limit pauses a transfer in its write callback and resumes it
// when the shared gate lets its next piece through; Cancel wakes the poll.
// A free slot takes the source's next request between libcurl's calls (never
// inside a callback: libcurl allows no new transfer there). A ranged transfer
// that has all its bytes is stopped in its write callback and ends a success.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/AsciiText.h"
#include "http/ContentRange.h"
#include "http/CurlError.h"
#include "http/HttpFetcher.h"
#include "http/RangedBody.h"
#include "http/RequestUrl.h"
#include "http/SharedRateGate.h"
#include "platform/Clock.h"

namespace zarn::http {

namespace {

// Long enough that an idle loop costs nothing, short enough that a held-back
// transfer is looked at again soon after a clock the caller drives moves on.
constexpr int kMaxPollMs = 50;
constexpr long kMaxRedirects = 5;

bool GlobalInitOnce() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct Transfer {
    CURL* easy = nullptr;
    class CurlFetcher* owner = nullptr;
    std::size_t index = 0;
    std::optional<ByteRange> range;
    std::string rangeSpec;  // the range's "first-last" (CURLOPT_RANGE); empty: the whole file
    bool active = false;
    bool held = false;  // paused until the rate limit lets its piece through
    bool stoppedByReceiver = false;
    // The blank line that ends the current answer's head arrived: a
    // connection closed inside the head is otherwise taken for an empty answer.
    bool headEnded = false;
    bool inHead = false;                      // between an answer's status line and its blank line
    bool httpUrl = true;                      // the request's URL is http:// or https://
    std::optional<std::string> contentRange;  // the current answer's; none: it has none
    bool wrongRange = false;                  // a 206 that answers another range than asked
    RangedBody body;
    std::uint64_t bodyBytes = 0;
    char errorText[CURL_ERROR_SIZE] = {};
};

class CurlFetcher final : public HttpFetcher {
public:
    explicit CurlFetcher(HttpFetcherSettings settings);
    ~CurlFetcher() override;
    CurlFetcher(const CurlFetcher&) = delete;
    CurlFetcher& operator=(const CurlFetcher&) = delete;

    bool Ready() const;
    void Fetch(HttpRequestSource& source) override;
    void Cancel() override;
    FetchStats Stats() const override { return m_stats; }

    std::size_t Deliver(Transfer& transfer, const char* bytes, std::size_t size);
    bool HeadEnded(Transfer& transfer);

private:
    std::uint64_t NowMs() const { return m_settings.clockMs(); }
    void FillSlots();
    Transfer* FreeSlot();
    void Start(Transfer& transfer, std::size_t index, HttpRequest request);
    void SetOptions(Transfer& transfer, const std::string& url);
    void CollectFinished();
    void Finish(Transfer& transfer, CURLcode code);
    void ReleaseHeld();
    int PollTimeoutMs();
    void CancelEverything();
    void Report(std::size_t index, FetchResult result);

    HttpFetcherSettings m_settings;
    std::string m_directoryUrl;
    CURLM* m_multi = nullptr;
    std::vector<std::unique_ptr<Transfer>> m_slots;
    std::deque<Transfer*> m_held;
    SharedRateGate m_gate;
    std::atomic<bool> m_cancelled{false};
    FetchStats m_stats;

    // The Fetch under way.
    HttpRequestSource* m_source = nullptr;
    std::size_t m_next = 0;  // the index of the source's next request
    // Whether a free slot asks the source: from the start and after every
    // OnBody and OnDone, until it gives nothing.
    bool m_askSource = false;
    std::size_t m_active = 0;
};

std::size_t WriteBody(char* bytes, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return transfer.owner->Deliver(transfer, bytes, size * count);
}

// Sees each whole line of each answer's head (redirects and 1xx answers have
// their own), and of a chunked body's trailer.
std::size_t ReadHeadLine(char* bytes, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(bytes, size * count);
    constexpr std::string_view kContentRange = "content-range:";
    transfer.headEnded = line == "\r\n" || line == "\n";
    if (StartsWithNoCase(line, "http/")) {
        transfer.inHead = true;
        transfer.contentRange.reset();
    } else if (transfer.inHead && StartsWithNoCase(line, kContentRange)) {
        transfer.contentRange = Trimmed(line.substr(kContentRange.size()));
    } else if (transfer.inHead && transfer.headEnded) {
        transfer.inHead = false;
        if (!transfer.owner->HeadEnded(transfer)) return 0;
    }
    return size * count;
}

HttpFetcherSettings WithClock(HttpFetcherSettings settings) {
    if (!settings.clockMs) settings.clockMs = [] { return platform::TickCountMs(); };
    settings.maxInFlight = std::max(1u, settings.maxInFlight);
    return settings;
}

CurlFetcher::CurlFetcher(HttpFetcherSettings settings)
    : m_settings(WithClock(std::move(settings))),
      m_directoryUrl(DirectoryUrl(m_settings.baseUrl)),
      m_gate(m_settings.bytesPerSecond, m_settings.clockMs()) {
    if (!GlobalInitOnce()) return;
    m_multi = curl_multi_init();
    if (m_multi == nullptr) return;
    const long slots = static_cast<long>(m_settings.maxInFlight);
    curl_multi_setopt(m_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, slots);
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, slots);
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    for (unsigned i = 0; i < m_settings.maxInFlight; ++i) {
        auto transfer = std::make_unique<Transfer>();
        transfer->easy = curl_easy_init();
        transfer->owner = this;
        if (transfer->easy == nullptr) return;
        m_slots.push_back(std::move(transfer));
    }
}

CurlFetcher::~CurlFetcher() {
    for (auto& transfer : m_slots) {
        if (transfer->active) curl_multi_remove_handle(m_multi, transfer->easy);
        curl_easy_cleanup(transfer->easy);
    }
    if (m_multi != nullptr) curl_multi_cleanup(m_multi);
}

bool CurlFetcher::Ready() const { return m_multi != nullptr && m_slots.size() == m_settings.maxInFlight; }

void CurlFetcher::Cancel() {
    m_cancelled = true;
    curl_multi_wakeup(m_multi);
}

void CurlFetcher::Fetch(HttpRequestSource& source) {
    m_source = &source;
    m_next = 0;
    m_askSource = true;
    for (;;) {
        if (m_cancelled) {
            CancelEverything();
            break;
        }
        FillSlots();
        if (m_active == 0) break;
        int running = 0;
        curl_multi_perform(m_multi, &running);
        CollectFinished();
        ReleaseHeld();
        // A slot came free, or a body piece may have given the source more: fill before waiting.
        if (m_askSource && m_active < m_slots.size()) continue;
        curl_multi_poll(m_multi, nullptr, 0, PollTimeoutMs(), nullptr);
    }
    m_source = nullptr;
}

void CurlFetcher::FillSlots() {
    while (m_askSource && !m_cancelled) {
        Transfer* transfer = FreeSlot();
        if (transfer == nullptr) return;
        std::optional<HttpRequest> request = m_source->NextRequest();
        if (!request) {
            m_askSource = false;
            return;
        }
        // A request that cannot start is reported at once and the slot takes the next.
        Start(*transfer, m_next++, std::move(*request));
    }
}

Transfer* CurlFetcher::FreeSlot() {
    for (auto& transfer : m_slots) {
        if (!transfer->active) return transfer.get();
    }
    return nullptr;
}

void CurlFetcher::Start(Transfer& transfer, std::size_t index, HttpRequest request) {
    transfer.index = index;
    transfer.range = request.range;
    transfer.rangeSpec.clear();
    transfer.held = false;
    transfer.stoppedByReceiver = false;
    transfer.headEnded = false;
    transfer.inHead = false;
    transfer.contentRange.reset();
    transfer.wrongRange = false;
    transfer.body = {};
    transfer.bodyBytes = 0;
    transfer.errorText[0] = '\0';
    if (request.range) {
        std::optional<std::string> rangeSpec = RangeSpec(*request.range);
        if (!rangeSpec) {
            Report(index, UnsendableRange());
            return;
        }
        transfer.rangeSpec = std::move(*rangeSpec);
    }
    SetOptions(transfer, ResolveRequestUrl(m_directoryUrl, request.url));
    if (transfer.range) curl_easy_setopt(transfer.easy, CURLOPT_RANGE, transfer.rangeSpec.c_str());
    if (curl_multi_add_handle(m_multi, transfer.easy) != CURLM_OK) {
        Report(index, {.error = FetchError::Other, .detail = "the transfer could not be started"});
        return;
    }
    transfer.active = true;
    ++m_active;
}

void CurlFetcher::SetOptions(Transfer& transfer, const std::string& url) {
    CURL* easy = transfer.easy;
    // A reset keeps the handle's caches (DNS, TLS sessions); the connections live in the multi handle.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Over TLS, wait for the first connection to say whether it multiplexes
    // rather than open one per request; plain HTTP/1.1 never does, so waiting
    // there would only hold the first requests back.
    const bool tls = StartsWithNoCase(url, "https://");
    transfer.httpUrl = tls || StartsWithNoCase(url, "http://");
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, tls ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((m_settings.stallTimeoutMs + 999) / 1000));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_settings.userAgent.c_str());
    if (!m_settings.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, m_settings.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, ReadHeadLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    // Smaller reads under a rate limit, so that one piece never takes much more than the rate allows.
    if (m_gate.Limited()) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(m_gate.PieceSize()));
}

// The final answer's head is in: a 206 must bring the range asked for.
bool CurlFetcher::HeadEnded(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.wrongRange = !transfer.body.Begin(transfer.range, static_cast<int>(status), transfer.contentRange);
    return !transfer.wrongRange;
}

std::size_t CurlFetcher::Deliver(Transfer& transfer, const char* bytes, std::size_t size) {
    if (m_cancelled) return 0;
    // The range is in and the server sends on: the rest is not needed (ends a success).
    if (transfer.body.Complete()) return 0;
    if (!m_gate.TryPass(size, NowMs())) {
        ++m_stats.rateLimitHoldbacks;
        if (!transfer.held) m_held.push_back(&transfer);
        transfer.held = true;
        return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes and hands them over again
    }
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // Error pages and redirect bodies are not the caller's file: read and dropped.
    if (status < 200 || status >= 300) return size;
    const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(bytes), size);
    const std::span<const std::uint8_t> part = transfer.body.Take(piece);
    if (part.empty()) return size;
    m_askSource = true;
    if (!m_source->OnBody(transfer.index, part)) {
        transfer.stoppedByReceiver = true;
        return 0;
    }
    transfer.bodyBytes += part.size();
    m_stats.bodyBytes += part.size();
    // Bytes past the range in this very piece: no need to wait for more of them.
    const bool pastTheRange = part.data() + part.size() != piece.data() + piece.size();
    return transfer.body.Complete() && pastTheRange ? 0 : size;
}

void CurlFetcher::CollectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // The message lives in the multi handle only until the handle is removed.
        const CURLcode code = message->data.result;
        Finish(*transfer, code);
    }
}

void CurlFetcher::Finish(Transfer& transfer, CURLcode code) {
    FetchResult result;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    long connects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    m_stats.connectionsOpened += static_cast<std::uint64_t>(std::max(0L, connects));
    if (m_cancelled) {
        result.error = FetchError::Cancelled;
    } else if (transfer.wrongRange) {
        result = OtherRange(transfer.rangeSpec, static_cast<int>(status), transfer.contentRange);
    } else if (transfer.stoppedByReceiver) {
        result.error = FetchError::StoppedByReceiver;
    } else if (transfer.body.Complete()) {
        // Every byte of the range arrived; what the connection did after them does not matter.
    } else if (code != CURLE_OK) {
        result.error = FetchErrorFromCurl(code);
        // For an http(s) URL this is an answer in another protocol (HTTP/0.9, or a redirect to one).
        if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer.httpUrl) result.error = FetchError::ProtocolError;
        result.detail = transfer.errorText[0] != '\0' ? transfer.errorText : curl_easy_strerror(code);
    } else if (!transfer.headEnded) {
        result.error = FetchError::ProtocolError;
        result.detail = "the connection closed inside the answer's head";
    }
    result.status = static_cast<int>(status);
    result.bodyBytes = transfer.bodyBytes;
    curl_multi_remove_handle(m_multi, transfer.easy);
    std::erase(m_held, &transfer);
    transfer.active = false;
    --m_active;
    Report(transfer.index, std::move(result));
}

void CurlFetcher::ReleaseHeld() {
    if (m_held.empty()) return;
    std::deque<Transfer*> waiting;
    waiting.swap(m_held);
    // Oldest first while the gate has room; one that is held again queues
    // behind the rest, so the transfers share the rate in turn.
    while (!waiting.empty() && m_gate.WaitMs(m_gate.PieceSize(), NowMs()) == 0) {
        Transfer* transfer = waiting.front();
        waiting.pop_front();
        transfer->held = false;
        curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    }
    m_held.insert(m_held.begin(), waiting.begin(), waiting.end());
}

int CurlFetcher::PollTimeoutMs() {
    long timeout = -1;
    curl_multi_timeout(m_multi, &timeout);
    std::uint64_t wait = kMaxPollMs;
    if (timeout >= 0) wait = std::min<std::uint64_t>(wait, static_cast<std::uint64_t>(timeout));
    if (!m_held.empty()) wait = std::min(wait, m_gate.WaitMs(m_gate.PieceSize(), NowMs()));
    return static_cast<int>(wait);
}

void CurlFetcher::CancelEverything() {
    m_held.clear();
    for (auto& transfer : m_slots) {
        if (!transfer->active) continue;
        // Removing an unfinished transfer closes its connection: nothing of it stays under way.
        curl_multi_remove_handle(m_multi, transfer->easy);
        transfer->active = false;
        --m_active;
        Report(transfer->index, {.error = FetchError::Cancelled, .bodyBytes = transfer->bodyBytes, .detail = {}});
    }
}

void CurlFetcher::Report(std::size_t index, FetchResult result) {
    ++m_stats.requests;
    m_askSource = true;
    m_source->OnDone(index, result);
}

}  // namespace

std::unique_ptr<HttpFetcher> MakeHttpFetcher(HttpFetcherSettings settings) {
    auto fetcher = std::make_unique<CurlFetcher>(std::move(settings));
    if (!fetcher->Ready()) return nullptr;
    return fetcher;
}

}  // namespace zarn::http
