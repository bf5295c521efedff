// What a window's progress bar shows for the current file, the same in the Qt
// and the Win32 window.
#pragma once

#include <cstdint>

namespace zarn {

// The range and position for `chunkCount` chunks of a file of `packedSize`
// compressed bytes. The last chunk may carry the count past the size; the
// position stops at the end, so the bar shows full. An empty file has nothing
// left to come: full. Sizes beyond an int are halved together, which keeps the
// proportion.
struct ProgressSpan {
    int maximum;
    int value;
};
ProgressSpan ProgressFor(std::uint32_t packedSize, std::int32_t chunkCount);

}  // namespace zarn
