// The Windows fetcher: WinHTTP, the system's HTTP library, in synchronous
// mode on one worker thread per request in flight. The session keeps the open
// connections (keep-alive) between requests and between Fetch calls. A worker
// hands each piece of a body to the thread that runs Fetch and waits for its
// answer, so the receiver sees one call at a time on that thread, the rate
// limit holds a worker back before it reads on (the kernel's receive window
// then slows the server), and no more than one piece per worker is in memory.
// The source too is asked on the Fetch thread only: it hands each request to
// a parked worker (or starts one, up to maxInFlight; a range that cannot be
// asked for ends there at once, unsent), and a worker whose request ended
// parks until the Fetch thread has another for it; Fetch ends when every
// worker is parked and the source gives nothing.
// Cancel closes the request handles under way and Fetch returns at once: a
// worker still inside a blocking call (Wine ends none of them on a close)
// finishes on its own later, at the latest at the stall timeout, holding the
// fetcher's state alive, never the caller's receiver.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/ContentRange.h"
#include "http/HttpFetcher.h"
#include "http/RangedBody.h"
#include "http/RequestUrl.h"
#include "http/SharedRateGate.h"
#include "platform/Clock.h"

namespace zarn::http {

namespace {

constexpr DWORD kMaxRedirects = 5;
constexpr std::size_t kReadSize = 64 * 1024;

std::optional<std::wstring> Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

FetchError FetchErrorFromWinHttp(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return FetchError::BadUrl;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT: return FetchError::ConnectFailed;
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT: return FetchError::TimedOut;  // Wine passes the socket's own code on
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED: return FetchError::ConnectionDropped;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return FetchError::TlsFailed;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case ERROR_WINHTTP_REDIRECT_FAILED:
        case ERROR_WINHTTP_HEADER_NOT_FOUND: return FetchError::ProtocolError;
        case ERROR_WINHTTP_OPERATION_CANCELLED: return FetchError::Cancelled;
        default: return FetchError::Other;
    }
}

// The Content-Length of the answer, read as text: Wine's WinHTTP has no
// 64-bit number form of the query.
std::optional<std::uint64_t> ContentLength(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const std::size_t count = size / sizeof(wchar_t);
    if (count == 0 || count > 19) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    }
    return length;
}

// The answer's Content-Range, when it has one in plain ASCII.
std::optional<std::string> ContentRangeOf(HINTERNET request) {
    wchar_t text[128] = {};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 0; i < size / sizeof(wchar_t); ++i) {
        if (text[i] <= 0 || text[i] > 127) return std::nullopt;
        value.push_back(static_cast<char>(text[i]));
    }
    return value;
}

// A request the Fetch thread handed to a worker.
struct Job {
    std::size_t index = 0;
    std::string url;  // resolved against the base URL
    std::optional<ByteRange> range;
    std::string rangeSpec{};  // the range's "first-last" for the Range header; empty: the whole file
};

// A request's WinHTTP handles; Cancel may close the request handle first.
struct RequestHandles {
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
};

// One worker's place in the exchange with the Fetch thread.
struct Worker {
    std::thread thread;
    RequestHandles handles;  // guarded by the fetcher's mutex
    // Its next request, and the word to end once parked; guarded by the mutex.
    std::optional<Job> job;
    bool quit = false;
    // What the worker posted, and the Fetch thread's answer to it: a piece
    // read (all of it passes the rate limit) and the part of it to hand on,
    // or the request's end.
    std::size_t index = 0;
    std::span<const std::uint8_t> piece;
    std::span<const std::uint8_t> handOn;
    std::optional<FetchResult> done;
    bool serving = false;  // the Fetch thread is handing `piece` or `done` on
    bool answered = false;
    bool accepted = false;
};

class WinHttpFetcher final : public HttpFetcher, public std::enable_shared_from_this<WinHttpFetcher> {
public:
    explicit WinHttpFetcher(HttpFetcherSettings settings);
    ~WinHttpFetcher() override;
    WinHttpFetcher(const WinHttpFetcher&) = delete;
    WinHttpFetcher& operator=(const WinHttpFetcher&) = delete;

    bool Ready() const { return m_session != nullptr; }
    void Fetch(HttpRequestSource& source) override;
    void Cancel() override;
    FetchStats Stats() const override;

    void CountConnection() { ++m_connectionsOpened; }

private:
    std::optional<Job> MakeJob(std::size_t index, const HttpRequest& request) const;
    void HandOut(Job job);
    void Report(std::size_t index, const FetchResult& result);
    void Work(Worker& worker);
    FetchResult Transfer(Worker& worker, const Job& job);
    FetchResult Exchange(Worker& worker, HINTERNET request, const Job& job);
    FetchResult ReadBody(Worker& worker, HINTERNET request, bool handOn, RangedBody& body);
    FetchResult Failure(DWORD code);
    bool OpenRequest(Worker& worker, const std::string& url, FetchResult& failure);
    void CloseRequest(Worker& worker);
    bool Post(Worker& worker);
    void Serve(Worker& worker);
    bool PassGate(std::size_t size);
    std::uint64_t NowMs() const { return m_settings.clockMs(); }

    HttpFetcherSettings m_settings;
    std::string m_directoryUrl;
    HINTERNET m_session = nullptr;
    SharedRateGate m_gate;
    // What a worker reads at a time; fixed, so workers never look at the gate.
    const std::size_t m_readSize;
    std::atomic<bool> m_cancelled{false};
    std::atomic<std::uint64_t> m_connectionsOpened{0};
    FetchStats m_stats;

    std::mutex m_mutex;
    std::condition_variable m_toFetch;
    std::condition_variable m_toWorkers;
    std::deque<Worker*> m_posted;
    std::vector<std::shared_ptr<Worker>> m_workers;  // this Fetch's
    std::vector<Worker*> m_parked;                   // workers without a request

    // The Fetch under way; only its thread touches these.
    HttpRequestSource* m_source = nullptr;
    std::vector<bool> m_reported;  // per request the source gave: OnDone ran
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER && context != 0) {
        reinterpret_cast<WinHttpFetcher*>(context)->CountConnection();
    }
}

HttpFetcherSettings WithClock(HttpFetcherSettings settings) {
    if (!settings.clockMs) settings.clockMs = [] { return platform::TickCountMs(); };
    settings.maxInFlight = std::max(1u, settings.maxInFlight);
    return settings;
}

WinHttpFetcher::WinHttpFetcher(HttpFetcherSettings settings)
    : m_settings(WithClock(std::move(settings))),
      m_directoryUrl(DirectoryUrl(m_settings.baseUrl)),
      m_gate(m_settings.bytesPerSecond, m_settings.clockMs()),
      m_readSize(m_gate.Limited() ? m_gate.PieceSize() : kReadSize) {
    const std::wstring agent = Widen(m_settings.userAgent).value_or(L"ZarnLauncher");
    m_session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (m_session == nullptr) return;
    DWORD perServer = m_settings.maxInFlight;
    WinHttpSetOption(m_session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &perServer, sizeof perServer);
    const int connectMs = static_cast<int>(m_settings.connectTimeoutMs);
    const int stallMs = static_cast<int>((m_settings.stallTimeoutMs + 999) / 1000 * 1000);
    WinHttpSetTimeouts(m_session, connectMs, connectMs, stallMs, stallMs);
    // The wait for the answer's headers has a timeout of its own, which Wine
    // leaves unbounded: a server that takes the request and never answers
    // would hold the worker for good.
    DWORD responseMs = static_cast<DWORD>(stallMs);
    WinHttpSetOption(m_session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);
    WinHttpSetStatusCallback(m_session, OnStatus, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);
}

WinHttpFetcher::~WinHttpFetcher() {
    if (m_session != nullptr) WinHttpCloseHandle(m_session);
}

FetchStats WinHttpFetcher::Stats() const {
    FetchStats stats = m_stats;
    stats.connectionsOpened = m_connectionsOpened.load();
    return stats;
}

void WinHttpFetcher::Cancel() {
    m_cancelled = true;
    std::lock_guard lock(m_mutex);
    // Closing a request handle ends the blocking call on it in its worker.
    for (auto& worker : m_workers) {
        if (worker->handles.request == nullptr) continue;
        WinHttpCloseHandle(worker->handles.request);
        worker->handles.request = nullptr;
    }
    m_toFetch.notify_all();
    m_toWorkers.notify_all();
}

void WinHttpFetcher::Fetch(HttpRequestSource& source) {
    m_source = &source;
    m_reported.clear();
    bool askSource = true;
    std::size_t busy = 0;  // workers with a request
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (askSource && !m_cancelled && busy < m_settings.maxInFlight) {
            // The source is the caller's: asked without the lock, which workers wait on.
            lock.unlock();
            std::optional<HttpRequest> request = source.NextRequest();
            lock.lock();
            if (!request) {
                askSource = false;
                break;
            }
            const std::size_t index = m_reported.size();
            m_reported.push_back(false);
            if (m_cancelled) break;  // it ends Cancelled below, with the others not reported
            std::optional<Job> job = MakeJob(index, *request);
            if (!job) {
                // It never goes out: it ends here, without the lock, and the slot asks again.
                lock.unlock();
                Report(index, UnsendableRange());
                lock.lock();
                continue;
            }
            HandOut(std::move(*job));
            ++busy;
        }
        if (busy == 0) break;
        m_toFetch.wait(lock, [&] { return !m_posted.empty() || m_cancelled; });
        if (m_cancelled) break;
        Worker* worker = m_posted.front();
        m_posted.pop_front();
        worker->serving = true;
        lock.unlock();
        Serve(*worker);
        lock.lock();
        worker->serving = false;
        worker->answered = true;
        if (worker->done) {
            // Its request ended: it parks until the source gives the next.
            --busy;
            m_parked.push_back(worker);
        }
        // An end or a body piece may have made room in the source.
        askSource = true;
        m_toWorkers.notify_all();
    }
    const std::vector<std::shared_ptr<Worker>> workers = std::exchange(m_workers, {});
    for (const auto& worker : workers) worker->quit = true;
    m_parked.clear();
    m_posted.clear();
    m_toWorkers.notify_all();
    lock.unlock();
    // After Cancel a worker may still be inside a WinHTTP call: it ends on its
    // own and touches neither the source nor its requests again.
    for (const auto& worker : workers) m_cancelled ? worker->thread.detach() : worker->thread.join();
    // Requests not reported yet (Cancel came first) end here.
    for (std::size_t i = 0; i < m_reported.size(); ++i) {
        if (m_reported[i]) continue;
        ++m_stats.requests;
        source.OnDone(i, {.error = FetchError::Cancelled, .bodyBytes = 0, .detail = {}});
    }
    m_source = nullptr;
}

// What a worker needs to make the request; none for a range that cannot be asked for.
std::optional<Job> WinHttpFetcher::MakeJob(std::size_t index, const HttpRequest& request) const {
    Job job{.index = index, .url = ResolveRequestUrl(m_directoryUrl, request.url), .range = request.range};
    if (request.range) {
        std::optional<std::string> rangeSpec = RangeSpec(*request.range);
        if (!rangeSpec) return std::nullopt;
        job.rangeSpec = std::move(*rangeSpec);
    }
    return job;
}

// Under the lock: the request goes to a parked worker, or to a new one.
void WinHttpFetcher::HandOut(Job job) {
    if (m_parked.empty()) {
        auto worker = std::make_shared<Worker>();
        worker->job = std::move(job);
        worker->thread = std::thread([self = shared_from_this(), worker] { self->Work(*worker); });
        m_workers.push_back(std::move(worker));
        return;
    }
    Worker* worker = m_parked.back();
    m_parked.pop_back();
    worker->job = std::move(job);
    m_toWorkers.notify_all();
}

// On the Fetch thread: a piece passes the rate limit and goes to the
// receiver, or a request's end is reported.
void WinHttpFetcher::Serve(Worker& worker) {
    if (worker.done) {
        FetchResult result = *worker.done;
        if (m_cancelled) result.error = FetchError::Cancelled;
        Report(worker.index, result);
        return;
    }
    // Bytes before a range (a server that ignores ranges) count against the rate: they came over the line.
    worker.accepted =
        PassGate(worker.piece.size()) && (worker.handOn.empty() || m_source->OnBody(worker.index, worker.handOn));
    if (worker.accepted) m_stats.bodyBytes += worker.handOn.size();
}

// On the Fetch thread, without the lock: the request's end goes to the source.
void WinHttpFetcher::Report(std::size_t index, const FetchResult& result) {
    ++m_stats.requests;
    m_reported[index] = true;
    m_source->OnDone(index, result);
}

bool WinHttpFetcher::PassGate(std::size_t size) {
    bool counted = false;
    while (!m_cancelled && !m_gate.TryPass(size, NowMs())) {
        if (!counted) ++m_stats.rateLimitHoldbacks;
        counted = true;
        const std::uint64_t waitMs = std::clamp<std::uint64_t>(m_gate.WaitMs(size, NowMs()), 1, 50);
        std::unique_lock lock(m_mutex);
        m_toFetch.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_cancelled.load(); });
    }
    return !m_cancelled;
}

// On a worker: hands what it holds to the Fetch thread and waits for its answer.
// After Cancel nothing is handed on: the Fetch thread may have returned.
bool WinHttpFetcher::Post(Worker& worker) {
    std::unique_lock lock(m_mutex);
    if (m_cancelled) return false;
    worker.answered = false;
    m_posted.push_back(&worker);
    m_toFetch.notify_all();
    // A post the Fetch thread has begun to hand on is waited for: it reads the worker's buffer.
    m_toWorkers.wait(lock, [&] { return worker.answered || (m_cancelled && !worker.serving); });
    return worker.answered && worker.accepted;
}

// A worker: takes the requests the Fetch thread hands it, one at a time,
// until it is told to end (or Cancel came).
void WinHttpFetcher::Work(Worker& worker) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_toWorkers.wait(lock, [&] { return worker.job || worker.quit || m_cancelled; });
            if (m_cancelled || !worker.job) return;
            job = std::move(*worker.job);
            worker.job.reset();
        }
        worker.index = job.index;
        worker.piece = {};
        worker.handOn = {};
        worker.done = Transfer(worker, job);
        Post(worker);
        worker.done.reset();
    }
}

FetchResult WinHttpFetcher::Transfer(Worker& worker, const Job& job) {
    FetchResult result;
    if (!OpenRequest(worker, job.url, result)) return result;
    std::unique_lock lock(m_mutex);
    HINTERNET request = worker.handles.request;
    lock.unlock();
    if (request != nullptr) result = Exchange(worker, request, job);
    CloseRequest(worker);
    if (m_cancelled) result.error = FetchError::Cancelled;
    return result;
}

bool WinHttpFetcher::OpenRequest(Worker& worker, const std::string& url, FetchResult& failure) {
    const std::optional<std::wstring> wideUrl = Widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!wideUrl || !WinHttpCrackUrl(wideUrl->c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0) {
        failure = {.error = FetchError::BadUrl, .detail = "the URL cannot be requested: " + url};
        return false;
    }
    const bool tls = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (tls && !m_settings.caFile.empty()) {
        // WinHTTP trusts the system's certificate store only: a CA file of
        // our own cannot be honoured, so nothing is trusted rather than too much.
        failure = {.error = FetchError::TlsFailed, .detail = "a CA file of its own is not supported here"};
        return false;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    std::lock_guard lock(m_mutex);
    if (m_cancelled) {
        failure = {.error = FetchError::Cancelled, .detail = {}};
        return false;
    }
    worker.handles.connection = WinHttpConnect(m_session, host.c_str(), parts.nPort, 0);
    if (worker.handles.connection != nullptr) {
        worker.handles.request =
            WinHttpOpenRequest(worker.handles.connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, tls ? WINHTTP_FLAG_SECURE : 0);
    }
    if (worker.handles.request == nullptr) {
        failure = Failure(GetLastError());
        if (worker.handles.connection != nullptr) WinHttpCloseHandle(worker.handles.connection);
        worker.handles.connection = nullptr;
        return false;
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    WinHttpSetOption(worker.handles.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    DWORD redirects = kMaxRedirects;
    WinHttpSetOption(worker.handles.request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    return true;
}

void WinHttpFetcher::CloseRequest(Worker& worker) {
    std::lock_guard lock(m_mutex);
    if (worker.handles.request != nullptr) WinHttpCloseHandle(worker.handles.request);
    if (worker.handles.connection != nullptr) WinHttpCloseHandle(worker.handles.connection);
    worker.handles = {};
}

FetchResult WinHttpFetcher::Failure(DWORD code) {
    if (m_cancelled) return {.error = FetchError::Cancelled, .detail = {}};
    return {.error = FetchErrorFromWinHttp(code), .detail = "WinHTTP error " + std::to_string(code)};
}

FetchResult WinHttpFetcher::Exchange(Worker& worker, HINTERNET request, const Job& job) {
    // Only ASCII in it: the wide form is the same characters.
    const std::string rangeHeader = job.range ? "Range: bytes=" + job.rangeSpec : "";
    const std::wstring headers(rangeHeader.begin(), rangeHeader.end());
    if (!WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
        return Failure(GetLastError());
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return Failure(GetLastError());
    }
    // An answer to a request of the whole file is taken whatever its Content-Range.
    const std::optional<std::string> contentRange = job.range ? ContentRangeOf(request) : std::nullopt;
    RangedBody body;
    if (!body.Begin(job.range, static_cast<int>(status), contentRange)) {
        return OtherRange(job.rangeSpec, static_cast<int>(status), contentRange);
    }
    // Error pages and redirect bodies are not the caller's file: read and
    // dropped, which leaves the connection fit for the next request.
    FetchResult result = ReadBody(worker, request, status >= 200 && status < 300, body);
    result.status = static_cast<int>(status);
    return result;
}

FetchResult WinHttpFetcher::ReadBody(Worker& worker, HINTERNET request, bool handOn, RangedBody& body) {
    const std::optional<std::uint64_t> announced = ContentLength(request);
    std::vector<std::uint8_t> buffer(m_readSize);
    FetchResult result;
    std::uint64_t read = 0;
    for (;;) {
        // Every byte of the range is in: the rest of the body is not read.
        if (handOn && body.Complete()) return result;
        const std::uint64_t wanted = handOn ? body.BytesWanted() : buffer.size();
        const auto readSize = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), wanted));
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), readSize, &got)) {
            FetchResult failure = Failure(GetLastError());
            failure.bodyBytes = result.bodyBytes;
            return failure;
        }
        if (got == 0) break;
        read += got;
        if (!handOn) continue;
        worker.piece = std::span<const std::uint8_t>(buffer.data(), got);
        worker.handOn = body.Take(worker.piece);
        const std::size_t handedOn = worker.handOn.size();
        const bool accepted = Post(worker);
        worker.piece = {};
        worker.handOn = {};
        if (!accepted) {
            result.error = m_cancelled ? FetchError::Cancelled : FetchError::StoppedByReceiver;
            return result;
        }
        result.bodyBytes += handedOn;
    }
    if (announced && read < *announced) {
        result.error = FetchError::BodyTruncated;
        result.detail = "the body ended after " + std::to_string(read) + " of " + std::to_string(*announced) + " bytes";
    }
    return result;
}

// The caller's handle on a fetcher whose workers may outlive it after Cancel.
class SharedFetcher final : public HttpFetcher {
public:
    explicit SharedFetcher(std::shared_ptr<WinHttpFetcher> fetcher) : m_fetcher(std::move(fetcher)) {}
    void Fetch(HttpRequestSource& source) override { m_fetcher->Fetch(source); }
    void Cancel() override { m_fetcher->Cancel(); }
    FetchStats Stats() const override { return m_fetcher->Stats(); }

private:
    std::shared_ptr<WinHttpFetcher> m_fetcher;
};

}  // namespace

std::unique_ptr<HttpFetcher> MakeHttpFetcher(HttpFetcherSettings settings) {
    auto fetcher = std::make_shared<WinHttpFetcher>(std::move(settings));
    if (!fetcher->Ready()) return nullptr;
    return std::make_unique<SharedFetcher>(std::move(fetcher));
}

}  // namespace zarn::http
