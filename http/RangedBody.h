// Which bytes of an answer's body a request hands on: the whole body, or for
// a ranged request the range's bytes and no more, out of the server's 206
// answer or out of a 200 answer of the whole file (a server that ignores
// ranges: the bytes before the range are dropped). Both fetchers cut the
// pieces they read through it, and end a request whose range goes wrong with
// the same results.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "http/FetchResult.h"
#include "http/HttpFetcher.h"

namespace zarn::http {

class RangedBody {
public:
    // For the final answer of a request for `range` (none: the whole file),
    // with its status and Content-Range header (none: there is none). False
    // for a 206 whose Content-Range is missing, garbled or does not begin at
    // the range's first byte: those bytes are not the ones asked for.
    bool Begin(const std::optional<ByteRange>& range, int status, std::optional<std::string_view> contentRange);
    // The part of the body's next `piece` to hand on (a subspan, maybe empty); counted as handed on.
    std::span<const std::uint8_t> Take(std::span<const std::uint8_t> piece);
    // Every byte of the range has been handed on: the rest of the body is not needed.
    bool Complete() const { return m_left && *m_left == 0; }
    // Body bytes still of use (to drop first, then to hand on); the largest number for a whole body.
    std::uint64_t BytesWanted() const;

private:
    std::uint64_t m_skip = 0;
    std::optional<std::uint64_t> m_left;  // none: the whole body
};

// The end of a request whose range cannot be asked for: RangeSpec gave none (unsent).
FetchResult UnsendableRange();
// The end of a request for "bytes=`rangeSpec`" whose answer `status` Begin
// refused, with its Content-Range header (none: there was none).
FetchResult OtherRange(std::string_view rangeSpec, int status, std::optional<std::string_view> contentRange);

}  // namespace zarn::http
