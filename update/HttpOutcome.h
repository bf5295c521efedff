// What an HTTP request's end means to the update: the one place that decides
// which failures are worth another try.
#pragma once

#include "http/FetchResult.h"

namespace zarn {

enum class HttpOutcome {
    Ok,         // a whole 2xx answer
    Retry,      // the link or the server failed for now: try again after a pause
    Missing,    // the server answered that the file is not there (or refused it)
    Unreachable,  // no server to talk to at this address (no connection, TLS refused)
    Refused,    // the answer's body broke the bounds its index gives it
    Cancelled,  // the run is being stopped
};

HttpOutcome ClassifyFetch(const http::FetchResult& result);

}  // namespace zarn
