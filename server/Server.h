// The update server process: publishes the root, listens, accepts launchers up
// to the connection limit, and reacts to signals (SIGHUP publishes again,
// SIGTERM and SIGINT stop it). Serving runs on an io_context with one thread
// per core; publishing runs on threads of its own.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/FileLock.h"
#include "server/Catalog.h"
#include "server/Metrics.h"
#include "server/MetricsServer.h"
#include "server/Options.h"
#include "server/Publisher.h"

namespace zarn::server {

class Server {
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runs until a stop signal; the process exit code (0 after a clean stop).
    int Run();

private:
    struct Io;

    bool PrepareFolders();
    bool PrepareServeFolder();
    int RunPublish();
    // Publishes the root (`listed`: its listing, when taken already) and
    // writes its snapshot; null when publishing failed.
    CatalogPtr PublishSnapshot(bool first, PublishSummary& summary, std::optional<FolderListing> listed = std::nullopt);
    // The snapshot the cache's pointer names, when it is not the one served
    // already; null (and the reason logged) when it cannot be used.
    CatalogPtr LoadCurrentSnapshot(bool quiet);
    void RequestStop();
    void RequestPublish();
    void PublishLoop(std::stop_token stop);
    void ReloadLoop(std::stop_token stop);
    CatalogPtr CurrentCatalog() const;
    void SetCatalog(CatalogPtr catalog);
    void LogServing() const;
    void LogSummary(const char* what, const PublishSummary& summary) const;
    void Shutdown();

    Options m_options;
    PublishSettings m_publish;
    platform::FileLock m_cacheLock;  // the cache folder is this server's alone
    std::unique_ptr<Io> m_io;

    Metrics m_metrics;
    MetricsServer m_metricsServer;
    mutable std::mutex m_catalogMutex;
    CatalogPtr m_catalog;
    std::string m_failedSnapshot;  // a snapshot that could not be loaded; not tried again until SIGHUP

    std::stop_source m_stop;
    std::mutex m_stateMutex;
    std::condition_variable_any m_stateChanged;
    bool m_publishRequested = false;
    std::jthread m_publisher;
};

}  // namespace zarn::server
