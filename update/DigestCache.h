// The SHA-256 of each installed file, kept beside Game with the file's stamp
// (size, times, file number, volume) when it was known: a file whose stamp has not changed is
// not read again to check it against the manifest, as Git's index spares
// unchanged files. A missing or damaged cache only costs hashing again.
//
// One line per file: <sha256 hex> <size> <modified ns> <changed ns> <file number> <volume> <path>
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <map>

#include "files/Sha256.h"
#include "platform/FileStamp.h"

namespace zarn {

inline constexpr const char* kDigestCachePath = "zarn-digests";

class DigestCache {
public:
    // The cache text; anything that does not parse leaves the cache empty.
    void Parse(std::string_view text);
    std::string Text() const;

    // The digest recorded for `path` (UTF-8, as the list spells it) with exactly this stamp.
    std::optional<Sha256Digest> Find(const std::string& path, const platform::FileStamp& stamp) const;
    void Put(const std::string& path, const platform::FileStamp& stamp, const Sha256Digest& digest);

    bool Load(const std::string& root);
    bool Save(const std::string& root) const;

private:
    struct Entry {
        platform::FileStamp stamp;
        Sha256Digest digest{};
    };
    std::map<std::string, Entry> m_entries;  // sorted: the same cache always reads the same
};

}  // namespace zarn
