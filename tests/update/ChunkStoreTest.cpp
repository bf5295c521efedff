// The store of fetched chunks beside Game: what it keeps reads back checked,
// a record a crash cut short is cut off (and the log goes on after it), a
// damaged record is never handed on, and a store of another release is empty.
// What it keeps for a release can be listed without changing it (the room an
// update needs is checked before the store is opened).
#include "update/ChunkStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/Sha256.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

struct Chunk {
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> stored;
    IndexedChunk indexed;
};

// A zstd frame holding `plain` as one raw block (the decoder is all that is
// built for Windows, where this test runs too).
std::vector<std::uint8_t> RawZstdFrame(const std::vector<std::uint8_t>& plain) {
    const auto size = static_cast<std::uint32_t>(plain.size());  // below a block's 128 KiB
    std::vector<std::uint8_t> frame = {0x28, 0xb5, 0x2f, 0xfd, 0xa0};  // magic; one segment, 4-byte content size
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    const std::uint32_t block = 1 | size << 3;  // the last block, raw
    for (int i = 0; i < 3; ++i) frame.push_back(static_cast<std::uint8_t>(block >> (8 * i)));
    frame.insert(frame.end(), plain.begin(), plain.end());
    return frame;
}

Chunk MakeChunk(unsigned seed) {
    const std::string text = test::RandomBytes(20'000, seed) + std::string(20'000, 'z');
    Chunk chunk;
    chunk.plain.assign(text.begin(), text.end());
    chunk.stored = RawZstdFrame(chunk.plain);
    chunk.indexed.sha256 = Sha256Of(chunk.plain).value();
    chunk.indexed.size = static_cast<std::uint32_t>(chunk.plain.size());
    chunk.indexed.stored = static_cast<std::uint32_t>(chunk.stored.size());
    return chunk;
}

class ChunkStoreTest : public ::testing::Test {
protected:
    Sha256Digest Release(std::uint8_t fill) const {
        Sha256Digest digest;
        digest.fill(fill);
        return digest;
    }
    fs::path Log() const { return m_dir.Path() / kChunkStoreFolder / "chunks.log"; }

    test::TempDir m_dir;
    std::string m_root = m_dir.Path().string();
    std::vector<Chunk> m_chunks = {MakeChunk(1), MakeChunk(2), MakeChunk(3)};
};

TEST_F(ChunkStoreTest, KeptChunksReadBackAfterTheStoreIsOpenedAgain) {
    {
        ChunkStore store;
        ASSERT_TRUE(store.Open(m_root, Release(1)));
        for (const Chunk& chunk : m_chunks) store.Save(chunk.indexed, chunk.stored);
        store.Save(m_chunks[0].indexed, m_chunks[0].stored);  // kept once
    }
    ChunkStore store;
    ASSERT_TRUE(store.Open(m_root, Release(1)));
    for (const Chunk& chunk : m_chunks) {
        EXPECT_TRUE(store.Has(chunk.indexed));
        EXPECT_EQ(store.Load(chunk.indexed), chunk.plain);
    }
    std::uint64_t stored = 0;
    for (const Chunk& chunk : m_chunks) stored += chunk.stored.size();
    EXPECT_EQ(store.KeptBytes(), stored);
    const std::map<Sha256Digest, std::uint32_t> kept = ChunkStore::Kept(m_root, Release(1));
    ASSERT_EQ(kept.size(), m_chunks.size());
    for (const Chunk& chunk : m_chunks) EXPECT_EQ(kept.at(chunk.indexed.sha256), chunk.indexed.stored);
    store.Close();

    // Another release's store starts empty.
    EXPECT_TRUE(ChunkStore::Kept(m_root, Release(2)).empty());
    ChunkStore other;
    ASSERT_TRUE(other.Open(m_root, Release(2)));
    EXPECT_FALSE(other.Has(m_chunks[0].indexed));
    EXPECT_EQ(other.KeptBytes(), 0u);

    other.Close();
    ChunkStore::Remove(m_root);
    EXPECT_FALSE(fs::exists(m_dir.Path() / kChunkStoreFolder));
    EXPECT_TRUE(ChunkStore::Kept(m_root, Release(1)).empty());
    EXPECT_FALSE(fs::exists(m_dir.Path() / kChunkStoreFolder));
}

TEST_F(ChunkStoreTest, ARecordCutShortIsCutOffAndTheLogGoesOnAfterIt) {
    {
        ChunkStore store;
        ASSERT_TRUE(store.Open(m_root, Release(1)));
        for (const Chunk& chunk : m_chunks) store.Save(chunk.indexed, chunk.stored);
    }
    // A crash while the third record was written.
    fs::resize_file(Log(), fs::file_size(Log()) - m_chunks[2].stored.size() / 2);
    // Listed, the log stays as it is.
    const std::uintmax_t cut = fs::file_size(Log());
    EXPECT_EQ(ChunkStore::Kept(m_root, Release(1)).size(), 2u);
    EXPECT_EQ(fs::file_size(Log()), cut);
    {
        ChunkStore store;
        ASSERT_TRUE(store.Open(m_root, Release(1)));
        EXPECT_TRUE(store.Has(m_chunks[0].indexed));
        EXPECT_TRUE(store.Has(m_chunks[1].indexed));
        EXPECT_FALSE(store.Has(m_chunks[2].indexed));
        store.Save(m_chunks[2].indexed, m_chunks[2].stored);
    }
    ChunkStore store;
    ASSERT_TRUE(store.Open(m_root, Release(1)));
    for (const Chunk& chunk : m_chunks) EXPECT_EQ(store.Load(chunk.indexed), chunk.plain);
}

TEST_F(ChunkStoreTest, ADamagedRecordIsNeverHandedOn) {
    {
        ChunkStore store;
        ASSERT_TRUE(store.Open(m_root, Release(1)));
        for (const Chunk& chunk : m_chunks) store.Save(chunk.indexed, chunk.stored);
    }
    std::string log = test::ReadWholeFile(Log());
    log[36 + m_chunks[0].stored.size() + 36 + 100] ^= 0x40;  // inside the second record's stored bytes
    m_dir.Write(fs::relative(Log(), m_dir.Path()), log);
    ChunkStore store;
    ASSERT_TRUE(store.Open(m_root, Release(1)));
    EXPECT_EQ(store.Load(m_chunks[0].indexed), m_chunks[0].plain);
    EXPECT_TRUE(store.Has(m_chunks[1].indexed));
    EXPECT_FALSE(store.Load(m_chunks[1].indexed));
    EXPECT_EQ(store.Load(m_chunks[2].indexed), m_chunks[2].plain);
}

}  // namespace
}  // namespace zarn
