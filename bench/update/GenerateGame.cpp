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
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Content { Text, Random, Mixed };

class ContentWriter {
public:
    explicit ContentWriter(std::uint64_t seed) : m_random(seed) {
        static const char* const kSyllables[] = {"ka", "ro", "zar", "un", "te", "mi", "dor", "el",
                                                 "va", "sh", "kol", "in", "ra", "to", "gu",  "ne"};
        for (int i = 0; i < 400; ++i) {
            std::string word;
            const int parts = 1 + static_cast<int>(m_random() % 4);
            for (int p = 0; p < parts; ++p) word += kSyllables[m_random() % 16];
            m_words.push_back(word);
        }
    }

    void Write(const fs::path& path, std::uint64_t size, Content content) {
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string block;
        for (std::uint64_t done = 0; done < size;) {
            block.clear();
            const bool random = content == Content::Random || (content == Content::Mixed && m_random() % 2 == 0);
            if (random)
                AppendRandom(block, 64 * 1024);
            else
                AppendText(block, 64 * 1024);
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
            out.write(block.data(), static_cast<std::streamsize>(take));
            done += take;
        }
    }

    std::uint64_t Next(std::uint64_t below) { return m_random() % below; }

private:
    void AppendRandom(std::string& block, std::size_t size) {
        while (block.size() < size) {
            const std::uint64_t value = m_random();
            block.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }

    // Lines like a game's data tables: names, numbers and fixed keys.
    void AppendText(std::string& block, std::size_t size) {
        while (block.size() < size) {
            block += "item_" + std::to_string(m_random() % 100000) + " = { name: \"";
            block += m_words[m_random() % m_words.size()] + " " + m_words[m_random() % m_words.size()];
            block += "\", weight: " + std::to_string(m_random() % 500) + "." + std::to_string(m_random() % 10);
            block += ", price: " + std::to_string(m_random() % 10000) + ", tags: [" +
                     m_words[m_random() % m_words.size()] + "] }\n";
        }
    }

    std::mt19937_64 m_random;
    std::vector<std::string> m_words;
};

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
