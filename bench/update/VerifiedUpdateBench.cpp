// zarn-bench-verified-update: one update run of the engine, in-process, against
// a running server, timed from start to its end; with --key the engine holds
// that minisign public key and checks the publisher's manifest as a signed
// launcher does. Prints "SECONDS OUTCOME". scripts/bench-verify drives it.
// Usage: zarn-bench-verified-update --server HOST:PORT --install DIR [--key LINE]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "net/ServerSettings.h"
#include "net/cLocalUser.h"
#include "update/PublisherKeys.h"
#include "update/UpdateWorker.h"

namespace {

// Keeps only the end of the run.
class EndSink final : public zarn::UpdateSink {
public:
    void PostStatus(zarn::TextId, std::int32_t, std::uint32_t) override {}
    void PostProgress(std::uint32_t, std::int32_t) override {}
    void PostError(zarn::TextId id) override { End("error: text " + std::to_string(id)); }
    void PostNotEnoughSpace(std::uint64_t, std::uint64_t) override { End("error: not enough disk space"); }
    void PostDone() override { End("done"); }

    std::string Wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_outcome.empty(); });
        return m_outcome;
    }

private:
    void End(std::string outcome) {
        const std::lock_guard lock(m_mutex);
        m_outcome = std::move(outcome);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_outcome;
};

}  // namespace

int main(int argc, char** argv) {
    std::string server;
    std::string install;
    std::string key;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--server")
            server = argv[i + 1];
        else if (option == "--install")
            install = argv[i + 1];
        else if (option == "--key")
            key = argv[i + 1];
    }
    const auto colon = server.rfind(':');
    if (install.empty() || colon == std::string::npos) {
        std::fputs("usage: zarn-bench-verified-update --server HOST:PORT --install DIR [--key LINE]\n", stderr);
        return 64;
    }
    zarn::ServerSettings settings = zarn::DefaultServerSettings();
    settings.host = server.substr(0, colon);
    settings.port = static_cast<std::uint16_t>(std::stoi(server.substr(colon + 1)));
    zarn::PublisherKeys keys = zarn::ParsePublisherKeys(key);
    if (keys.required && keys.keys.empty()) {
        std::fputs("not a minisign public key line\n", stderr);
        return 64;
    }
    std::filesystem::create_directories(install);

    EndSink sink;
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    {
        zarn::UpdateWorker worker(sink, {.connect = zarn::TcpConnectionFactory(settings),
                                         .installFolder = install,
                                         .publisherKeys = std::move(keys)});
        if (!worker.Begin()) return 1;
        outcome = sink.Wait();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.3f %s\n", elapsed.count(), outcome.c_str());
    return outcome == "done" ? 0 : 1;
}
