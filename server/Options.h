// The server's command line: what to publish, where to listen, and its limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::server {

// What the process does: publish the root and serve it (the one-command form),
// only publish a snapshot into the cache and exit, or only serve the cache's
// newest snapshot, so that many replicas serve one publish.
enum class Mode { PublishAndServe, Publish, Serve };

struct Options {
    Mode mode = Mode::PublishAndServe;
    std::filesystem::path root;
    std::filesystem::path cache;  // empty: a folder beside the root (see DefaultCacheFolder)
    std::string listenAddress = "0.0.0.0";
    std::uint16_t listenPort = 4527;
    std::size_t maxConnections = 10000;
    std::chrono::seconds helloTimeout{10};
    std::chrono::seconds idleTimeout{120};
    unsigned threads = 0;  // 0: one per core
    bool mapData = true;   // --no-map: read cached data instead of mapping it
    // serve: how often the snapshot pointer is looked at (0: only on SIGHUP).
    std::chrono::milliseconds watchInterval{2000};
    bool proxyProtocol = false;  // every connection starts with a PROXY v2 header
    std::string metricsAddress;  // empty: no metrics endpoint
    std::uint16_t metricsPort = 0;
};

struct ParseResult {
    enum class Status { Run, Help, Error };
    Status status = Status::Error;
    Options options;
    std::string error;  // for Status::Error
};

ParseResult ParseOptions(const std::vector<std::string>& args);

// The text printed for --help and after a usage error.
std::string UsageText();

// Where the compressed files go by default: "<root>.zarn-cache" next to the root
// folder, so the cache is never part of what is published. Empty when the root
// has no parent to put it beside.
std::filesystem::path DefaultCacheFolder(const std::filesystem::path& root);

}  // namespace zarn::server
