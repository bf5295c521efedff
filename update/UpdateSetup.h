// What one update run works with, chosen by the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "files/LocalInventory.h"
#include "http/HttpFetcher.h"
#include "net/ServerConnection.h"
#include "update/PublisherKeys.h"

namespace zarn {

struct UpdateSetup {
    // Makes the run's connection to the update server.
    ConnectionFactory connect{};
    // The install folder (the one that holds Game): the server's paths, the
    // local inventory and the installed files are relative to it.
    std::string installFolder = ".";
    // A link lost after the server had accepted us is tried again: one
    // reconnect after each of these pauses, in turn (so their number is the
    // number of reconnects). Files installed before stay; the new plan skips
    // them. Tests shorten the pauses.
    std::vector<std::uint32_t> retryPausesMs{1000, 2000, 4000};
    // The publisher's keys: with any, the run installs only what the
    // publisher's signed manifest names (ManifestCheck).
    PublisherKeys publisherKeys{};
    // Whether the inventory may trust the state it keeps beside Game, or reads
    // every file (--verify).
    InventoryMode inventoryMode = InventoryMode::Trusted;
    // Asked for when the owner stops the run: the inventory (minutes of reading
    // with --verify on a large game) ends between files and between reads.
    std::stop_token stop{};
    // Set: the files come from an HTTP release at `http->baseUrl` (its signed
    // pointer, its index and its chunks) instead of the update server's TCP
    // session; also the requests in flight and the rate limit.
    std::optional<http::HttpFetcherSettings> http{};
};

}  // namespace zarn
