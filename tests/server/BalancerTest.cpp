// Three read-only replicas behind a real HAProxy, configured from the deploy
// template: 300 launchers (the benchmark's load client) spread over them and
// all succeed; a replica killed mid-run fails only its own connections, the
// launchers started again reach the others, and the balancer's health check
// (the protocol's hello) marks the dead one down.
//
// The launcher's own retry after a dropped connection is not there yet, so
// the test starts the failed launchers again itself.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kLaunchers = 300;

std::uint16_t FreePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

std::string Endpoint(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// "failed" count from the load client's summary line; -1 when there is none.
int Failures(const std::string& output) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("([0-9]+) failed"))) return -1;
    return std::stoi(match[1]);
}

class Balancer {
public:
    bool Start(const fs::path& folder, const std::vector<std::uint16_t>& replicas) {
        m_port = FreePort();
        m_statsPort = FreePort();
        std::vector<std::string> args{"--maxconn", "4000", Endpoint(m_port), Endpoint(m_statsPort)};
        for (const std::uint16_t port : replicas) args.push_back(Endpoint(port));
        std::string config;
        if (RunProgram(ZARN_SOURCE_DIR "/deploy/haproxy-config", args, config) != 0) return false;
        m_config = folder / "haproxy.cfg";
        std::ofstream(m_config) << config;
        std::string check;
        if (RunProgram("haproxy", {"-c", "-f", m_config.string()}, check) != 0) {
            ADD_FAILURE() << check;
            return false;
        }
        return m_process.Start("haproxy", {"-db", "-f", m_config.string()});
    }

    std::uint16_t Port() const { return m_port; }

    // Each replica's row of the stats page: status ("UP", "DOWN", ...) and current sessions.
    struct Row {
        std::string status;
        int sessions = 0;
    };
    std::map<std::string, Row> Replicas() const {
        std::string csv;
        RunProgram("/usr/bin/python3",
                   {"-c", "import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())",
                    "http://" + Endpoint(m_statsPort) + "/stats;csv"},
                   csv, 10s);
        std::map<std::string, Row> rows;
        std::istringstream lines(csv);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
            if (fields.size() > 17 && fields[0] == "zarn_replicas" && fields[1].starts_with("replica")) {
                rows[fields[1]] = {fields[17], std::atoi(fields[4].c_str())};
            }
        }
        return rows;
    }

    // True once `replica` shows `status` within `timeout`.
    bool WaitFor(const std::string& replica, const std::string& status, std::chrono::milliseconds timeout) const {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        do {
            if (Replicas()[replica].status.starts_with(status)) return true;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < giveUp);
        return false;
    }

    std::string Log() const { return m_process.Output(); }

private:
    std::uint16_t m_port = 0;
    std::uint16_t m_statsPort = 0;
    fs::path m_config;
    LoggedProcess m_process;
};

TEST(BalancerTest, ReplicasBehindHAProxyServeEveryLauncherAndSurviveALoss) {
    TempDir tmp;
    const fs::path root = tmp.Path() / "root";
    const fs::path cache = tmp.Path() / "cache";
    std::string out;
    ASSERT_EQ(RunProgram(ZARN_LOAD_BINARY, {"generate", root.string(), "3"}, out), 0) << out;
    ASSERT_EQ(RunProgram(ZARN_SERVER_BINARY, {"publish", "--root", root.string(), "--cache", cache.string()}, out), 0)
        << out;

    std::vector<std::unique_ptr<ServerProcess>> replicas;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 3; ++i) {
        replicas.push_back(std::make_unique<ServerProcess>(ZARN_SERVER_BINARY));
        ASSERT_TRUE(replicas.back()->Start({"serve", "--cache", cache.string(), "--read-only", "--proxy-protocol"}));
        ports.push_back(replicas.back()->Port());
    }
    Balancer balancer;
    ASSERT_TRUE(balancer.Start(tmp.Path(), ports));
    for (const char* name : {"replica1", "replica2", "replica3"}) {
        ASSERT_TRUE(balancer.WaitFor(name, "UP", 10s)) << name << "\n" << balancer.Log();
    }

    // All launchers succeed, and every replica served some of them, each
    // logging the launcher's own address ("via" the balancer's).
    ASSERT_EQ(RunProgram(ZARN_LOAD_BINARY, {"zarn", std::to_string(balancer.Port()), std::to_string(kLaunchers)}, out),
              0)
        << out;
    EXPECT_EQ(Failures(out), 0) << out;
    std::cout << "through HAProxy: " << out;
    for (auto& replica : replicas) {
        EXPECT_TRUE(replica->WaitForLog("files, ")) << replica->Log();
        EXPECT_GT(replica->CountInLog(" via 127.0.0.1:"), 0u);
    }

    // Again, and the second replica dies while it serves.
    LoggedProcess load;
    ASSERT_TRUE(load.Start(ZARN_LOAD_BINARY, {"zarn", std::to_string(balancer.Port()), std::to_string(kLaunchers)}));
    for (int i = 0; i < 500 && balancer.Replicas()["replica2"].sessions < 10 && load.Running(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    replicas[1]->SendSignal(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    const int code = load.Wait(60s);
    const int failed = Failures(load.Output());
    std::cout << "with a replica killed: " << load.Output();
    EXPECT_GT(failed, 0) << "the kill came after the run: " << load.Output();
    EXPECT_EQ(code, failed > 0 ? 1 : 0);

    // The health check marks it down within seconds (checks every second, down after two misses).
    ASSERT_TRUE(balancer.WaitFor("replica2", "DOWN", 10s)) << balancer.Log();
    std::cout << "replica2 marked down "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count()
              << " s after the kill\n";

    // The failed launchers, started again, reach the replicas still up.
    if (failed > 0) {
        ASSERT_EQ(RunProgram(ZARN_LOAD_BINARY, {"zarn", std::to_string(balancer.Port()), std::to_string(failed)}, out),
                  0)
            << out;
        EXPECT_EQ(Failures(out), 0) << out;
    }
    EXPECT_EQ(replicas[0]->Stop(), 0);
    EXPECT_EQ(replicas[2]->Stop(), 0);
}

}  // namespace
}  // namespace zarn::test
