// zarn-update-server: publishes a game folder to launchers.
#include <cstdio>
#include <string>
#include <vector>

#include "server/HttpReleaseWriter.h"
#include "server/ManifestWriter.h"
#include "server/Options.h"
#include "server/Server.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // `manifest` writes the publisher's manifest of a folder and ends.
    if (!args.empty() && args[0] == "manifest") return zarn::server::RunManifestCommand({args.begin() + 1, args.end()});
    // `http-release` writes a release of a folder into a web root and ends.
    if (!args.empty() && args[0] == "http-release")
        return zarn::server::RunHttpReleaseCommand({args.begin() + 1, args.end()});
    const zarn::server::ParseResult parsed = zarn::server::ParseOptions(args);
    switch (parsed.status) {
        case zarn::server::ParseResult::Status::Help: std::fputs(zarn::server::UsageText().c_str(), stdout); return 0;
        case zarn::server::ParseResult::Status::Error:
            std::fprintf(stderr, "zarn-update-server: %s\n\n%s", parsed.error.c_str(),
                         zarn::server::UsageText().c_str());
            return 2;
        case zarn::server::ParseResult::Status::Run: break;
    }
    zarn::server::Server server(parsed.options);
    return server.Run();
}
