#include "update/HttpOutcome.h"

namespace zarn {

HttpOutcome ClassifyFetch(const http::FetchResult& result) {
    using http::FetchError;
    switch (result.error) {
        case FetchError::None: break;
        case FetchError::Cancelled: return HttpOutcome::Cancelled;
        case FetchError::StoppedByReceiver: return HttpOutcome::Refused;
        case FetchError::BadUrl:
        case FetchError::ConnectFailed:
        case FetchError::TlsFailed: return HttpOutcome::Unreachable;
        default: return HttpOutcome::Retry;  // timed out, dropped, truncated, garbled
    }
    if (result.Succeeded()) return HttpOutcome::Ok;
    // Overloaded or failing for now (a CDN's origin, a restart): worth another
    // try. Any other answer is the server's last word on that file.
    const int status = result.status;
    if (status >= 500 || status == 408 || status == 429) return HttpOutcome::Retry;
    return HttpOutcome::Missing;
}

}  // namespace zarn
