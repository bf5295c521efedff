// The check of a server-sent path and its conversion to a disk path, fed any
// 200-byte path field. The verdict is compared with a second reading of the
// rules written out plainly here, and every disk path given out must be safe
// on its own terms: relative, no empty, "." or ".." component, nothing but
// "/" between components, valid UTF-8, inside the install folder once joined
// to it, and exactly the wire path again when converted back.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/FileRecord.h"
#include "files/ServerPath.h"
#include "files/WirePath.h"
#include "tests/fuzz/FuzzCheck.h"

namespace zarn {
namespace {

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Valid UTF-16: every high surrogate followed by a low one, no low one alone.
bool ValidUtf16(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!IsSurrogate(units[i])) continue;
        if (units[i] >= 0xDC00 || i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
        ++i;
    }
    return true;
}

// A Windows device name, read plainly: the part before the first dot, in
// upper case, is one of the reserved names.
bool IsReservedName(const std::u16string& component) {
    std::string stem;
    for (const char16_t unit : component) {
        if (unit == u'.') break;
        if (unit > 0x7F) return false;
        stem.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(unit))));
    }
    static const char* const kReserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                            "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                            "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    return std::any_of(std::begin(kReserved), std::end(kReserved), [&](const char* name) { return stem == name; });
}

// The rules as written for server paths, read a second way: a unit at a time.
bool ExpectedSafe(const PathField& field) {
    const auto end = std::find(field.begin(), field.end(), u'\0');
    if (end == field.end()) return false;
    const std::u16string_view units(field.data(), static_cast<std::size_t>(end - field.begin()));
    std::u16string component;
    for (std::size_t i = 0; i <= units.size(); ++i) {
        const char16_t unit = i < units.size() ? units[i] : u'\\';
        if (unit == u'\\') {
            if (component.empty() || component == u"." || component == u"..") return false;
            if (component.back() == u'.' || component.back() == u' ' || IsReservedName(component)) return false;
            component.clear();
        } else if (unit < 0x20 || unit == 0x7F || unit == u'/' || unit == u':' || unit == u'<' || unit == u'>' ||
                   unit == u'"' || unit == u'|' || unit == u'?' || unit == u'*') {
            return false;
        } else {
            component.push_back(unit);
        }
    }
    return ValidUtf16(units);
}

void CheckDiskPath(const PathField& field, const std::string& disk) {
    FUZZ_CHECK(!disk.empty() && disk.front() != '/' && disk.back() != '/');
    FUZZ_CHECK(disk.find("//") == std::string::npos);
    FUZZ_CHECK(disk.find_first_of("\\:<>\"|?*") == std::string::npos);
    FUZZ_CHECK(std::none_of(disk.begin(), disk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
    for (std::size_t start = 0; start <= disk.size();) {
        const std::size_t slash = std::min(disk.find('/', start), disk.size());
        const std::string_view component(disk.data() + start, slash - start);
        FUZZ_CHECK(!component.empty() && component != "." && component != "..");
        start = slash + 1;
    }
    const auto root = std::filesystem::path("/install");
    const auto joined = (root / disk).lexically_normal();
    FUZZ_CHECK(joined.string().starts_with("/install/"));

    auto back = Utf8ToUtf16(disk);
    FUZZ_CHECK(back.has_value());
    std::replace(back->begin(), back->end(), u'/', u'\\');
    FUZZ_CHECK(*back == PathView(field));
}

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    // Short inputs are zero-filled, as a record's path field is after its end.
    std::array<std::uint8_t, kPathFieldSize> bytes{};
    if (size != 0) std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
    const PathField field = DecodePath(bytes);

    const bool safe = IsSafeServerPath(field);
    FUZZ_CHECK(safe == ExpectedSafe(field));
    const auto disk = DiskPathOf(field);
    FUZZ_CHECK(disk.has_value() == safe);
    if (disk) CheckDiskPath(field, *disk);
    return 0;
}
