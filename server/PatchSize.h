// What a launcher downloads for a release over HTTP, for the publisher to see
// before players do: a launcher fetches the index and then every chunk it
// does not have yet, once however often the release uses it, each run of such
// chunks that lie one after another in a pack with as few requests of at most
// kMaxRangeBytes as it takes (release/PackRanges.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "release/ReleaseIndex.h"
#include "release/ReleasePointer.h"

namespace zarn::server {

struct DownloadSize {
    std::size_t chunks = 0;
    std::size_t requests = 0;      // for the chunks; the pointer and index come on top
    std::uint64_t chunkBytes = 0;  // the chunks' stored (compressed) sizes
    std::uint64_t indexBytes = 0;
    std::uint64_t Total() const { return chunkBytes + indexBytes; }
    bool operator==(const DownloadSize&) const = default;
};

// A fresh install: every distinct chunk of `index`, plus the index itself.
DownloadSize FreshInstallSize(const ReleaseIndex& index, std::uint64_t indexBytes);
// A launcher that has `previous`: the distinct chunks of `next` that `previous`
// lacks, plus the index of `next`.
DownloadSize PatchSize(const ReleaseIndex& previous, const ReleaseIndex& next, std::uint64_t indexBytes);

struct PreviousRelease {
    ReleasePointer pointer;
    ReleaseIndex index;
};

// The release a web root's pointer names now, its index read and checked
// against the pointer's size and digest. Nothing, with `why` set, when the
// pointer or its index cannot be read or do not agree; nothing with `why`
// empty when the web root holds no release at all.
std::optional<PreviousRelease> ReadCurrentRelease(const std::string& webRoot, std::string& why);

// "412.0 KiB", "201.3 MiB", "37 bytes": one decimal from a KiB on.
std::string ByteSizeText(std::uint64_t bytes);

}  // namespace zarn::server
