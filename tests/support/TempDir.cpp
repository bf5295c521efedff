/*
 * Gives a test its own folder for the life of one object: the constructor creates it, Write fills
 * it with files, and the destructor restores the owner's permissions before deleting the tree.
 * Construction and Write report failure by throwing, while the destructor ignores errors.
 */
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zarn::test {

TempDir::TempDir() {
    // A random name, created only if nobody has it yet, and private to us: what
    // mkdtemp does, in a form every system's library offers.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // The mask keeps 48 bits, which is at most 12 hex digits, so prefix, digits and
        // terminating zero take 23 of the 32 bytes.
        std::snprintf(name, sizeof name, "zarn-test-%012llx",
                      static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        const std::filesystem::path candidate = base / name;
        std::error_code error;
        // An existing folder gives false without an error, so the loop goes on to another name.
        if (std::filesystem::create_directory(candidate, error)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            m_path = candidate;
            return;
        }
        // Another name only helps against a name clash; a missing or read-only base would fail on
        // every attempt.
        if (error && error != std::errc::file_exists) break;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave unreadable folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Setting permissions follows links, so a link is skipped to leave its target alone. A
        // folder gets its rights here before the increment tries to enter it.
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // The iteration visits only what lies below the folder, not the folder itself.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::Write(const std::filesystem::path& relative, std::string_view content) const {
    const std::filesystem::path full = m_path / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full.string());
    return full;
}

}  // namespace zarn::test
