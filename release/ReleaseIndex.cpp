/*
 * Reads the index text into a ReleaseIndex and writes it back, holding both directions to the same
 * checks. The reader takes the header, the pack lines, then each file line with its chunk lines,
 * and stops at the first broken rule. PathRules and PlaceRules remember what came before, so each
 * pass needs a fresh pair and must feed them files and chunks in index order, with the pack list
 * complete beforehand. A publisher whose packs were collected in another order calls
 * NumberPacksByUse before writing.
 */
#include "release/ReleaseIndex.h"

#include <map>
#include <set>

#include "files/DecimalText.h"
#include "files/ServerPath.h"
#include "files/WirePath.h"
#include "release/ContentChunker.h"

namespace zarn {
namespace {

constexpr std::string_view kHeader = "zarn-index 2";
constexpr std::string_view kPackPrefix = "pack ";
constexpr std::string_view kFilePrefix = "file ";
constexpr std::string_view kChunkPrefix = "chunk ";

bool ValidChunk(const IndexedChunk& chunk) {
    return chunk.size >= 1 && chunk.size <= kMaxChunkSize && chunk.stored >= 1 && chunk.stored <= kMaxStoredChunkSize;
}

bool ValidPack(const IndexedPack& pack) { return pack.size >= 1 && pack.size <= kMaxPackSize; }

// The rules that tie chunks to packs, in the order the chunks come: each in a
// pack that exists and within it, packs first used in their order, and one
// place for each chunk however often it is named.
class PlaceRules {
public:
    explicit PlaceRules(const std::vector<IndexedPack>& packs) : m_packs(packs) {}

    // m_packsUsed is both the count of packs used so far and the number of the only new pack
    // allowed next: after packs 0 and 1 it is 2, so a chunk may name 0, 1 or 2 but not 3. A
    // refused chunk changes nothing here.
    bool Check(const IndexedChunk& chunk) {
        if (!ValidChunk(chunk) || chunk.pack >= m_packs.size() || chunk.pack > m_packsUsed) return false;
        const std::uint64_t packSize = m_packs[chunk.pack].size;
        // Subtracting only once the offset is known to lie within the pack keeps a huge offset
        // from wrapping a sum. In a pack of 100 bytes, offset 90 leaves room for at most 10 stored
        // bytes.
        if (chunk.offset > packSize || chunk.stored > packSize - chunk.offset) return false;
        // emplace keeps the first entry for a digest, so a repeat is compared whole, sizes and
        // place included, with the first naming.
        const auto [found, added] = m_places.emplace(chunk.sha256, chunk);
        if (!added && !(found->second == chunk)) return false;
        if (chunk.pack == m_packsUsed) ++m_packsUsed;
        return true;
    }
    // The first pack no chunk used, when there is one.
    std::optional<std::size_t> Unused() const {
        if (m_packsUsed == m_packs.size()) return std::nullopt;
        return m_packsUsed;
    }

private:
    const std::vector<IndexedPack>& m_packs;
    std::uint32_t m_packsUsed = 0;
    std::map<Sha256Digest, IndexedChunk> m_places;
};

// No file of `size` bytes adds up to more than 255 for each byte.
bool ByteSumPossible(const IndexedFile& file) { return file.byteSum <= 255 * file.size; }

bool ChunksAddUp(const IndexedFile& file) {
    std::uint64_t total = 0;
    for (const IndexedChunk& chunk : file.chunks) total += chunk.size;
    return total == file.size;
}

// The rules every path obeys, in the order the files come.
class PathRules {
public:
    IndexError Check(const PathField& path) {
        if (!IsSafeServerPath(path)) return IndexError::BadPath;
        if (m_any && !(PathView(m_previous) < PathView(path))) {
            return PathView(m_previous) == PathView(path) ? IndexError::DuplicatePath : IndexError::OutOfOrder;
        }
        // Strict order already rules out exact repeats; this catches paths that differ in letter
        // case only, such as "Game\A.dat" before "Game\a.dat", which are in ascending order.
        if (!m_folded.Insert(path)) return IndexError::DuplicatePath;
        m_previous = path;
        m_any = true;
        return IndexError::None;
    }

private:
    ServerPathSet m_folded;
    PathField m_previous{};
    bool m_any = false;
};

// "<digest> <rest>": the digest, with `text` left at the rest.
std::optional<Sha256Digest> TakeDigest(std::string_view& text) {
    if (text.size() < 65 || text[64] != ' ') return std::nullopt;
    const auto digest = ParseSha256Hex(text.substr(0, 64));
    text.remove_prefix(65);
    return digest;
}

// The next space-separated number, with `text` left after its space (or empty
// when `last`).
template <typename Number>
std::optional<Number> TakeNumber(std::string_view& text, bool last) {
    const std::size_t space = last ? text.size() : text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto number = ParseDecimal<Number>(text.substr(0, space));
    text.remove_prefix(last ? space : space + 1);
    return number;
}

// Each field is taken only if the one before it was, so a present offset proves all five. Only the
// line's shape is judged here; ranges and place are left to PlaceRules::Check.
std::optional<IndexedChunk> ParseChunkLine(std::string_view line) {
    if (!line.starts_with(kChunkPrefix)) return std::nullopt;
    line.remove_prefix(kChunkPrefix.size());
    IndexedChunk chunk;
    const auto digest = TakeDigest(line);
    const auto size = digest ? TakeNumber<std::uint32_t>(line, false) : std::nullopt;
    const auto stored = size ? TakeNumber<std::uint32_t>(line, false) : std::nullopt;
    const auto pack = stored ? TakeNumber<std::uint32_t>(line, false) : std::nullopt;
    const auto offset = pack ? TakeNumber<std::uint64_t>(line, true) : std::nullopt;
    if (!offset) return std::nullopt;
    chunk = {*digest, *size, *stored, *pack, *offset};
    return chunk;
}

std::optional<IndexedPack> ParsePackLine(std::string_view line) {
    line.remove_prefix(kPackPrefix.size());
    const auto digest = TakeDigest(line);
    const auto size = digest ? TakeNumber<std::uint64_t>(line, true) : std::nullopt;
    if (!size) return std::nullopt;
    const IndexedPack pack{*digest, *size};
    if (!ValidPack(pack)) return std::nullopt;
    return pack;
}

struct Lines {
    std::string_view rest;
    std::size_t number = 0;
    // The next line without its line feed; nothing at the end or when the line
    // has no line feed (`unterminated` then says so).
    std::optional<std::string_view> Next(bool& unterminated) {
        unterminated = false;
        if (rest.empty()) return std::nullopt;
        ++number;
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            unterminated = true;
            return std::nullopt;
        }
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    }
};

IndexParse Fail(IndexError error, std::size_t line) { return {std::nullopt, error, line}; }

}  // namespace

IndexParse ParseReleaseIndex(std::string_view text) {
    if (text.size() > kMaxIndexSize) return Fail(IndexError::TooLarge, 0);
    Lines lines{text};
    bool unterminated = false;
    if (lines.Next(unterminated) != kHeader) return Fail(IndexError::BadHeader, 1);

    ReleaseIndex index;
    std::set<Sha256Digest> packNames;
    // The pack loop leaves the first line that isn't a pack line in `next`, where the file loop
    // picks it up.
    std::optional<std::string_view> next = lines.Next(unterminated);
    for (; next && next->starts_with(kPackPrefix); next = lines.Next(unterminated)) {
        const auto pack = ParsePackLine(*next);
        if (!pack || !packNames.insert(pack->sha256).second) return Fail(IndexError::BadPackLine, lines.number);
        index.packs.push_back(*pack);
    }
    PathRules rules;
    PlaceRules places(index.packs);
    for (; next; next = lines.Next(unterminated)) {
        std::string_view line = *next;
        // file <digest> <size> <byte sum> <chunk count> <path>
        if (!line.starts_with(kFilePrefix)) return Fail(IndexError::BadFileLine, lines.number);
        line.remove_prefix(kFilePrefix.size());
        IndexedFile file;
        const auto digest = TakeDigest(line);
        const auto size = digest ? TakeNumber<std::uint64_t>(line, false) : std::nullopt;
        const auto byteSum = size ? TakeNumber<std::uint32_t>(line, false) : std::nullopt;
        const auto count = byteSum ? TakeNumber<std::uint64_t>(line, false) : std::nullopt;
        // A chunk holds at least one byte, so a file can't have more chunks than bytes, and an
        // empty file has none. The size limit also keeps 255 * size within 64 bits in
        // ByteSumPossible.
        if (!count || *size > kMaxIndexedFileSize || *count > *size) return Fail(IndexError::BadFileLine, lines.number);
        file.sha256 = *digest;
        file.size = *size;
        file.byteSum = *byteSum;
        if (!ByteSumPossible(file)) return Fail(IndexError::BadFileLine, lines.number);
        // Kept because lines.number moves on with the chunk lines, while a SizeMismatch is
        // reported at the file line.
        const std::size_t fileLine = lines.number;
        const auto path = Utf8ToUtf16(line);
        if (!path || !SetPath(file.path, *path)) return Fail(IndexError::BadPath, fileLine);
        if (const IndexError error = rules.Check(file.path); error != IndexError::None) return Fail(error, fileLine);
        // No space is reserved from the count: one far larger than the lines that follow ends at
        // the first missing line.
        for (std::uint64_t i = 0; i < *count; ++i) {
            const auto chunkLine = lines.Next(unterminated);
            const auto chunk = chunkLine ? ParseChunkLine(*chunkLine) : std::nullopt;
            if (!chunk || !places.Check(*chunk)) return Fail(IndexError::BadChunkLine, lines.number + (chunkLine || unterminated ? 0 : 1));
            file.chunks.push_back(*chunk);
        }
        if (!ChunksAddUp(file)) return Fail(IndexError::SizeMismatch, fileLine);
        index.files.push_back(std::move(file));
    }
    // The loops end alike on a cut line and at the true end. This goes before the test for unused
    // packs, or a cut text could be reported as one.
    if (unterminated) return Fail(IndexError::BadFileLine, lines.number);
    if (const auto unused = places.Unused()) return Fail(IndexError::BadPackLine, 2 + *unused);
    return {std::move(index), IndexError::None, 0};
}

std::optional<std::string> WriteReleaseIndex(const ReleaseIndex& index) {
    std::string text;
    text.append(kHeader).append("\n");
    std::set<Sha256Digest> packNames;
    for (const IndexedPack& pack : index.packs) {
        if (!ValidPack(pack) || !packNames.insert(pack.sha256).second) return std::nullopt;
        text.append(kPackPrefix).append(Sha256Hex(pack.sha256)).append(" ").append(std::to_string(pack.size));
        text.append("\n");
    }
    PathRules rules;
    PlaceRules places(index.packs);
    for (const IndexedFile& file : index.files) {
        const auto path = Utf16ToUtf8(PathView(file.path));
        // The size test must stay ahead of ByteSumPossible, whose product could wrap for a huge
        // size. The reader's limit on the chunk count needs no test: sizes of at least 1 that add
        // up to the file's size imply it.
        if (!path || rules.Check(file.path) != IndexError::None || file.size > kMaxIndexedFileSize ||
            !ByteSumPossible(file) || !ChunksAddUp(file))
            return std::nullopt;
        text.append(kFilePrefix).append(Sha256Hex(file.sha256)).append(" ").append(std::to_string(file.size));
        text.append(" ").append(std::to_string(file.byteSum));
        text.append(" ").append(std::to_string(file.chunks.size())).append(" ").append(*path).append("\n");
        for (const IndexedChunk& chunk : file.chunks) {
            if (!places.Check(chunk)) return std::nullopt;
            text.append(kChunkPrefix).append(Sha256Hex(chunk.sha256)).append(" ").append(std::to_string(chunk.size));
            text.append(" ").append(std::to_string(chunk.stored)).append(" ").append(std::to_string(chunk.pack));
            text.append(" ").append(std::to_string(chunk.offset)).append("\n");
        }
        if (text.size() > kMaxIndexSize) return std::nullopt;
    }
    if (places.Unused()) return std::nullopt;
    return text;
}

void NumberPacksByUse(ReleaseIndex& index) {
    // Old pack number to new, empty until a chunk uses the pack. Chunks naming packs 2, 0, 2 of
    // three become 0, 1, 0; packs 2 and 0 are kept in that order and pack 1 is dropped.
    std::vector<std::optional<std::uint32_t>> renumbered(index.packs.size());
    std::vector<IndexedPack> packs;
    for (IndexedFile& file : index.files) {
        for (IndexedChunk& chunk : file.chunks) {
            if (chunk.pack >= renumbered.size()) {
                chunk.pack = UINT32_MAX;  // no such pack: the writer refuses it
                continue;
            }
            std::optional<std::uint32_t>& number = renumbered[chunk.pack];
            if (!number) {
                number = static_cast<std::uint32_t>(packs.size());
                packs.push_back(index.packs[chunk.pack]);
            }
            chunk.pack = *number;
        }
    }
    // Replaced only now, since the loop still looks packs up by their old numbers.
    index.packs = std::move(packs);
}

}  // namespace zarn
