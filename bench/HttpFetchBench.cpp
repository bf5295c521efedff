// zarn-bench-http-fetch BASE_URL LIST IN_FLIGHT...: fetches every file of LIST
// (lines "PATH SIZE", paths relative to BASE_URL) once per IN_FLIGHT count,
// each round with a fresh fetcher (new connections), the bodies counted and
// dropped. Prints one line per round: requests in flight, files, MiB, seconds,
// MiB/s, connections opened. Exits 1 when a file does not arrive whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "http/HttpFetcher.h"
#include "platform/Clock.h"

namespace {

using namespace zarn::http;

struct ListedFile {
    std::string path;
    std::uint64_t size = 0;
};

std::vector<ListedFile> ReadList(const char* path) {
    std::vector<ListedFile> files;
    std::ifstream in(path);
    ListedFile file;
    while (in >> file.path >> file.size) files.push_back(file);
    return files;
}

class CountingReceiver : public HttpReceiver {
public:
    explicit CountingReceiver(const std::vector<ListedFile>& files) : m_files(files) {}
    bool OnBody(std::size_t, std::span<const std::uint8_t> bytes) override {
        m_bytes += bytes.size();
        return true;
    }
    void OnDone(std::size_t index, const FetchResult& result) override {
        if (result.Succeeded() && result.bodyBytes == m_files[index].size) return;
        ++m_failed;
        std::fprintf(stderr, "%s: status %d, %s %s\n", m_files[index].path.c_str(), result.status,
                     std::string(FetchErrorName(result.error)).c_str(), result.detail.c_str());
    }
    std::uint64_t Bytes() const { return m_bytes; }
    int Failed() const { return m_failed; }

private:
    const std::vector<ListedFile>& m_files;
    std::uint64_t m_bytes = 0;
    int m_failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: zarn-bench-http-fetch BASE_URL LIST IN_FLIGHT...\n", stderr);
        return 64;
    }
    const std::vector<ListedFile> files = ReadList(argv[2]);
    std::vector<HttpRequest> requests;
    for (const ListedFile& file : files) requests.push_back({file.path});
    std::printf("%9s %6s %8s %8s %8s %11s\n", "in_flight", "files", "MiB", "seconds", "MiB/s", "connections");
    int status = 0;
    for (int arg = 3; arg < argc; ++arg) {
        HttpFetcherSettings settings;
        settings.baseUrl = argv[1];
        settings.maxInFlight = static_cast<unsigned>(std::atoi(argv[arg]));
        auto fetcher = MakeHttpFetcher(settings);
        if (!fetcher) return 2;
        CountingReceiver receiver(files);
        const std::int64_t start = zarn::platform::MonotonicNs();
        fetcher->Fetch(requests, receiver);
        const double seconds = static_cast<double>(zarn::platform::MonotonicNs() - start) / 1e9;
        const double mib = static_cast<double>(receiver.Bytes()) / (1024.0 * 1024.0);
        std::printf("%9u %6zu %8.1f %8.3f %8.1f %11llu\n", settings.maxInFlight, files.size(), mib, seconds,
                    mib / seconds, static_cast<unsigned long long>(fetcher->Stats().connectionsOpened));
        std::fflush(stdout);
        if (receiver.Failed() != 0) status = 1;
    }
    return status;
}
