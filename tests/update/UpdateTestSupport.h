// What the update suites share: the texts a run posts as the recording sink
// keeps them (English), bzip2 data made from a text, and one file installed
// through the install side as the engine drives it.
#pragma once

#include <cstdint>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Texts.h"
#include "files/FileRecord.h"
#include "files/Sha256.h"
#include "files/WirePath.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestData.h"
#include "update/Bzip2Payload.h"
#include "update/InstallPipeline.h"

namespace zarn::test {

using Bytes = std::vector<std::uint8_t>;

// A status line as the recording sink keeps it: the English text.
inline std::string Text(std::int32_t id) { return Utf16ToUtf8(GetText(id, kEnglish)).value_or("?"); }
// The outcome of a run that ended with error text `id`.
inline std::string Error(std::int32_t id) { return "error: " + Text(id); }
inline std::string UpdatingFile(int current, int count) {
    return "Updating file " + std::to_string(current) + "/" + std::to_string(count);
}

// Through the text's own storage: libbz2 refuses a null source even for no bytes.
inline Bytes Pack(std::string_view content) {
    return PackBzip2({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
}

inline Sha256Digest DigestOf(std::string_view content) {
    Sha256 hash;
    hash.Add(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    return *hash.Finish();
}

// Installs one file below `root` the way a run does: handed to an install
// pipeline as the TCP session hands it (bzip2, whole), staged and flushed on
// its threads, then committed. Its result; nullopt if it never finished.
inline std::optional<InstallResult> InstallThroughPipeline(const FileRecord& entry,
                                                           std::span<const std::uint8_t> packed,
                                                           const std::string& root,
                                                           std::optional<Sha256Digest> expected = std::nullopt) {
    InstallPipeline pipeline(root, [] {});
    pipeline.Hand(entry, Bzip2Payload::Copy(packed), expected);
    if (!Eventually([&] { return pipeline.Idle(); }, std::chrono::seconds(60))) return std::nullopt;
    if (const std::optional<InstallResult> failure = pipeline.Failure()) return failure;
    return pipeline.CommitAll() ? InstallResult::Installed : InstallResult::WriteFailed;
}

}  // namespace zarn::test
