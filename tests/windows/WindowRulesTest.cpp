// The Windows window's own rules: which bitmap the Cancel button shows for a
// button state, and what the progress bar shows for a file's chunks.
#include <gtest/gtest.h>

#include <cstdint>

#include "app/ProgressSpan.h"
#include "app/win32/CZarnLauncherDlg.h"
#include "app/win32/MyButton.h"
#include "app/win32/ResourceIds.h"

namespace zarn::win32 {
namespace {

TEST(WindowRulesTest, ButtonBitmapFollowsTheExactState) {
    const struct {
        UINT state;
        int bitmap;
    } cases[] = {
        {0, IDB_BUTTON_NORMAL},
        {BST_HOT, IDB_BUTTON_HOT},
        {BST_HOT | BST_FOCUS, IDB_BUTTON_NORMAL},  // hot and focused: normal
        {BST_FOCUS, IDB_BUTTON_NORMAL},
        {BST_PUSHED, IDB_BUTTON_PRESSED},
        {BST_PUSHED | BST_HOT, IDB_BUTTON_PRESSED},
        {BST_PUSHED | BST_HOT | BST_FOCUS, IDB_BUTTON_PRESSED},
        {BST_CHECKED | BST_HOT, IDB_BUTTON_NORMAL},
    };
    for (const auto& c : cases) EXPECT_EQ(ButtonBitmapFor(c.state), c.bitmap) << "state 0x" << std::hex << c.state;
}

TEST(WindowRulesTest, ProgressShowsWholeChunksAndStopsAtTheEnd) {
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
}  // namespace zarn::win32
