// Reading a small file whole, on InputFile alone (the same on every system).
#include "platform/InputFile.h"

namespace zarn::platform {

bool ReadFileUpTo(const std::string& path, std::size_t limit, std::string& content) {
    content.clear();
    InputFile input;
    if (!input.Open(path)) return false;
    char block[64 * 1024];
    for (;;) {
        const std::size_t got = input.Read(block, sizeof block);
        if (content.size() + got > limit) return false;
        content.append(block, got);
        if (got < sizeof block) return true;
    }
}

}  // namespace zarn::platform
