// The first steps of an update from an HTTP release: the pointer to the
// current release and, when the launcher has the publisher's keys, its
// signature; then the index the pointer names. Each is fetched bounded and
// checked: the signature against the keys, the index against the size and
// SHA-256 the pointer gives it, both against their formats. The release's
// number and expiry are the run's to judge (with the signed manifest's rules).
#pragma once

#include <optional>
#include <string>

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

// `keptIndex`: the text of the index this install kept from the release that
// landed last (null: none). When the pointer names it, it is the index and
// nothing more is fetched (a start with nothing to update costs the pointer
// alone); without one, the copy of the current index beside the pointer is
// fetched with it (a first install saves the round trip to the index).
ReleaseListResult FetchReleaseList(http::HttpFetcher& fetcher, const PublisherKeys& keys,
                                   const std::string* keptIndex = nullptr);

}  // namespace zarn
