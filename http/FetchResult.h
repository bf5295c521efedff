// How one HTTP request ended: the server's status, or the reason no whole
// answer arrived. Values, never exceptions: the caller decides what to retry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::http {

enum class FetchError : std::uint8_t {
    None,               // an answer came whole; `status` says which
    BadUrl,             // the request cannot be made: a URL malformed or not http(s), an empty byte range
    ConnectFailed,      // no connection: name not resolved, refused, unreachable
    TimedOut,           // no connection in time, or no bytes for the stall time
    ConnectionDropped,  // the connection broke before the answer was whole
    BodyTruncated,      // the body ended before the length the server announced
    TlsFailed,          // the TLS handshake or the server's certificate failed
    ProtocolError,      // the server's answer is not valid HTTP, or too many redirects
    StoppedByReceiver,  // the receiver refused the body's bytes
    Cancelled,          // Cancel ran before the request ended
    Other,              // any other transport failure; `detail` says more
};

struct FetchResult {
    FetchError error = FetchError::None;
    // The HTTP status of the final answer (after redirects); 0 without one.
    int status = 0;
    // Body bytes handed to the receiver (only a 2xx answer's body is handed on).
    std::uint64_t bodyBytes = 0;
    // The transport's own words on a failure, for logs.
    std::string detail;

    // A whole 2xx answer: the receiver has the complete body.
    bool Succeeded() const { return error == FetchError::None && status >= 200 && status < 300; }
};

// A short lower-case name ("connect_failed"), for logs and benchmarks.
std::string_view FetchErrorName(FetchError error);

}  // namespace zarn::http
