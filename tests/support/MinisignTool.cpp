/*
 * Builds minisign command lines and runs them through the shell, with paths and the trusted
 * comment quoted. Success means exit status 0; the program's own messages are discarded.
 */
#include "tests/support/MinisignTool.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/TestData.h"

namespace zarn::test {
namespace {

// Single-quoted for the shell.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    // A quote ends the string, adds an escaped quote and opens a new string: it's becomes
    // 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// With stdin at /dev/null a prompt meets end of file instead of blocking the test.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }

}  // namespace

bool MakeMinisignKey(const std::filesystem::path& folder, const std::string& name, MinisignKeyPair& pair) {
    pair.publicFile = folder / (name + ".pub");
    pair.secretFile = folder / (name + ".key");
    std::filesystem::create_directories(folder);
    // -W makes the key without a password and -f overwrites an existing pair.
    if (!Run("minisign -G -f -W -p " + Quote(pair.publicFile.string()) + " -s " + Quote(pair.secretFile.string())))
        return false;
    std::istringstream lines(ReadWholeFile(pair.publicFile));
    std::string comment;
    // The first line of the file is a comment, the second the key.
    return std::getline(lines, comment) && std::getline(lines, pair.publicLine) && !pair.publicLine.empty();
}

bool MinisignSign(const MinisignKeyPair& key, const std::filesystem::path& file, const std::string& trustedComment,
                  bool legacy) {
    return Run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + Quote(key.secretFile.string()) + " -t " +
               Quote(trustedComment) + " -m " + Quote(file.string()));
}

}  // namespace zarn::test
