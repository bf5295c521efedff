// A stand-in for the game, built as KoltGame.exe: writes how it was started
// (its arguments and its working folder, UTF-8) to "launch.txt" in its working
// folder, whole or not at all, and ends.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::error_code error;
    const std::u8string folder = std::filesystem::current_path(error).u8string();
    {
        std::ofstream out("launch.tmp", std::ios::binary | std::ios::trunc);
        out << (argc - 1) << '\n';
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
        out << std::string(folder.begin(), folder.end()) << '\n';
        if (!out) return 1;
    }
    std::filesystem::rename("launch.tmp", "launch.txt", error);
    return error ? 1 : 0;
}
