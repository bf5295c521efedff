/*
 * Writes a text manifest of a published folder into that folder: each file's path, size and
 * SHA-256 under a release number and an expiry time. RunManifestCommand parses the arguments, then
 * WriteManifestFile has BuildManifest walk and hash the files before the text replaces the old
 * manifest. The order matters, because the default release number is read from the manifest that
 * is about to be replaced. Signing is left to a separate minisign run, whose command is printed at
 * the end.
 */
#include "server/ManifestWriter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>

#include "files/SafeFileWriter.h"
#include "files/ServerPath.h"
#include "files/WirePath.h"
#include "platform/InputFile.h"
#include "server/ContentDigest.h"
#include "server/Publisher.h"

namespace zarn::server {
namespace {

constexpr const char* kManifestDiskPath = "Game/zarn-manifest.txt";
constexpr std::int64_t kDefaultExpiryDays = 30;
constexpr std::size_t kReadSize = 1 << 20;

// Accepts the text only if all of it is one number that fits the type. "12x" stops before the x
// and is refused, as are empty text, a leading space and, for unsigned types, "-1". The value may
// be changed even when the result is false.
template <typename Number>
bool ParseNumber(const std::string& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The manifest cannot list its own hash, and its signature is made only after it, so neither can
// be an entry.
bool IsSignedPair(std::u16string_view path) { return path == kManifestPath || path == kManifestSignaturePath; }

// The release of the manifest already in the folder, if it holds a readable one.
std::optional<std::uint64_t> PreviousRelease(const std::filesystem::path& root) {
    // A missing manifest and one that does not parse give the same empty result, so the caller
    // asks for an explicit number in both cases.
    std::string text;
    if (!platform::ReadFileUpTo((root / kManifestDiskPath).string(), kMaxManifestSize, text)) return std::nullopt;
    const ManifestParse parsed = ParseManifest(text);
    if (!parsed.manifest) return std::nullopt;
    return parsed.manifest->release;
}

// Reads the file in pieces of 1 MiB, so a large file does not have to fit in memory. The size and
// digest are set only on success.
bool Examine(const std::string& path, std::uint64_t& size, Sha256Digest& digest) {
    platform::InputFile input;
    if (!input.Open(path)) return false;
    ContentDigest facts;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
    for (;;) {
        const std::size_t got = input.Read(buffer.get(), kReadSize);
        if (!facts.Add(buffer.get(), got)) return false;
        // A short read marks the end. A file of exactly 1 MiB therefore takes a second read, which
        // returns 0 bytes.
        if (got < kReadSize) break;
    }
    ContentFacts result;
    if (!facts.Finish(result)) return false;
    size = result.size;
    digest = result.sha256;
    return true;
}

}  // namespace

std::string ManifestUsage() {
    return "Usage: zarn-update-server manifest --root DIR [--release N] [--expires TIME | --expires-days DAYS]\n"
           "\n"
           "Writes DIR/Game/zarn-manifest.txt: every file that --root DIR publishes, with its size and\n"
           "SHA-256, under a release number and an expiry time. Sign it afterwards, where the secret key is:\n"
           "  minisign -S -s KEY -m DIR/Game/zarn-manifest.txt\n"
           "\n"
           "  --release N         release number, 1 and up (default: one more than the manifest already there;\n"
           "                      required when there is none); launchers refuse a release lower than one they have\n"
           "                      accepted\n"
           "  --expires TIME      UTC time YYYY-MM-DDTHH:MM:SSZ after which launchers refuse the manifest\n"
           "  --expires-days DAYS expiry DAYS days from now (default 30)\n";
}

bool ParseManifestArgs(const std::vector<std::string>& args, std::int64_t now, ManifestSettings& settings, bool& help,
                       std::string& error) {
    help = false;
    std::optional<std::int64_t> expires;
    std::int64_t days = kDefaultExpiryDays;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends the parsing at once, so it works without --root and whatever follows it is not
        // checked. Options before it must still be valid.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (i + 1 >= args.size()) {
            error = arg.starts_with("--") ? arg + " needs a value" : "unknown argument " + arg;
            return false;
        }
        // Steps over the value, so each pass of the loop uses up an option together with its
        // value.
        const std::string& value = args[++i];
        if (arg == "--root") {
            settings.root = value;
        } else if (arg == "--release") {
            std::uint64_t release = 0;
            if (!ParseNumber(value, release) || release == 0) {
                error = "--release must be a whole number from 1";
                return false;
            }
            settings.release = release;
        } else if (arg == "--expires") {
            expires = ParseUtcTime(value);
            if (!expires) {
                error = "--expires must be a UTC time like 2030-01-31T00:00:00Z";
                return false;
            }
        } else if (arg == "--expires-days") {
            // The upper limit also keeps the sum below far from overflow: 36500 days are
            // 3153600000 seconds, too many for 32 bits but small for 64.
            if (!ParseNumber(value, days) || days < 1 || days > 36500) {
                error = "--expires-days must be a whole number from 1 to 36500";
                return false;
            }
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (settings.root.empty()) {
        error = "--root DIR is required";
        return false;
    }
    // An exact --expires wins over --expires-days in whichever order they were given. With
    // neither, 30 days add 2592000 seconds to the current time.
    settings.expires = expires ? *expires : now + days * 86400;
    return true;
}

bool BuildManifest(const ManifestSettings& settings, Manifest& manifest, std::string& error) {
    std::vector<SourceFile> files;
    std::uint64_t skipped = 0;
    if (!Walk(settings.root, files, skipped)) {
        error = "cannot open the folder " + settings.root.string();
        return false;
    }
    manifest = {};
    // Without a manifest to follow, a default of 1 could fall below what launchers
    // have accepted (a fresh folder, a lost file): the publisher must say.
    const std::optional<std::uint64_t> previous = PreviousRelease(settings.root);
    if (!settings.release && !previous) {
        error = "no readable manifest in " + (settings.root / kManifestDiskPath).string() +
                " to follow: give the release number with --release N (above any release launchers have accepted)";
        return false;
    }
    // The check above ensures that previous holds a value when no number was given. A manifest of
    // release 4 is followed by 5.
    manifest.release = settings.release ? *settings.release : *previous + 1;
    manifest.expires = settings.expires;
    for (const SourceFile& file : files) {
        if (IsSignedPair(file.wirePath)) continue;
        ManifestEntry entry;
        std::uint64_t size = 0;
        // The checks run from left to right, so a file whose name is refused is never read. A file
        // over 2147483647 bytes is left out too, which lets the size fit the 32-bit field below.
        if (!SetPath(entry.path, file.wirePath) || !IsSafeServerPath(entry.path) ||
            !Examine(file.diskPath, size, entry.sha256) || size > 0x7fffffff) {
            // The server leaves such a file out of its list too.
            std::fprintf(stderr, "warning: left out of the manifest: %s\n", file.diskPath.c_str());
            continue;
        }
        entry.size = static_cast<std::uint32_t>(size);
        manifest.files.push_back(entry);
    }
    // Makes the order of the entries depend on their paths alone, not on the order of the walk.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return PathView(a.path) < PathView(b.path); });
    return true;
}

// The manifest handed back is filled before the text is written, so it is meaningful to the caller
// only when the result is true.
bool WriteManifestFile(const ManifestSettings& settings, Manifest& written, std::string& error) {
    if (!BuildManifest(settings, written, error)) return false;
    const auto text = WriteManifest(written);
    if (!text) {
        error = "the manifest cannot be written (expiry beyond the year 9999, or too many files)";
        return false;
    }
    SafeFileWriter writer;
    if (!writer.Begin(settings.root.string(), kManifestDiskPath) ||
        !writer.Write(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()) || !writer.Commit(false)) {
        error = "cannot write " + (settings.root / kManifestDiskPath).string();
        return false;
    }
    return true;
}

// Returns 0 on success or help, 1 when the manifest could not be written and 2 for bad arguments,
// so scripts can tell a wrong call from a failed one.
int RunManifestCommand(const std::vector<std::string>& args) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ManifestSettings settings;
    bool help = false;
    std::string error;
    if (!ParseManifestArgs(args, now, settings, help, error)) {
        std::fprintf(stderr, "zarn-update-server manifest: %s\n\n%s", error.c_str(), ManifestUsage().c_str());
        return 2;
    }
    if (help) {
        std::fputs(ManifestUsage().c_str(), stdout);
        return 0;
    }
    Manifest manifest;
    if (!WriteManifestFile(settings, manifest, error)) {
        std::fprintf(stderr, "zarn-update-server manifest: %s\n", error.c_str());
        return 1;
    }
    const std::string path = (settings.root / kManifestDiskPath).string();
    std::printf("wrote %s: release %llu, %zu files, expires %s\n", path.c_str(),
                static_cast<unsigned long long>(manifest.release), manifest.files.size(),
                FormatUtcTime(manifest.expires).value_or("?").c_str());
    std::printf("sign it where the secret key is: minisign -S -s KEY -m %s\n", path.c_str());
    return 0;
}

}  // namespace zarn::server
