// Content for the benchmarks' generated game folders: text-like (compresses
// well, unpacks slower per byte), random (does not compress) or a mix of both
// in blocks of 64 KiB, from a fixed seed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zarn::bench {

// One generator drives all output: the constructor draws a vocabulary from it, and Write and Next
// go on drawing from the same stream. What a file holds thus depends on the calls before it, so
// changing their order, sizes or kinds changes later files too. The generator programs cast a
// counter modulo 3 to Content, so its values must stay 0 to 2.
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

    void Write(const std::filesystem::path& path, std::uint64_t size, Content content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string block;
        for (std::uint64_t done = 0; done < size;) {
            block.clear();
            // Only Mixed draws a number here; a draw for the other kinds would shift all content
            // after it.
            const bool random = content == Content::Random || (content == Content::Mixed && m_random() % 2 == 0);
            if (random)
                AppendRandom(block, 64 * 1024);
            else
                AppendText(block, 64 * 1024);
            // Blocks are built whole and only the last is cut: 100 KiB of random content takes
            // 65536 bytes, then 36864.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
            out.write(block.data(), static_cast<std::streamsize>(take));
            done += take;
        }
    }

    // Gives 0 to below - 1 and advances the shared stream; `below` must not be zero.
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
        // The size is checked between lines, so a block ends with a whole line and may exceed
        // `size`.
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

}  // namespace zarn::bench
