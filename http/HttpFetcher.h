// Fetches files over HTTP(S) with several requests in flight: the one
// interface above each system's HTTP library. Connections stay open between
// requests and between Fetch calls (keep-alive), HTTP/2 is used where a TLS
// server offers it, and every body goes to the caller in pieces, so memory
// stays bounded whatever the files' sizes.
//
// There is no retry inside: a request that failed ends with its reason, and
// the caller fetches it again (the same HttpRequest) when its own policy says so.
//
// The requests come from a source that the fetcher asks for the next one
// whenever a slot is free, so a caller keeps the line busy without rounds:
// each answer that ends makes room for the next request at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "http/FetchResult.h"

namespace zarn::http {

// Bytes first .. first + length - 1 of a file.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;  // at least 1 (an empty range ends BadUrl, unsent)
    bool operator==(const ByteRange&) const = default;
};

struct HttpRequest {
    // An absolute http:// or https:// URL, or a path relative to the fetcher's
    // base URL ("packs/abcd....pack"), appended to it as it is.
    std::string url;
    // Only these bytes of the file (a Range request); none: the whole file.
    // The body handed on is then those bytes and no more: the server's 206
    // answer (whose Content-Range must begin at `first`, else the request ends
    // ProtocolError), or a 200 answer of the whole file from a server that
    // ignores ranges, whose bytes before `first` are dropped. Either way the
    // request ends a success once `length` bytes have been handed on (the
    // rest is not read; the connection may close); an answer that ends
    // before (the file is shorter) ends whole with fewer: the receiver
    // checks the count.
    std::optional<ByteRange> range{};
};

// Receives what the requests bring, on the thread that runs Fetch, one call at
// a time. `index` names the request: its position in the list given to
// Fetch, or its number among those a source gave.
class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // The next bytes of a 2xx answer's body, in order. False stops that request
    // (it ends with StoppedByReceiver). After a failure the bytes delivered so
    // far were part of a body that did not arrive whole: the caller drops them.
    virtual bool OnBody(std::size_t index, std::span<const std::uint8_t> bytes) = 0;
    // The request's end, once per request, after its last OnBody.
    virtual void OnDone(std::size_t index, const FetchResult& result) = 0;
};

struct HttpFetcherSettings {
    // What relative request URLs are appended to; a missing final '/' is added.
    std::string baseUrl;
    // Requests in flight at once (and connections kept open) at most.
    unsigned maxInFlight = 8;
    // All transfers together receive at most this many bytes per second; 0: no limit.
    std::uint64_t bytesPerSecond = 0;
    std::uint32_t connectTimeoutMs = 10000;
    // A request that receives no byte for this long (rounded up to whole
    // seconds) ends TimedOut; waiting for the rate limit does not count.
    std::uint32_t stallTimeoutMs = 30000;
    std::string userAgent = "ZarnLauncher";
    // A file of CA certificates to trust instead of the system's (a server
    // with a CA of its own); empty: the system's.
    std::string caFile{};
    // The clock the rate limit reads, in milliseconds; empty: the system's
    // monotonic clock. Tests that check the limit drive their own.
    std::function<std::uint64_t()> clockMs{};
};

// Totals since the fetcher was made.
struct FetchStats {
    std::uint64_t requests = 0;            // requests the fetcher ended, whatever the result
    std::uint64_t bodyBytes = 0;           // body bytes handed to receivers
    std::uint64_t connectionsOpened = 0;   // new connections (the rest reused one)
    std::uint64_t rateLimitHoldbacks = 0;  // times a transfer waited for the rate limit
};

// Requests handed to the fetcher one at a time, and what they bring. Every
// call is on the thread that runs Fetch, one at a time. `index` in the
// receiver's calls counts the requests NextRequest gave, from 0.
class HttpRequestSource : public HttpReceiver {
public:
    // The next request to start; asked whenever a slot is free: when Fetch
    // begins and after every OnBody and OnDone (each may make room for more).
    // Nothing: none for now; Fetch returns once every request under way has
    // ended and this still gives nothing.
    virtual std::optional<HttpRequest> NextRequest() = 0;
};

class HttpFetcher {
public:
    virtual ~HttpFetcher() = default;

    // Fetches what `source` gives, at most maxInFlight at a time, and returns
    // once none is under way and the source gives no more (OnDone ran for
    // every request it gave). After Cancel it asks for no more. One Fetch at
    // a time per fetcher.
    virtual void Fetch(HttpRequestSource& source) = 0;
    // The same for a list: `index` is a request's position in it, and after
    // Cancel the requests not begun end Cancelled too (here, outside the
    // fetcher's Stats).
    void Fetch(std::span<const HttpRequest> requests, HttpReceiver& receiver);
    // From any thread: transfers under way end at once with Cancelled, as do
    // any of a later Fetch. A fetcher stays cancelled.
    virtual void Cancel() = 0;
    // From the thread that runs Fetch, or after it returned.
    virtual FetchStats Stats() const = 0;
};

// The system's fetcher (libcurl on Linux, WinHTTP on Windows). Null when the HTTP library cannot
// be set up.
std::unique_ptr<HttpFetcher> MakeHttpFetcher(HttpFetcherSettings settings);

}  // namespace zarn::http
