// A whole file mapped read-only into memory. The server shares one among every
// connection that sends it: chunks go from the page cache to the socket with
// one copy, and pages once touched stay mapped for the next launcher. The
// launcher reads the chunks of a file it is about to replace through one, and
// lets it go at once (on Windows a mapped file cannot be replaced).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zarn::platform {

class MappedFile {
public:
    // Null when the file cannot be opened (or is a symbolic link) or mapped, or is empty.
    static std::shared_ptr<const MappedFile> Open(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> Bytes() const { return {m_data, m_size}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    const std::uint8_t* m_data;
    std::size_t m_size;
};

}  // namespace zarn::platform
