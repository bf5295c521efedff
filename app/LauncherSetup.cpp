/*
 * Settles rate and connection count first, since the connection factory takes the rate by value
 * here and the HTTP settings take both. The first bad value ends the run with a SetupError, so a
 * bad rate hides a bad connection count.
 */
#include "app/LauncherSetup.h"

#include "BuildSettings.h"
#include "app/DownloadSettings.h"
#include "app/Texts.h"
#include "net/cLocalUser.h"
#include "update/PublisherKeys.h"

namespace zarn {

LauncherSetup SettleLauncherSetup(const LauncherOptions& options, const std::string& installFolder) {
    DownloadSettings download;
    std::string badValue;
    std::string source;
    if (!SettleDownloadSettings(options.limitRate, installFolder, download, badValue, source)) {
        // The error text is built from g_language, which is still Russian until this call, so the
        // order matters.
        SettleLanguage(installFolder + "/Game/lang.sav");
        return SetupError{.text = BadRateLimitText(badValue, source)};
    }
    if (!SettleConnections(options.connections, installFolder, download.connections, badValue, source)) {
        SettleLanguage(installFolder + "/Game/lang.sav");
        return SetupError{.text = BadConnectionsText(badValue, source)};
    }
    UpdateSetup setup{
        .connect =
            TcpConnectionFactory(options.server, ConnectionTimeouts{.receiveBytesPerSecond = download.limitRate}),
        .installFolder = installFolder,
        .publisherKeys = ParsePublisherKeys(build::kPublisherKeys),
        .inventoryMode = options.verify ? InventoryMode::Verify : InventoryMode::Trusted,
    };
    // The connection count is used only here; the TCP factory above is filled in either way.
    if (!options.releaseUrl.empty()) {
        setup.http = http::HttpFetcherSettings{
            .baseUrl = options.releaseUrl, .maxInFlight = download.connections, .bytesPerSecond = download.limitRate};
    }
    return setup;
}

}  // namespace zarn
