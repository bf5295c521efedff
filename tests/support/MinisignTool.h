// The real minisign program, as a publisher runs it: a key pair without a
// password, and signatures made with it.
#pragma once

#include <filesystem>
#include <string>

namespace zarn::test {

struct MinisignKeyPair {
    std::filesystem::path publicFile;
    std::filesystem::path secretFile;
    std::string publicLine;  // the base64 line of the public key file
};

// Makes a key pair in `folder` (files NAME.pub and NAME.key); false on failure.
bool MakeMinisignKey(const std::filesystem::path& folder, const std::string& name, MinisignKeyPair& pair);

// Signs `file` into FILE.minisig; `legacy` makes the old "Ed" form, which signs
// the file itself instead of its BLAKE2b-512 hash.
bool MinisignSign(const MinisignKeyPair& key, const std::filesystem::path& file,
                  const std::string& trustedComment = "release signed in a test", bool legacy = false);

}  // namespace zarn::test
