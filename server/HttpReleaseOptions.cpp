/*
 * Turns the http-release arguments into HttpReleaseSettings, or into a reason for refusing them.
 * ParseHttpReleaseArgs sets the defaults, lets TakeOwnOption overwrite them for each option
 * IsOwnOption knows, and hands the remaining arguments, in their order, to ParseManifestArgs. The
 * two helpers must know the same option names, and the defaults must be set first, since an option
 * changes only the field it names.
 */
#include "server/HttpReleaseOptions.h"

#include <charconv>

#include "release/ChunkEncoder.h"
#include "release/ContentChunker.h"
#include "server/HttpReleaseWriter.h"

namespace zarn::server {
namespace {

// Packs larger than this would take a CDN long to fill from the origin and
// stay in the web root for a single chunk still in use.
constexpr std::uint64_t kMaxPackSizeMiB = 4096;

// The whole text must be one number: "12x" stops at the x and is refused, as are an empty text, a
// leading space or plus sign, and a number too large for the type.
template <typename Number>
bool ParseNumber(const std::string& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// One option of this command's own, taken from the arguments; false with a
// reason when its value is bad.
bool TakeOwnOption(const std::string& option, const std::string& value, HttpReleaseSettings& settings,
                   std::string& error) {
    if (option == "--out") {
        settings.webRoot = value;
    } else if (option == "--sign-key") {
        settings.signKey = value;
    } else if (option == "--level") {
        // A minus sign parses here, since the level is an int, so the lower bound is needed as
        // well as the upper.
        if (!ParseNumber(value, settings.level) || settings.level < 1 || settings.level > 22) {
            error = "--level must be a zstd level from 1 to 22";
            return false;
        }
    } else if (option == "--pack-size") {
        std::uint64_t mebibytes = 0;
        if (!ParseNumber(value, mebibytes) || mebibytes < 1 || mebibytes > kMaxPackSizeMiB) {
            error = "--pack-size must be a size in MiB from 1 to " + std::to_string(kMaxPackSizeMiB);
            return false;
        }
        // Bounded above, so the product cannot overflow: the largest value, 4096, gives 4294967296
        // bytes, which already needs the 64-bit type.
        settings.packSize = mebibytes * 1024 * 1024;
    } else if (option == "--average-chunk") {
        // HttpReleaseWriter::AddFile takes the chunker's parameters for this average without a
        // check of its own, so a value that has none must stop here.
        if (!ParseNumber(value, settings.averageChunk) || !ChunkerParamsForAverage(settings.averageChunk)) {
            error = "--average-chunk must be a power of two from 256 to 4194304";
            return false;
        }
    }
    return true;
}

// A name added only here would be swallowed with its value and have no effect, as TakeOwnOption
// returns true for names it does not know.
bool IsOwnOption(const std::string& arg) {
    return arg == "--out" || arg == "--sign-key" || arg == "--level" || arg == "--average-chunk" ||
           arg == "--pack-size";
}

}  // namespace

std::string HttpReleaseUsage() {
    return "Usage: zarn-update-server http-release --root DIR --out WEBROOT [--release N]\n"
           "                                       [--expires TIME | --expires-days DAYS] [--sign-key KEY]\n"
           "\n"
           "Writes a release of every file that --root DIR publishes into the web root WEBROOT, for launchers\n"
           "that update over HTTP(S): the files cut into chunks named by their SHA-256, zstd-compressed and\n"
           "stored one after another in packs (packs/; chunks the current release has stay in its packs), an\n"
           "index naming them (indexes/), and last the pointer release.txt that names the release. Serve\n"
           "WEBROOT with any web server that answers byte-range requests (deploy/nginx/).\n"
           "\n"
           "  --out WEBROOT       the web root (created when missing)\n"
           "  --release N         release number (default: one more than WEBROOT/release.txt; required when\n"
           "                      there is none); launchers refuse a release lower than one they have accepted\n"
           "  --expires TIME      UTC time YYYY-MM-DDTHH:MM:SSZ after which launchers refuse the release\n"
           "  --expires-days DAYS expiry DAYS days from now (default 30)\n"
           "  --sign-key KEY      minisign secret key to sign release.txt with (minisign asks for its password);\n"
           "                      without it the command to sign where the key lives is printed\n"
           "  --level N           zstd level of new chunks (default " +
           std::to_string(kDefaultChunkLevel) +
           ")\n"
           "  --average-chunk N   average chunk size in bytes, a power of two (default " +
           std::to_string(kDefaultAverageChunk) +
           ")\n"
           "  --pack-size MIB     size new packs are closed at, in MiB (default " +
           std::to_string(kDefaultPackSize / (1024 * 1024)) + "); lower it for a CDN that caches only smaller files\n";
}

bool ParseHttpReleaseArgs(const std::vector<std::string>& args, std::int64_t now, HttpReleaseSettings& settings,
                          bool& help, std::string& error) {
    settings.level = kDefaultChunkLevel;
    settings.averageChunk = kDefaultAverageChunk;
    settings.packSize = kDefaultPackSize;
    // This command's own options here; the rest (--root, --release, the expiry)
    // are the manifest command's and read by its parser.
    std::vector<std::string> shared;
    // For --root game --out web, shared ends as --root game and the web root is web. An own option
    // given twice keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!IsOwnOption(args[i])) {
            shared.push_back(args[i]);
            continue;
        }
        if (i + 1 >= args.size()) {
            error = args[i] + " needs a value";
            return false;
        }
        if (!TakeOwnOption(args[i], args[i + 1], settings, error)) return false;
        ++i;
    }
    // --help is among the shared arguments, so a bad value of an own option is reported before
    // help is seen.
    if (!ParseManifestArgs(shared, now, settings.release, help, error)) return false;
    // Help needs no web root, so it must not fail for want of one.
    if (!help && settings.webRoot.empty()) {
        error = "--out WEBROOT is required";
        return false;
    }
    return true;
}

}  // namespace zarn::server
