// Where a test's update server is: 127.0.0.1 on the port it listens on, as
// --server 127.0.0.1:PORT gives it to the launcher.
#pragma once

#include <cstdint>

#include "net/ServerSettings.h"

namespace zarn::test {

inline ServerSettings LoopbackServer(std::uint16_t port) {
    ServerSettings settings = DefaultServerSettings();
    settings.host = "127.0.0.1";
    settings.port = port;
    return settings;
}

}  // namespace zarn::test
