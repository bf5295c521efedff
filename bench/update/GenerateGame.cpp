// zarn-bench-game DIR [MIB]: writes a game folder of about MIB MiB (default 200)
// below DIR/Game for the update benchmark: a few large files, a middle band and
// many small ones, each text-like (compresses well, unpacks slower per byte),
// random (does not compress) or a mix of both in blocks; plus a KoltGame.exe
// that ends at once, so that the launcher's run ends with a started game.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/update/ContentWriter.h"

namespace {

namespace fs = std::filesystem;
using zarn::bench::Content;
using zarn::bench::ContentWriter;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: zarn-bench-game DIR [MIB]\n", stderr);
        return 2;
    }
    const fs::path game = fs::path(argv[1]) / "Game";
    const std::uint64_t total = (argc == 3 ? std::stoull(argv[2]) : 200) << 20;
    ContentWriter writer(4527);
    std::uint64_t written = 0;
    int files = 0;
    auto add = [&](const fs::path& relative, std::uint64_t size, Content content) {
        writer.Write(game / relative, size, content);
        written += size;
        ++files;
    };

    // A few large files: 60 % of the total.
    const Content largeKinds[] = {Content::Mixed, Content::Random, Content::Text, Content::Mixed};
    const unsigned largeShares[] = {30, 15, 10, 5};
    for (int i = 0; i < 4; ++i)
        add("data/archives/pack" + std::to_string(i) + ".pak", total * largeShares[i] / 100, largeKinds[i]);
    // The middle band, 256 KiB to 4 MiB each: 25 %.
    for (std::uint64_t band = 0; band < total / 4;) {
        const std::uint64_t size = (256 << 10) + writer.Next(15 << 18);
        add("data/levels/" + std::to_string(files % 8) + "/level" + std::to_string(files) + ".dat", size,
            static_cast<Content>(files % 3));
        band += size;
    }
    // Many small files, 512 bytes to 32 KiB: the rest.
    while (written < total) {
        const std::uint64_t size = std::min<std::uint64_t>(512 + writer.Next(32 << 10), total - written);
        add("res/" + std::to_string(files % 32) + "/r" + std::to_string(files) + ".res", size,
            static_cast<Content>(files % 3));
    }
    std::ofstream(game / "KoltGame.exe") << "#!/bin/sh\nexit 0\n";
    ++files;
    std::printf("generated %d files, %.1f MiB in %s\n", files, static_cast<double>(written) / 1048576.0, game.c_str());
    return 0;
}
