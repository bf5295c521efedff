// zarn-bench-patch-game DIR [SMALL_FILES]: writes the game folder of the HTTP
// patch benchmark (scripts/bench-http-patch) below DIR/Game: one 100 MiB file
// (data/world.pak, text and noise in blocks, as a game's large archive) and
// SMALL_FILES (default 2000) small ones of 512 bytes to 32 KiB, plus a
// KoltGame.exe that ends at once. The benchmark then changes it step by step.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/update/ContentWriter.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: zarn-bench-patch-game DIR [SMALL_FILES]\n", stderr);
        return 2;
    }
    const std::filesystem::path game = std::filesystem::path(argv[1]) / "Game";
    const int smallFiles = argc == 3 ? std::stoi(argv[2]) : 2000;
    zarn::bench::ContentWriter writer(8191);
    std::uint64_t written = 0;
    writer.Write(game / "data" / "world.pak", std::uint64_t{100} << 20, zarn::bench::Content::Mixed);
    written += std::uint64_t{100} << 20;
    for (int i = 0; i < smallFiles; ++i) {
        const std::uint64_t size = 512 + writer.Next(32 << 10);
        writer.Write(game / "res" / std::to_string(i % 32) / ("r" + std::to_string(i) + ".res"), size,
                     static_cast<zarn::bench::Content>(i % 3));
        written += size;
    }
    std::ofstream(game / "KoltGame.exe") << "#!/bin/sh\nexit 0\n";
    std::printf("generated %d files, %.1f MiB in %s\n", smallFiles + 2, static_cast<double>(written) / 1048576.0,
                game.c_str());
    return 0;
}
