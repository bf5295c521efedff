/*
 * Pins the table of message lengths to numbers written out by hand, so that a changed entry or a
 * shifted range fails here. ExpectedLength answers with an optional: empty for an invalid id,
 * while 0 is a real length. IsUncheckedId is probed with ids on both sides of its answers.
 */
#include "net/MessageLengths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace zarn {
namespace {

TEST(MessageLengths, ValidIdsAreExactlyTheListedRanges) {
    int valid = 0;
    for (std::uint32_t id = 0; id <= MaxMessageId; ++id) {
        const bool listed = id <= 502 || (id >= 507 && id <= 511) || (id >= 513 && id <= 542) ||
                            (id >= 64000 && id <= 64011) || id >= 65000;
        EXPECT_EQ(ExpectedLength(id).has_value(), listed) << "id " << id;
        valid += listed;
    }
    // Counting the listed ids also pins MaxMessageId: 503 + 5 + 30 + 12 = 550, so the last range
    // must hold 8 ids and end at 65007.
    EXPECT_EQ(valid, 558);
}

TEST(MessageLengths, EveryLengthFitsTheFrameBuffersAndTheLargestIsId35) {
    std::uint16_t largest = 0;
    for (std::uint16_t length : MessageLengths) {
        // NoMessage is a marker and not a length, so it must stay out of the maximum.
        if (length != NoMessage) largest = std::max(largest, length);
    }
    EXPECT_EQ(largest, 15620);
    EXPECT_LT(largest + 4, 16384);
    EXPECT_EQ(ExpectedLength(35), 15620);
}

TEST(MessageLengths, SampleOfEntries) {
    struct Case {
        std::uint32_t id;
        std::uint16_t length;
    };
    // Ids the launcher exchanges, odd lengths, and entries spread over the table.
    const Case cases[] = {
        {0, 0},     {3, 9},       {4, 76},    {6, 35},        {13, 4696},    {35, 15620},  {58, 208},  {99, 4},
        {143, 744}, {201, 5560},  {268, 1},   {287, 33},      {292, 4828},   {338, 15},    {378, 1},   {425, 1},
        {475, 404}, {488, 1},     {502, 30},  {507, 0},       {508, 16},     {511, 20},    {513, 0},   {518, 1},
        {532, 100}, {542, 8},     {64000, 4}, {64001, 64},    {64003, 4648}, {64011, 0},   {65000, 0}, {65001, 208},
        {65002, 0}, {65003, 200}, {65004, 4}, {65005, 12288}, {65006, 0},    {65007, 200},
    };
    // An empty optional is unequal to every number, so an id that went missing fails even where 0
    // is expected.
    for (const Case& c : cases) EXPECT_EQ(ExpectedLength(c.id), c.length) << "id " << c.id;
}

TEST(MessageLengths, InvalidIds) {
    // The ids sit at the edges of the gaps. The last two exceed 16 bits: cut down to 16, 65536
    // would pass as the valid id 0.
    for (std::uint32_t id :
         {503u, 504u, 505u, 506u, 512u, 543u, 63999u, 64012u, 64999u, 65008u, 65535u, 65536u, 0xffffffffu}) {
        EXPECT_FALSE(ExpectedLength(id).has_value()) << "id " << id;
    }
}

TEST(MessageLengths, UncheckedIds) {
    for (std::uint32_t id :
         {3u, 4u, 5u, 6u, 9u, 115u, 117u, 120u, 64000u, 64005u, 64011u, 65001u, 65003u, 65004u, 65005u}) {
        EXPECT_TRUE(IsUncheckedId(id)) << "id " << id;
    }
    for (std::uint32_t id : {0u, 1u, 2u, 7u, 8u, 10u, 116u, 63999u, 64012u, 65000u, 65002u, 65006u, 65007u}) {
        EXPECT_FALSE(IsUncheckedId(id)) << "id " << id;
    }
}

}  // namespace
}  // namespace zarn
