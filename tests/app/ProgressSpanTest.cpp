// What a window's progress bar shows for the current file's chunks: the rule
// the Qt and the Win32 window share.
#include "app/ProgressSpan.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zarn {
namespace {

TEST(ProgressSpanTest, ProgressShowsWholeChunksAndStopsAtTheEnd) {
    const struct {
        std::uint32_t packedSize;
        std::int32_t chunks;
        ProgressSpan want;
    } cases[] = {
        {30000, 0, {30000, 0}},
        {30000, 1, {30000, 12288}},
        {30000, 3, {30000, 30000}},  // the last chunk only partly used: full
        {24576, 2, {24576, 24576}},  // a whole multiple of the chunk: full
        {0, 0, {1, 1}},              // an empty file has nothing to come
        {100, -1, {100, 0}},
        {0xFFFFFFFFu, 0, {0x7FFFFFFF, 0}},  // beyond an int: halved with its position
        {0xFFFFFFFFu, 349526, {0x7FFFFFFF, 0x7FFFFFFF}},
    };
    for (const auto& c : cases) {
        const ProgressSpan span = ProgressFor(c.packedSize, c.chunks);
        EXPECT_EQ(span.maximum, c.want.maximum) << c.packedSize << " / " << c.chunks;
        EXPECT_EQ(span.value, c.want.value) << c.packedSize << " / " << c.chunks;
    }
}

}  // namespace
}  // namespace zarn
