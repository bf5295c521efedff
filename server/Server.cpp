/*
 * Runs one of three modes: publish and exit, serve snapshots that another process publishes, or do
 * both. Run opens the port, starts the I/O threads, obtains a first catalog and only then accepts
 * connections, after which it sleeps until a stop is requested. A background thread replaces the
 * catalog on request. Signal handlers only set flags under m_stateMutex and notify; the catalog
 * itself is guarded by m_catalogMutex. Shutdown takes everything down in a fixed order and may be
 * called more than once.
 */
#include "server/Server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <vector>

#include "server/ConnectionManager.h"
#include "platform/HostProcess.h"
#include "server/Log.h"
#include "server/Session.h"
#include "server/SnapshotStore.h"

namespace zarn::server {
namespace {

using Clock = std::chrono::steady_clock;
// Stopping must finish well inside two seconds.
constexpr auto kStopGrace = std::chrono::milliseconds(1500);

// hardware_concurrency may return 0 when the number is unknown, and a pool needs at least one
// thread.
unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Snapshots (and their cache entries) kept after a publish: the new one and the
// one before, which replicas that have not looked yet still serve.
constexpr std::size_t kKeptSnapshots = 2;

// Wall-clock time, unlike Clock: the value is stored in the snapshot and has to mean the same to
// other processes.
std::int64_t UnixMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Everything of Asio in one place. Members are destroyed in reverse order: the
// io_context goes first, and with it any session it still holds, while the
// connection list those sessions remove themselves from is still there.
struct Server::Io {
    explicit Io(unsigned threads)
        : context(static_cast<int>(threads)),
          work(context.get_executor()),
          acceptor(asio::make_strand(context)),
          signals(context, SIGINT, SIGTERM),
          reload(context, SIGHUP) {}

    ConnectionManager connections;
    asio::io_context context;
    // Keeps context.run() from returning while nothing is pending, until Shutdown resets it.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::ip::tcp::acceptor acceptor;
    asio::signal_set signals;
    asio::signal_set reload;
    std::vector<std::thread> threads;
};

Server::Server(Options options) : m_options(std::move(options)) {}

Server::~Server() { Shutdown(); }

bool Server::PrepareFolders() {
    std::error_code ec;
    // canonical needs an existing path and resolves links, so a missing root is reported here.
    const auto root = std::filesystem::canonical(m_options.root, ec);
    if (ec) {
        LogError("cannot use the root " + m_options.root.string() + ": " + ec.message());
        return false;
    }
    auto cache = m_options.cache.empty() ? DefaultCacheFolder(root) : std::filesystem::absolute(m_options.cache, ec);
    if (cache.empty()) {
        LogError("the root " + root.string() + " has no parent folder for the cache; give --cache");
        return false;
    }
    std::string error;
    if (!CheckFolders(root, cache, error)) {
        LogError(error);
        return false;
    }
    // Two servers on one cache would delete each other's half-written and
    // unused entries: the second one refuses to start.
    std::filesystem::create_directories(cache, ec);
    // The lock file lives in the cache folder, so the folder is created first. The lock is a
    // member because it has to outlast this function.
    if (!m_cacheLock.TryLock((cache / ".lock").string())) {
        LogError("the cache folder " + cache.string() +
                 " is in use by another update server; give each its own --cache");
        return false;
    }
    // Set only after all checks have passed. Publishing uses every core, whatever thread count was
    // chosen for connections.
    m_publish.root = root;
    m_publish.cache = cache;
    m_publish.threads = Cores();
    m_publish.mapData = m_options.mapData;
    m_publish.terminal = platform::StderrIsTerminal();
    return true;
}

// A serving replica only reads the cache: no lock, no clean-up, no writes.
bool Server::PrepareServeFolder() {
    std::error_code ec;
    const auto cache = std::filesystem::absolute(m_options.cache, ec);
    if (ec || !std::filesystem::is_directory(cache, ec)) {
        LogError("the cache folder " + m_options.cache.string() + " is not a folder; run 'publish' into it first");
        return false;
    }
    // The root stays unset: this mode never calls Publish, only LoadCurrentSnapshot.
    m_publish.cache = cache;
    m_publish.mapData = m_options.mapData;
    return true;
}

// Publishes, then records the result as a snapshot. Null means that there is no list; a catalog
// with an empty snapshot id means that the list is good but could not be recorded. RunPublish
// treats the second case as a failure, while a running server serves the list anyway.
CatalogPtr Server::PublishSnapshot(bool first, PublishSummary& summary, std::optional<FolderListing> listed) {
    CatalogPtr catalog = Publish(m_publish, m_stop.get_token(), summary, std::move(listed));
    if (!catalog) return nullptr;
    const SnapshotStore store(m_publish.cache);
    const Snapshot snapshot = SnapshotStore::FromCatalog(*catalog, UnixMillis());
    std::string error;
    if (!store.Commit(snapshot, error)) {
        // The list in memory is good; only replicas miss this publish.
        LogError("cannot write the snapshot: " + error);
        return catalog;
    }
    LogInfo("snapshot " + snapshot.id + " written");
    // Only the first publish of a process prunes; later ones leave older snapshots and their
    // entries in place.
    if (first) {
        const std::size_t removed = store.Prune(kKeptSnapshots);
        if (removed != 0) LogInfo("removed " + std::to_string(removed) + " cache entries no kept snapshot uses");
    }
    // Catalogs are shared as const, so the id is attached by building a second one from the same
    // entries.
    return std::make_shared<const Catalog>(catalog->Entries(), snapshot.id, snapshot.publishedUnix);
}

// Null covers both "nothing new" and "failed", so callers simply keep the catalog they have. With
// quiet set, a missing snapshot is not logged and a snapshot that has failed before is not tried
// again.
CatalogPtr Server::LoadCurrentSnapshot(bool quiet) {
    const SnapshotStore store(m_publish.cache);
    const std::optional<std::string> id = store.CurrentId();
    if (!id) {
        if (!quiet)
            LogError("the cache folder " + m_publish.cache.string() + " has no snapshot; run 'publish' into it");
        return nullptr;
    }
    const CatalogPtr current = CurrentCatalog();
    if (current && current->SnapshotId() == *id) return nullptr;
    // Without this the watch would log the same error at every interval for as long as the broken
    // snapshot stays current.
    if (quiet && *id == m_failedSnapshot) return nullptr;
    std::string error;
    const std::optional<Snapshot> snapshot = store.Load(*id, error);
    CatalogPtr catalog = snapshot ? store.OpenCatalog(*snapshot, m_options.mapData, error) : nullptr;
    if (!catalog) {
        // No lock guards this field: Run uses it before the reload thread exists, and afterwards
        // only that thread does.
        m_failedSnapshot = *id;
        LogError("cannot serve snapshot " + *id + ": " + error +
                 (current ? "; new connections still get snapshot " + current->SnapshotId() : ""));
        return nullptr;
    }
    m_failedSnapshot.clear();
    return catalog;
}

int Server::RunPublish() {
    if (!PrepareFolders()) return 1;
    LogInfo("publishing " + m_publish.root.string() + " into " + m_publish.cache.string());
    PublishSummary summary;
    const CatalogPtr catalog = PublishSnapshot(true, summary);
    if (catalog) LogSummary("published", summary);
    // Here an unrecorded snapshot is a failure, because no replica could find what was published.
    if (!catalog || catalog->SnapshotId().empty()) return 1;
    std::printf("published snapshot %s\n", catalog->SnapshotId().c_str());
    std::fflush(stdout);
    return 0;
}

int Server::Run() {
    if (m_options.mode == Mode::Publish) return RunPublish();
    const auto fileLimit = platform::RaiseOpenFileLimit();
    // Serve mode takes the read-only check; the other mode that gets this far also writes to the
    // cache and needs its lock.
    if (m_options.mode == Mode::Serve ? !PrepareServeFolder() : !PrepareFolders()) return 1;
    // A folder that launchers would refuse is refused before the port is even
    // taken: nobody may be served from it, not even queued.
    std::optional<FolderListing> listed;
    if (m_options.mode == Mode::PublishAndServe) {
        listed = ListPublishable(m_publish.root);
        if (!listed) return 1;
    }

    const unsigned threads = m_options.threads != 0 ? m_options.threads : Cores();
    m_io = std::make_unique<Io>(threads);
    Io& io = *m_io;

    asio::error_code ec;
    const auto address = asio::ip::make_address(m_options.listenAddress, ec);
    if (ec) {
        LogError("cannot listen on " + m_options.listenAddress + ": not an IP address");
        return 1;
    }
    const asio::ip::tcp::endpoint endpoint(address, m_options.listenPort);
    // Each step runs only if the one before succeeded, so ec keeps the first error for the
    // message. The address option has to be set before bind to have an effect. From listen on, the
    // system queues players while the first publish is still running.
    io.acceptor.open(endpoint.protocol(), ec);
    if (!ec) io.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) io.acceptor.bind(endpoint, ec);
    if (!ec) io.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        LogError("cannot listen on " + m_options.listenAddress + ":" + std::to_string(m_options.listenPort) + ": " +
                 ec.message());
        return 1;
    }

    io.signals.async_wait([this](const asio::error_code& error, int) {
        // Cancelling the wait in Shutdown also calls this handler, with an error set; that is not
        // a request to stop.
        if (!error) RequestStop();
    });
    // A wait delivers one signal, so the handler arms itself again. It refers to this local
    // variable, which therefore has to outlive the I/O threads: each return below calls Shutdown
    // first, and that joins them.
    std::function<void(const asio::error_code&, int)> onHangUp = [this, &io, &onHangUp](const asio::error_code& error,
                                                                                        int) {
        if (error) return;
        RequestPublish();
        io.reload.async_wait(onHangUp);
    };
    io.reload.async_wait(onHangUp);
    // Started before the first publish, so that a signal can interrupt a long one. A hang-up in
    // that time is remembered in m_publishRequested and served once the background thread starts.
    for (unsigned i = 0; i < threads; ++i) io.threads.emplace_back([&io] { io.context.run(); });

    CatalogPtr catalog;
    PublishSummary summary;
    if (m_options.mode == Mode::Serve) {
        catalog = LoadCurrentSnapshot(false);
    } else {
        LogInfo("publishing " + m_publish.root.string() + " with the cache in " + m_publish.cache.string());
        catalog = PublishSnapshot(true, summary, std::move(listed));
    }
    if (!catalog) {
        // Read before Shutdown, which requests a stop itself. A publish that the operator
        // interrupted exits with 0, a failed one with 1.
        const bool stopped = m_stop.stop_requested();
        Shutdown();
        return stopped ? 0 : 1;
    }
    // Has to precede the accept loop and LogServing, which both use the current catalog without
    // testing it for null.
    SetCatalog(std::move(catalog));
    if (m_options.mode != Mode::Serve) LogSummary("published", summary);
    if (m_options.mode == Mode::Serve) LogServing();
    if (m_options.mode == Mode::Serve) {
        // The token passed in is the thread's own, separate from m_stop; the loops sleep on it,
        // and Shutdown requests both.
        m_publisher = std::jthread([this](std::stop_token stop) { ReloadLoop(stop); });
    } else {
        m_publisher = std::jthread([this](std::stop_token stop) { PublishLoop(stop); });
    }
    if (!m_options.metricsAddress.empty()) {
        std::string error;
        if (!m_metricsServer.Start(
                m_options.metricsAddress, m_options.metricsPort,
                [this, &io] { return m_metrics.Render(io.connections.Count()); }, error)) {
            LogError(error);
            Shutdown();
            return 1;
        }
        LogInfo("metrics on http://" + m_options.metricsAddress + ":" + std::to_string(m_metricsServer.Port()) +
                "/metrics");
    }

    {
        std::ostringstream line;
        // Reads the address back from the socket, which gives the real port when the configured
        // one is 0.
        line << "listening on " << io.acceptor.local_endpoint(ec) << " (" << threads << " threads, open-file limit "
             << fileLimit << ")\n";
        std::fputs(line.str().c_str(), stdout);
        std::fflush(stdout);
    }

    const SessionLimits limits{m_options.helloTimeout, m_options.idleTimeout, m_options.proxyProtocol, &m_metrics};
    asio::co_spawn(
        io.acceptor.get_executor(),
        [this, &io, limits]() -> asio::awaitable<void> {
            asio::steady_timer pause(io.acceptor.get_executor());
            while (io.acceptor.is_open()) {
                asio::error_code error;
                asio::ip::tcp::socket socket = co_await io.acceptor.async_accept(
                    asio::make_strand(io.context), asio::redirect_error(asio::use_awaitable, error));
                if (error) {
                    // Closing the acceptor in Shutdown makes the pending accept fail, and this is
                    // where the loop ends.
                    if (!io.acceptor.is_open()) break;
                    // Out of descriptors, most likely: wait a moment instead of spinning.
                    LogWarning("accept failed: " + error.message());
                    pause.expires_after(std::chrono::milliseconds(100));
                    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                    continue;
                }
                // The catalog is chosen at this moment, so a later SetCatalog only affects
                // connections accepted after it.
                auto session = std::make_shared<Session>(std::move(socket), CurrentCatalog(), limits, io.connections);
                // Added before Start, so that a session is in the list StopAll works through
                // before it does anything.
                if (!io.connections.TryAdd(session, m_options.maxConnections)) {
                    m_metrics.ConnectionRefused();
                    LogWarning("refused a connection: " + std::to_string(m_options.maxConnections) +
                               " connections are open");
                    session.reset();  // closes the socket at once
                    continue;
                }
                m_metrics.ConnectionOpened();
                session->Start();
            }
        },
        asio::detached);

    {
        std::unique_lock lock(m_stateMutex);
        m_stateChanged.wait(lock, [this] { return m_stop.stop_requested(); });
    }
    LogInfo("stopping");
    Shutdown();
    return 0;
}

void Server::RequestStop() {
    {
        // The flag changes under the mutex so that the change cannot slip between a waiter's test
        // and its sleep, which would lose the wakeup.
        const std::lock_guard lock(m_stateMutex);
        m_stop.request_stop();
    }
    m_stateChanged.notify_all();
}

void Server::RequestPublish() {
    {
        const std::lock_guard lock(m_stateMutex);
        m_publishRequested = true;
    }
    // Run and the background thread wait on the same condition with different tests, so notify_one
    // could wake the wrong one.
    m_stateChanged.notify_all();
}

// Publishes again on each request, one run at a time; requests that arrive
// during a run are folded into one more run.
void Server::PublishLoop(std::stop_token stop) {
    std::unique_lock lock(m_stateMutex);
    for (;;) {
        m_stateChanged.wait(lock, stop, [this] { return m_publishRequested; });
        if (stop.stop_requested() || m_stop.stop_requested()) return;
        // Cleared before the run starts: a request made during the run sets it again and causes
        // one more.
        m_publishRequested = false;
        // Released for the run, or RequestPublish would block an I/O thread until the publish is
        // over.
        lock.unlock();
        LogInfo("publishing again");
        PublishSummary summary;
        CatalogPtr catalog = PublishSnapshot(false, summary);
        if (catalog) {
            // Logged once new connections get it: scripts wait for this line.
            SetCatalog(std::move(catalog));
            LogSummary("published again", summary);
        } else if (!m_stop.stop_requested()) {
            LogError("publishing again failed; new connections still get the previous list");
        }
        lock.lock();
    }
}

// A replica takes the newest snapshot on SIGHUP, and on its own whenever the
// pointer names another one (looked at every watch interval).
void Server::ReloadLoop(std::stop_token stop) {
    std::unique_lock lock(m_stateMutex);
    for (;;) {
        const auto requested = [this] { return m_publishRequested; };
        // An interval of 0 turns the watch off, leaving only explicit requests. Otherwise the wait
        // also ends when the interval is over, with the flag still false.
        if (m_options.watchInterval.count() == 0) {
            m_stateChanged.wait(lock, stop, requested);
        } else {
            m_stateChanged.wait_for(lock, stop, m_options.watchInterval, requested);
        }
        if (stop.stop_requested() || m_stop.stop_requested()) return;
        const bool asked = m_publishRequested;
        m_publishRequested = false;
        lock.unlock();
        // An explicit request gives a snapshot that failed before another chance, and its errors
        // are logged again.
        if (asked) m_failedSnapshot.clear();
        if (CatalogPtr catalog = LoadCurrentSnapshot(!asked)) {
            SetCatalog(std::move(catalog));
            LogServing();  // once new connections get it: scripts wait for this line
        }
        lock.lock();
    }
}

CatalogPtr Server::CurrentCatalog() const {
    // The lock covers only the copying of the pointer. The holder's copy keeps that catalog alive
    // after SetCatalog replaces it.
    const std::lock_guard lock(m_catalogMutex);
    return m_catalog;
}

void Server::SetCatalog(CatalogPtr catalog) {
    // Comes before the move below, which leaves the parameter empty.
    m_metrics.SetSnapshot(catalog->SnapshotId(), catalog->PublishedUnix());
    const std::lock_guard lock(m_catalogMutex);
    m_catalog = std::move(catalog);
}

void Server::LogServing() const {
    const CatalogPtr catalog = CurrentCatalog();
    LogInfo("serving snapshot " + catalog->SnapshotId() + " (" + std::to_string(catalog->Entries().size()) + " files)");
}

void Server::LogSummary(const char* what, const PublishSummary& summary) const {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s %llu files, %.1f MiB (%.1f MiB compressed) in %.2f s: %llu compressed, %llu from the cache, "
                  "%llu skipped, %llu unused cache entries removed",
                  what, static_cast<unsigned long long>(summary.files), static_cast<double>(summary.bytes) / 1048576.0,
                  static_cast<double>(summary.packedBytes) / 1048576.0, summary.seconds,
                  static_cast<unsigned long long>(summary.compressed), static_cast<unsigned long long>(summary.reused),
                  static_cast<unsigned long long>(summary.skipped), static_cast<unsigned long long>(summary.pruned));
    LogInfo(line);
}

void Server::Shutdown() {
    // Stops a publish that is in progress; the join below would otherwise wait until it is
    // complete.
    m_stop.request_stop();
    m_metricsServer.Stop();
    if (m_publisher.joinable()) {
        // The loops do not wake for m_stop alone, so their own token is needed too. The thread is
        // joined before the I/O parts are taken down.
        m_publisher.request_stop();
        m_publisher.join();
    }
    // Null before Run has created it and after an earlier Shutdown, so the destructor may call
    // this again.
    if (!m_io) return;
    Io& io = *m_io;
    // Posted instead of called, because the accept loop may be using the acceptor on its strand
    // right now.
    asio::post(io.acceptor.get_executor(), [&io] {
        asio::error_code ignored;
        io.acceptor.close(ignored);
    });
    asio::post(io.context, [&io] {
        asio::error_code ignored;
        io.signals.cancel(ignored);
        io.reload.cancel(ignored);
    });
    // Let every connection close and log its line, within the grace period.
    // Asking again now and then also catches one accepted just before the
    // acceptor closed.
    const auto giveUp = Clock::now() + kStopGrace;
    for (int round = 0; io.connections.Count() != 0 && Clock::now() < giveUp; ++round) {
        // With sleeps of 10 ms, every tenth round asks again about every 100 ms. With no
        // connections open the loop ends at once.
        if (round % 10 == 0) io.connections.StopAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    io.work.reset();
    // Makes run() return even if handlers are still pending, so connections that outlast the grace
    // period cannot hold up the join.
    io.context.stop();
    for (std::thread& thread : io.threads) thread.join();
    // Only after the join, since the threads run inside this context. Sessions that are left are
    // released with it.
    m_io.reset();
}

}  // namespace zarn::server
