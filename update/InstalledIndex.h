// The index of the HTTP release that landed last, kept beside Game
// (zarn-index, in the release index's own text) so that the next HTTP update
// knows where the chunks of the installed files lie without cutting those
// files again: a file renamed or copied by the next release is then made from
// the old file's bytes. It is outside input when it is read back: a damaged
// one is not used at all, and what it says is only a hint (every chunk taken
// from where it points is read and checked against its SHA-256 first).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "files/Sha256.h"
#include "release/ReleaseIndex.h"

namespace zarn {

// Beside Game, in the install folder.
inline constexpr const char* kInstalledIndexPath = "zarn-index";

class InstalledIndex {
public:
    explicit InstalledIndex(std::string root) : m_root(std::move(root)) {}

    // The index kept in the install folder; nothing when there is none, or it
    // is damaged or too large.
    std::optional<ReleaseIndex> Load();
    // Its text as kept (read once), unchecked; null when there is none or it is too large.
    const std::string* Text();
    // After the release whose index is `index` (its text has SHA-256 `digest`)
    // has landed: keeps it, written safely, unless it is kept already. False
    // when it could not be written (the next update then cuts the files it replaces).
    bool Keep(const ReleaseIndex& index, const Sha256Digest& digest);

    // Whether the kept text is the index with `digest` already.
    bool Holds(const Sha256Digest& digest);

private:

    std::string m_root;
    std::optional<std::string> m_text;     // as kept, once it was read
    bool m_read = false;
    std::optional<Sha256Digest> m_digest;  // of the kept text, once it was read
};

}  // namespace zarn
