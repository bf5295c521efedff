// The first steps of an update from an HTTP release: the pointer to the
// current release and, when the launcher has the publisher's keys, its
// signature; then the index the pointer names. Each is fetched bounded and
// checked: the signature against the keys, the index against the size and
// SHA-256 the pointer gives it, both against their formats. The release's
// number and expiry are the run's to judge (with the signed manifest's rules).
#pragma once

#include <optional>

#include "http/HttpFetcher.h"
#include "release/ReleaseIndex.h"
#include "release/ReleasePointer.h"
#include "update/HttpOutcome.h"
#include "update/PublisherKeys.h"
#include "update/TextId.h"

namespace zarn {

struct FetchedRelease {
    ReleasePointer pointer{};
    ReleaseIndex index{};
    bool signedByPublisher = false;  // its pointer's signature was checked
};

struct ReleaseListResult {
    std::optional<FetchedRelease> release{};  // set when all is fetched and checked
    // Otherwise either a transfer that failed (not Ok), or whole answers that
    // are not a release this launcher takes (`refusal`, the error's text).
    HttpOutcome transfer = HttpOutcome::Ok;
    std::optional<TextId> refusal{};
};

ReleaseListResult FetchReleaseList(http::HttpFetcher& fetcher, const PublisherKeys& keys);

}  // namespace zarn
