// The publisher's minisign public keys that the engine trusts: none in the
// default build (the update then installs what the server lists, as it always
// has), one or more (current and next, for rotation) when the build names
// them. The front ends parse the build's value into their UpdateSetup; tests
// and benchmarks give their own.
#pragma once

#include <string_view>
#include <vector>

#include "update/MinisignSignature.h"

namespace zarn {

struct PublisherKeys {
    // True when the update must come with the publisher's signed manifest.
    // Also true when keys were given but one could not be read: then no key
    // is trusted and every update is refused, rather than none checked.
    bool required = false;
    std::vector<MinisignPublicKey> keys;
};

// Keys as minisign public key lines, separated by spaces, commas, semicolons or
// line ends; an empty or blank list means no keys (nothing required). A list
// with a line that is not a key gives `required` with no keys.
PublisherKeys ParsePublisherKeys(std::string_view list);

}  // namespace zarn
