// The Windows window's own rules: which bitmap the Cancel button shows for a
// button state. What its progress bar shows is the rule both windows share
// (ProgressSpanTest).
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

}  // namespace
}  // namespace zarn::win32
