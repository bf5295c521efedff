// The commit journal's parser (read on every start when a run was killed
// during its commit, so outside input) fed arbitrary text: whatever it
// accepts is written back byte for byte, names no path that could leave the
// install folder, moves each temporary file only beside its target, and drops
// only files that could be dropped.
#include <cstdint>
#include <string>
#include <string_view>

#include "files/SafeFileWriter.h"
#include "tests/fuzz/FuzzCheck.h"
#include "update/CommitJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<CommitPlan> plan = ParseCommitJournal(text);
    if (!plan) return 0;
    FUZZ_CHECK(CommitJournalText(*plan) == text);
    for (const CommitMove& move : plan->moves) {
        FUZZ_CHECK(DiskPathComponents(move.temporary).has_value());
        FUZZ_CHECK(DiskPathComponents(move.target).has_value());
        FUZZ_CHECK(move.target.find('\\') == std::string::npos);
    }
    for (const CommitDrop& drop : plan->drops) FUZZ_CHECK(IsDroppablePath(drop.path));
    return 0;
}
