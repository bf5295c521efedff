/*
 * Reads and writes the four lines of the pointer. Parsing is a fixed sequence: TakeLine cuts one
 * line at a time off the front of the text, so its calls must follow the order header, release,
 * expires, index, and whatever remains after them is an error. Each step has its own PointerError,
 * and the first failure ends the parse without a pointer. The writer tests its fields before it
 * builds any text.
 */
#include "release/ReleasePointer.h"

#include "files/DecimalText.h"
#include "files/Manifest.h"
#include "release/ReleaseIndex.h"

namespace zarn {
namespace {

constexpr std::string_view kHeader = "zarn-release 1";
constexpr std::string_view kReleasePrefix = "release ";
constexpr std::string_view kExpiresPrefix = "expires ";
constexpr std::string_view kIndexPrefix = "index ";

// The next line, which must start with `prefix`: its rest; nothing when there
// is no such line or it has no line feed.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view prefix) {
    const std::size_t end = text.find('\n');
    // No prefix contains a line feed, so once the text starts with `prefix` the line feed lies
    // behind it and `end - prefix.size()` cannot wrap below zero.
    if (end == std::string_view::npos || !text.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = text.substr(prefix.size(), end - prefix.size());
    text.remove_prefix(end + 1);
    return rest;
}

bool ValidIndexSize(std::uint64_t size) { return size >= 1 && size <= kMaxIndexSize; }

PointerParse Fail(PointerError error) { return {std::nullopt, error}; }

}  // namespace

PointerParse ParseReleasePointer(std::string_view text) {
    if (text.size() > kMaxPointerSize) return Fail(PointerError::TooLarge);
    // The prefix is the whole line here, so its rest must be empty: "zarn-release 12" leaves "2"
    // and is refused, as is a missing line.
    if (TakeLine(text, kHeader) != std::string_view()) return Fail(PointerError::BadHeader);

    ReleasePointer pointer;
    const auto releaseLine = TakeLine(text, kReleasePrefix);
    const auto release = releaseLine ? ParseDecimal<std::uint64_t>(*releaseLine) : std::nullopt;
    if (!release || *release == 0) return Fail(PointerError::BadRelease);
    pointer.release = *release;

    const auto expiresLine = TakeLine(text, kExpiresPrefix);
    const auto expires = expiresLine ? ParseUtcTime(*expiresLine) : std::nullopt;
    if (!expires) return Fail(PointerError::BadExpiry);
    pointer.expires = *expires;

    // index <digest> <size>
    const auto indexLine = TakeLine(text, kIndexPrefix);
    // 66 is 64 digits, the space and at least one digit of the size; the test also guards the
    // access at 64.
    if (!indexLine || indexLine->size() < 66 || (*indexLine)[64] != ' ') return Fail(PointerError::BadIndex);
    const auto digest = ParseSha256Hex(indexLine->substr(0, 64));
    const auto size = ParseDecimal<std::uint64_t>(indexLine->substr(65));
    if (!digest || !size || !ValidIndexSize(*size)) return Fail(PointerError::BadIndex);
    pointer.index = *digest;
    pointer.indexSize = *size;

    if (!text.empty()) return Fail(PointerError::TrailingData);
    return {pointer, PointerError::None};
}

std::optional<std::string> WriteReleasePointer(const ReleasePointer& pointer) {
    const auto expires = FormatUtcTime(pointer.expires);
    if (!expires || pointer.release == 0 || !ValidIndexSize(pointer.indexSize)) return std::nullopt;
    std::string text;
    text.append(kHeader).append("\n");
    text.append(kReleasePrefix).append(std::to_string(pointer.release)).append("\n");
    text.append(kExpiresPrefix).append(*expires).append("\n");
    text.append(kIndexPrefix).append(Sha256Hex(pointer.index)).append(" ");
    text.append(std::to_string(pointer.indexSize)).append("\n");
    return text;
}

}  // namespace zarn
