/*
 * Maps each fetch error to a fixed name; the returned views point at string literals, so they stay
 * valid for the whole run.
 */
#include "http/FetchResult.h"

namespace zarn::http {

std::string_view FetchErrorName(FetchError error) {
    switch (error) {
        case FetchError::None: return "none";
        case FetchError::BadUrl: return "bad_url";
        case FetchError::ConnectFailed: return "connect_failed";
        case FetchError::TimedOut: return "timed_out";
        case FetchError::ConnectionDropped: return "connection_dropped";
        case FetchError::BodyTruncated: return "body_truncated";
        case FetchError::TlsFailed: return "tls_failed";
        case FetchError::ProtocolError: return "protocol_error";
        case FetchError::StoppedByReceiver: return "stopped_by_receiver";
        case FetchError::Cancelled: return "cancelled";
        case FetchError::Other: return "other";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new one lacks its case.
    return "other";
}

}  // namespace zarn::http
