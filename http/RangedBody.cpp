/*
 * Begin turns the answer into two counters, bytes to drop and bytes still to hand on, and each
 * Take uses them up in that order as pieces arrive. Begin comes before an answer's first Take: it
 * clears what the previous answer left.
 */
#include "http/RangedBody.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "http/ContentRange.h"

namespace zarn::http {

bool RangedBody::Begin(const std::optional<ByteRange>& range, int status,
                       std::optional<std::string_view> contentRange) {
    m_skip = 0;
    m_left.reset();
    // An error page, or a body nobody asked a range of, goes on (or is dropped) whole.
    if (!range || status < 200 || status >= 300) return true;
    m_left = range->length;
    if (status != 206) {
        // The whole file: its bytes before the range are not handed on.
        m_skip = range->first;
        return true;
    }
    const std::optional<ContentRange> answered = contentRange ? ParseContentRange(*contentRange) : std::nullopt;
    return answered && answered->first == range->first;
}

std::span<const std::uint8_t> RangedBody::Take(std::span<const std::uint8_t> piece) {
    // Range first 100, length 50, out of a whole file in 64-byte pieces: the first piece is all
    // dropped (36 left to skip), the second loses 36 bytes and hands on 28, leaving 22 for the
    // third.
    const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(m_skip, piece.size()));
    m_skip -= dropped;
    piece = piece.subspan(dropped);
    if (!m_left) return piece;
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(*m_left, piece.size()));
    *m_left -= taken;
    return piece.first(taken);
}

std::uint64_t RangedBody::BytesWanted() const {
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    if (!m_left) return kAll;
    // Tested by subtraction because the sum itself could wrap to a small number, and a reader
    // sizing its reads by it would ask for too little.
    return m_skip > kAll - *m_left ? kAll : m_skip + *m_left;
}

FetchResult UnsendableRange() {
    return {.error = FetchError::BadUrl, .detail = "an empty byte range, or one past the largest offset"};
}

FetchResult OtherRange(std::string_view rangeSpec, int status, std::optional<std::string_view> contentRange) {
    std::string detail = "the server answered another range than bytes=";
    detail += rangeSpec;
    detail += ", Content-Range ";
    detail += contentRange.value_or("missing");
    return {.error = FetchError::ProtocolError, .status = status, .detail = std::move(detail)};
}

}  // namespace zarn::http
