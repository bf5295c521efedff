// A real nginx for a test or a benchmark: its own configuration and prefix in
// a temporary folder (no system service, no daemon), serving one web root on
// 127.0.0.1 at a free port with the reference settings of deploy/nginx/. Its
// access log tells which connection carried each request; a second log, which
// byte range each asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace zarn::test {

// One line of the access log (deploy/nginx/zarn-http.conf's "zarn" format).
struct AccessLogEntry {
    std::uint64_t connection = 0;  // nginx's serial number of the connection
    std::uint64_t connectionRequests = 0;
    std::string method;
    std::string path;
    std::string protocol;  // "HTTP/1.1", "HTTP/2.0"
    int status = 0;
    std::uint64_t bodyBytesSent = 0;
};

// One line of the range log: a request, the byte range its Range header asked
// for and what nginx sent back.
struct RangeLogEntry {
    std::uint64_t connection = 0;
    std::uint64_t connectionRequests = 0;  // this request's number on its connection, from 1
    std::string path;                      // as the client asked for it
    std::optional<std::uint64_t> first;    // the range "bytes=FIRST-LAST", when there was one
    std::optional<std::uint64_t> last;
    int status = 0;
    std::uint64_t bodyBytesSent = 0;
};

class NginxProcess {
public:
    NginxProcess();
    ~NginxProcess();  // stops nginx if it still runs
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;

    // Serves `webRoot` and waits until nginx accepts connections. False when it
    // does not start (ErrorLog() says why). With `tls`, over HTTPS and HTTP/2
    // with a certificate for 127.0.0.1 made for this run (CertificatePath()).
    bool Start(const std::filesystem::path& webRoot, bool tls = false,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/"
    std::string BaseUrl() const;
    // The self-signed certificate of a TLS nginx: the one CA a client must trust.
    std::filesystem::path CertificatePath() const { return m_prefix.Path() / "cert.pem"; }
    // Ends nginx (SIGTERM, then SIGKILL); true when it ended by itself in time.
    bool Stop();

    std::string AccessLogText() const;
    std::vector<AccessLogEntry> AccessLog() const;
    std::vector<RangeLogEntry> RangeLog() const;
    // A request of the test's own for /.marks/NAME (nginx answers 404), on a
    // connection of its own: its line in the logs, once this returns, divides
    // what clients asked before from what they ask after. Plain HTTP only;
    // false when nginx does not answer.
    bool Mark(const std::string& name) const;
    std::string ErrorLog() const;

private:
    bool StartOnce(const std::filesystem::path& webRoot, std::chrono::steady_clock::time_point giveUp);
    bool MakeCertificate() const;
    void WriteConfig(const std::filesystem::path& webRoot) const;

    TempDir m_prefix;
    ChildProcess m_child;
    std::uint16_t m_port = 0;
    bool m_tls = false;
};

// The nginx binary: $ZARN_NGINX, else /usr/sbin/nginx, else "nginx" from PATH.
std::string NginxBinary();

}  // namespace zarn::test
