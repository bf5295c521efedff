// The state file's bytes: what round-trips, and every damaged, foreign or
// newer form that must be refused whole.
#include "files/InventoryState.h"

#include "files/Crc32.h"

#include <gtest/gtest.h>

#include <functional>

namespace zarn {
namespace {

// Values chosen to show narrowing or lost signs: a negative number, 64 set bits, numbers beyond 32
// bits, and a path of 99 units, the longest a record holds. Three entries also give the count a
// known value for the damage cases below.
InventoryState Sample() {
    InventoryState state;
    state.scanStartNs = 1'700'000'000'123'456'789;
    state.entries.push_back({u"Game\\a.dat", 294, {3, 1'700'000'000'000'000'001, 1'700'000'000'000'000'002, 77, 2049}});
    state.entries.push_back({u"Game\\data\\\u0436.bin", 0xffffffffu, {5'000'000'000ull, -5, 0, ~0ull, 1}});
    state.entries.push_back({std::u16string(99, u'x'), 0, {}});
    return state;
}

// Replaces the trailing checksum with the right one for the bytes before it,
// so that a case reaches the check it is about.
void Reseal(std::vector<std::uint8_t>& bytes) {
    // Needs at least four bytes, as the old checksum is cut off first. The new one is appended low
    // byte first.
    bytes.resize(bytes.size() - 4);
    const std::uint32_t crc = Crc32(0, bytes.data(), bytes.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

// The default state, with no entries, must survive as well as the full sample.
TEST(InventoryStateTest, RoundTrips) {
    for (const InventoryState& state : {InventoryState{}, Sample()}) {
        const auto parsed = ParseInventoryState(EncodeInventoryState(state));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, state);
    }
}

TEST(InventoryStateTest, RefusesEveryDamagedOrForeignForm) {
    // Byte offsets into the encoded form. An entry starts with its path length in two bytes, and
    // the path's units follow, so kFirstEntryAt + 2 is the low byte of the first unit.
    constexpr std::size_t kVersionAt = 8, kCountAt = 20, kFirstEntryAt = 24;
    // One damage to a line.
    // clang-format off
    const struct {
        const char* name;
        // Edits a valid encoding in place. Rows that call Reseal must be refused for their
        // content; without it the checksum would refuse them first and the intended check would go
        // untested. The flipped bit is left unsealed because it only turns one path unit into
        // another, which the checksum is there to notice.
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"truncated by one byte", [](auto& b) { b.pop_back(); }},
        {"truncated to half, resealed", [](auto& b) { b.resize(b.size() / 2); Reseal(b); }},
        {"one bit flipped in an entry", [](auto& b) { b[kFirstEntryAt + 5] ^= 0x10; }},
        {"checksum wrong", [](auto& b) { b.back() ^= 1; }},
        {"foreign magic", [](auto& b) { b[0] = 'X'; Reseal(b); }},
        {"future version", [](auto& b) { b[kVersionAt] = kInventoryStateVersion + 1; Reseal(b); }},
        {"version 0", [](auto& b) { b[kVersionAt] = 0; Reseal(b); }},
        {"count beyond the data", [](auto& b) { b[kCountAt] += 1; Reseal(b); }},
        {"count short of the data", [](auto& b) { b[kCountAt] -= 1; Reseal(b); }},
        {"trailing bytes", [](auto& b) { b.insert(b.end() - 4, 0); Reseal(b); }},
        {"empty path", [](auto& b) { b[kFirstEntryAt] = 0; Reseal(b); }},
        {"path longer than a record holds", [](auto& b) { b[kFirstEntryAt] = 100; Reseal(b); }},
        {"zero unit in a path", [](auto& b) { b[kFirstEntryAt + 2] = 0; Reseal(b); }},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Encoded afresh for each row, so one row's damage never carries into the next.
        std::vector<std::uint8_t> bytes = EncodeInventoryState(Sample());
        row.damage(bytes);
        EXPECT_FALSE(ParseInventoryState(bytes).has_value());
    }
}

}  // namespace
}  // namespace zarn
