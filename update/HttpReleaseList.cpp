#include "update/HttpReleaseList.h"

#include <span>
#include <string>
#include <vector>

#include "files/Sha256.h"
#include "release/ChunkCodec.h"
#include "release/ReleaseLayout.h"
#include "update/BoundedBodies.h"
#include "update/MinisignSignature.h"

namespace zarn {
namespace {

ReleaseListResult Refused(TextId text) { return {.refusal = text}; }
ReleaseListResult Failed(HttpOutcome outcome) { return {.transfer = outcome}; }

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The index's text from its stored form, which must unpack to exactly `size` bytes.
std::optional<std::string> Unpacked(const std::string& stored, std::uint64_t size) {
    if (stored.empty() || size > kMaxIndexSize) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> plain = DecodeChunk(Bytes(stored), static_cast<std::uint32_t>(size));
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

bool SignedByPublisher(const std::string& pointer, const std::string& signature, const PublisherKeys& keys) {
    const MinisignParse parsed = ParseMinisignSignature(signature);
    return parsed.signature && VerifyMinisign(*parsed.signature, keys.keys, Bytes(pointer)) == MinisignVerdict::Verified;
}

// The pointer and its signature, checked; beside them, when `withCopy`, the
// copy of the current index (unchecked: `currentIndex` is empty when it did
// not come whole).
ReleaseListResult FetchPointer(http::HttpFetcher& fetcher, const PublisherKeys& keys, bool withCopy,
                               std::string& pointerText, std::string& currentIndex) {
    std::vector<http::HttpRequest> requests{{kPointerPath}};
    std::vector<std::uint64_t> limits{kMaxPointerSize};
    const std::size_t signature = 1;
    if (keys.required) {
        requests.push_back({kPointerSignaturePath});
        limits.push_back(kMaxSignatureFileSize);
    }
    const std::size_t copy = requests.size();
    if (withCopy) {
        requests.push_back({kCurrentIndexPath});
        limits.push_back(kMaxStoredIndexSize);
    }
    BoundedBodies pointerBodies(limits);
    fetcher.Fetch(requests, pointerBodies);
    // A copy cut short, or none: the named index serves.
    currentIndex.clear();
    if (withCopy && ClassifyFetch(pointerBodies.Result(copy)) == HttpOutcome::Ok) currentIndex = pointerBodies.TakeBody(copy);
    const HttpOutcome pointerOutcome = ClassifyFetch(pointerBodies.Result(0));
    if (pointerOutcome == HttpOutcome::Missing || pointerOutcome == HttpOutcome::Refused)
        return Refused(kTextInternalError1);
    if (pointerOutcome != HttpOutcome::Ok) return Failed(pointerOutcome);
    if (keys.required) {
        const HttpOutcome signatureOutcome = ClassifyFetch(pointerBodies.Result(signature));
        if (signatureOutcome == HttpOutcome::Missing || signatureOutcome == HttpOutcome::Refused)
            return Refused(kTextNotSigned);
        if (signatureOutcome != HttpOutcome::Ok) return Failed(signatureOutcome);
        if (!SignedByPublisher(pointerBodies.Body(0), pointerBodies.Body(signature), keys))
            return Refused(kTextNotSigned);
    }
    pointerText = pointerBodies.Body(0);
    return {};
}

}  // namespace

ReleaseListResult FetchReleaseList(http::HttpFetcher& fetcher, const PublisherKeys& keys,
                                   const std::string* keptIndex) {
    // The publisher puts a new pointer and its signature in place one after
    // the other: a launcher that came in between sees a pair that does not
    // match. Asked again once, it sees the new pair.
    std::string pointerText;
    std::string currentIndex;
    const bool withCopy = keptIndex == nullptr;
    ReleaseListResult signedPointer = FetchPointer(fetcher, keys, withCopy, pointerText, currentIndex);
    if (signedPointer.refusal == kTextNotSigned)
        signedPointer = FetchPointer(fetcher, keys, withCopy, pointerText, currentIndex);
    if (signedPointer.refusal || signedPointer.transfer != HttpOutcome::Ok) return signedPointer;

    FetchedRelease release{.signedByPublisher = keys.required};
    PointerParse pointer = ParseReleasePointer(pointerText);
    if (!pointer.pointer) return Refused(kTextInternalError1);
    release.pointer = *pointer.pointer;

    // The index: exactly the bytes the pointer names, from the index kept at
    // the last landing or the copy beside the pointer when it is those, else as named. A signed pointer naming an index
    // that is not there as named: the server's files are not the publisher's.
    const auto isNamedIndex = [&](const std::string& text) {
        return text.size() == release.pointer.indexSize && Sha256Of(Bytes(text)) == release.pointer.index;
    };
    const TextId badIndex = release.signedByPublisher ? kTextUpdateMismatch : kTextInternalError1;
    std::string text;
    if (keptIndex && isNamedIndex(*keptIndex)) {
        // The index kept from the last landing is the one named: nothing to fetch.
        text = *keptIndex;
    } else if (std::optional<std::string> copy = Unpacked(currentIndex, release.pointer.indexSize);
               copy && isNamedIndex(*copy)) {
        text = std::move(*copy);
    } else {
        const std::vector<http::HttpRequest> indexRequest{{StoredIndexPath(release.pointer.index)}};
        BoundedBodies indexBody({kMaxStoredIndexSize});
        fetcher.Fetch(indexRequest, indexBody);
        const HttpOutcome indexOutcome = ClassifyFetch(indexBody.Result(0));
        if (indexOutcome == HttpOutcome::Missing || indexOutcome == HttpOutcome::Refused) return Refused(badIndex);
        if (indexOutcome != HttpOutcome::Ok) return Failed(indexOutcome);
        std::optional<std::string> named = Unpacked(indexBody.Body(0), release.pointer.indexSize);
        if (!named || !isNamedIndex(*named)) return Refused(badIndex);
        text = std::move(*named);
    }
    IndexParse index = ParseReleaseIndex(text);
    if (!index.index) return Refused(badIndex);
    release.index = std::move(*index.index);
    return {.release = std::move(release)};
}

}  // namespace zarn
