/*
 * Runs a real nginx on a loopback port, with its configuration, logs and temporary files in one
 * private prefix folder, and parses the logs back into entries. Start makes a certificate if TLS
 * is wanted, then repeats StartOnce, which picks a port, writes the configuration for it, spawns
 * nginx and polls until a connection succeeds. m_tls and m_port must be set before WriteConfig
 * runs, since the listen line is built from them; BaseUrl and Mark use the same port afterwards.
 * Mark sends a named request and waits for its answer to end, by which time its log lines can be
 * read.
 */
#include "tests/support/NginxProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TestData.h"

namespace zarn::test {

namespace {

// Every attempt picks a port anew, but they share the one deadline that Start computes.
constexpr int kStartAttempts = 5;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nobody listens on now. nginx cannot tell which port it got when told
// port 0, so the fixture picks one and tries again should another process take
// it in between.
std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // Binding to port 0 makes the kernel choose a free port, and getsockname tells which. The
    // socket is closed before nginx binds the port; a result of 0 means failure.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address = Loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// "bytes=FIRST-LAST" -> FIRST and LAST; nothing for any other form ("-": no Range header).
void ParseRange(const std::string& header, RangeLogEntry& entry) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    char end = 0;
    // The %c catches trailing text, so exactly two conversions mean a plain range. "bytes=0-99"
    // gives 2 and is kept as 0 and 99; "bytes=500-" gives 1 and "bytes=0-99,200-299" gives 3, and
    // both leave the entry untouched.
    if (std::sscanf(header.c_str(), "bytes=%llu-%llu%c", &first, &last, &end) != 2) return;
    entry.first = first;
    entry.last = last;
}

// `"GET /path HTTP/1.1"` -> method and path.
void ParseRequestLine(const std::string& request, AccessLogEntry& entry) {
    std::istringstream words(request);
    words >> entry.method >> entry.path >> entry.protocol;
}

}  // namespace

std::string NginxBinary() {
    // An empty variable counts as unset. The last resort is a bare name, which works because
    // StartOnce turns on the PATH search.
    if (const char* chosen = std::getenv("ZARN_NGINX"); chosen != nullptr && *chosen != '\0') return chosen;
    if (::access("/usr/sbin/nginx", X_OK) == 0) return "/usr/sbin/nginx";
    return "nginx";
}

NginxProcess::NginxProcess() = default;

NginxProcess::~NginxProcess() { Stop(); }

std::string NginxProcess::BaseUrl() const {
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + "/";
}

bool NginxProcess::MakeCertificate() const {
    const std::filesystem::path prefix = m_prefix.Path();
    std::string output;
    // The key is left without a password (-nodes) so that nginx can load it unattended. The
    // address stands in subjectAltName because clients that connect to an IP address check it
    // there.
    return RunProgram("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       (prefix / "key.pem").string(), "-out", CertificatePath().string(), "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                      output) == 0;
}

void NginxProcess::WriteConfig(const std::filesystem::path& webRoot) const {
    const std::filesystem::path prefix = m_prefix.Path();
    const std::string deploy = ZARN_NGINX_CONFIG_DIR;
    std::ofstream out(prefix / "nginx.conf", std::ios::trunc);
    // One process in the foreground, every path inside the prefix; as root,
    // stay root (the web root is a private temporary folder).
    out << "daemon off;\nmaster_process off;\n";
    if (::geteuid() == 0) out << "user root;\n";
    // Order matters in the http block: the zarn format is not defined here, so the include has to
    // come before the access_log that names it, just as log_format precedes the use of
    // zarn_ranges. Both access_log lines take effect, so a request is written to both files.
    out << "pid " << (prefix / "nginx.pid").string() << ";\n"
        << "error_log " << (prefix / "error.log").string() << " notice;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n"
        << "  include " << deploy << "/zarn-http.conf;\n"
        << "  access_log " << (prefix / "access.log").string() << " zarn;\n"
        << "  log_format zarn_ranges '$connection $connection_requests $request_uri \"$http_range\" "
           "$status $body_bytes_sent';\n"
        << "  access_log " << (prefix / "ranges.log").string() << " zarn_ranges;\n";
    // Without these lines nginx would use its built-in temporary paths, which may lie outside the
    // prefix and be closed to an ordinary user.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        out << "  " << temp << "_temp_path " << (prefix / "temp" / temp).string() << ";\n";
    }
    out << "  server {\n"
        << "    listen 127.0.0.1:" << m_port << (m_tls ? " ssl http2" : "") << ";\n";
    if (m_tls) {
        out << "    ssl_certificate " << CertificatePath().string() << ";\n"
            << "    ssl_certificate_key " << (prefix / "key.pem").string() << ";\n";
    }
    out << "    root " << webRoot.string() << ";\n"
        << "    include " << deploy << "/zarn-release.conf;\n"
        << "  }\n"
        << "}\n";
}

bool NginxProcess::StartOnce(const std::filesystem::path& webRoot, std::chrono::steady_clock::time_point giveUp) {
    m_port = FreeLoopbackPort();
    if (m_port == 0) return false;
    // nginx makes the temp folders themselves but not their parent.
    std::filesystem::create_directories(m_prefix.Path() / "temp");
    WriteConfig(webRoot);
    const std::filesystem::path prefix = m_prefix.Path();
    ChildProcess::Setup setup;
    setup.stdoutTo = prefix / "stdout.log";
    setup.stderrTo = prefix / "stderr.log";
    setup.searchPath = true;
    // -e covers messages from before the configuration is read, which would otherwise go to the
    // built-in log path.
    const std::vector<std::string> args = {
        "-p", prefix.string(), "-c", (prefix / "nginx.conf").string(), "-e", (prefix / "error.log").string()};
    if (!m_child.Start(NginxBinary(), args, setup)) return false;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (Accepts(m_port)) return true;
        // A zero time-out just polls. An exit code, or -1 with no child running (ended by a
        // signal), means nginx is gone, for instance because the port was taken; Start may then
        // try another port.
        if (m_child.Wait(std::chrono::milliseconds(0)) != -1 || !m_child.Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child must be gone before another Start, which refuses while one still runs.
    m_child.Kill();
    return false;
}

bool NginxProcess::Start(const std::filesystem::path& webRoot, bool tls, std::chrono::milliseconds timeout) {
    // The deadline is set before the certificate is made, so that time counts against `timeout`
    // too.
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    m_tls = tls;
    if (tls && !MakeCertificate()) return false;
    for (int attempt = 0; attempt < kStartAttempts && std::chrono::steady_clock::now() < giveUp; ++attempt) {
        if (StartOnce(webRoot, giveUp)) return true;
    }
    m_port = 0;
    return false;
}

// True when nginx was not running or ended within five seconds of SIGTERM; false when it had to be
// killed.
bool NginxProcess::Stop() {
    if (!m_child.Running()) return true;
    m_child.Signal(SIGTERM);
    // Wait gives -1 both for an end by signal and for a time-out; Running tells them apart.
    if (m_child.Wait(std::chrono::seconds(5)) != -1 || !m_child.Running()) return true;
    m_child.Kill();
    return false;
}

std::string NginxProcess::AccessLogText() const { return ReadWholeFile(m_prefix.Path() / "access.log"); }

std::string NginxProcess::ErrorLog() const {
    return ReadWholeFile(m_prefix.Path() / "error.log") + ReadWholeFile(m_prefix.Path() / "stderr.log");
}

std::vector<AccessLogEntry> NginxProcess::AccessLog() const {
    std::vector<AccessLogEntry> entries;
    std::istringstream lines(AccessLogText());
    std::string line;
    // $remote_addr $connection $connection_requests [$time_iso8601] "$request" $status $body_bytes_sent ...
    while (std::getline(lines, line)) {
        AccessLogEntry entry;
        std::istringstream fields(line);
        std::string address, time;
        fields >> address >> entry.connection >> entry.connectionRequests >> time;
        const auto open = line.find('"');
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) continue;
        ParseRequestLine(line.substr(open + 1, close - open - 1), entry);
        std::istringstream rest(line.substr(close + 1));
        rest >> entry.status >> entry.bodyBytesSent;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<RangeLogEntry> NginxProcess::RangeLog() const {
    std::vector<RangeLogEntry> entries;
    std::istringstream lines(ReadWholeFile(m_prefix.Path() / "ranges.log"));
    std::string line;
    // $connection $connection_requests $request_uri "$http_range" $status $body_bytes_sent
    while (std::getline(lines, line)) {
        RangeLogEntry entry;
        std::istringstream fields(line);
        std::string range;
        // A line with a missing or unreadable field is dropped whole.
        if (!(fields >> entry.connection >> entry.connectionRequests >> entry.path >> range >> entry.status >>
              entry.bodyBytesSent))
            continue;
        // Requests without a usable range stay in the list, with first and last as RangeLogEntry
        // initialises them.
        if (range.size() >= 2 && range.front() == '"' && range.back() == '"')
            ParseRange(range.substr(1, range.size() - 2), entry);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool NginxProcess::Mark(const std::string& name) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address = Loopback(m_port);
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // "Connection: close" makes nginx end the connection after the answer; with keep-alive the
    // loop below would sit in recv until nginx gave up the idle connection.
    const std::string request = "GET /.marks/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end the
    // test. A partial send counts as failure.
    answered =
        answered && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    // nginx writes the request's log lines before it closes the connection:
    // once the answer has ended, they are in the files.
    char buffer[4096];
    // A connection closed without a single byte is no answer. The status is not looked at, so a
    // 404 for the mark's path is as good as a 200.
    bool any = false;
    for (ssize_t got = 1; answered && got > 0;) {
        got = ::recv(fd, buffer, sizeof buffer, 0);
        answered = got >= 0;
        any = any || got > 0;
    }
    ::close(fd);
    return answered && any;
}

}  // namespace zarn::test
