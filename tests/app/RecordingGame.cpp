/*
 * Reads the game script's launch record back in the order it was written, once the file has
 * appeared; a file that ends early gives false, with the record possibly part filled.
 */
#include "tests/app/RecordingGame.h"

#include <fstream>

#include "tests/support/LauncherProcess.h"

namespace zarn::test {

bool ReadGameLaunchRecord(const std::filesystem::path& gameFolder, GameLaunchRecord& record) {
    const std::filesystem::path path = gameFolder / "launch.txt";
    if (!WaitForFile(path)) return false;
    std::ifstream in(path);
    std::size_t count = 0;
    if (!(in >> count)) return false;
    // Drops the newline after the count; otherwise the first argument would read as empty and
    // every later field would shift by one.
    in.ignore();
    record.arguments.assign(count, "");
    for (std::string& argument : record.arguments) std::getline(in, argument);
    std::getline(in, record.workingFolder);
    std::getline(in, record.blockedSignals);
    in >> record.inheritedSockets;
    return static_cast<bool>(in);
}

}  // namespace zarn::test
