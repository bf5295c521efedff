// The list form of Fetch, for every fetcher: a source that gives the list's
// requests in order, so that a request's index is its position in the list.
#include "http/HttpFetcher.h"

namespace zarn::http {

namespace {

class ListSource final : public HttpRequestSource {
public:
    ListSource(std::span<const HttpRequest> requests, HttpReceiver& receiver)
        : m_requests(requests), m_receiver(receiver) {}

    std::optional<HttpRequest> NextRequest() override {
        if (m_next == m_requests.size()) return std::nullopt;
        return m_requests[m_next++];
    }
    bool OnBody(std::size_t index, std::span<const std::uint8_t> bytes) override {
        return m_receiver.OnBody(index, bytes);
    }
    void OnDone(std::size_t index, const FetchResult& result) override { m_receiver.OnDone(index, result); }

    // The fetcher asks for every request unless it was cancelled: those it never got end Cancelled.
    void EndTheRestCancelled() {
        while (m_next < m_requests.size())
            m_receiver.OnDone(m_next++, {.error = FetchError::Cancelled, .bodyBytes = 0, .detail = {}});
    }

private:
    std::span<const HttpRequest> m_requests;
    HttpReceiver& m_receiver;
    std::size_t m_next = 0;
};

}  // namespace

void HttpFetcher::Fetch(std::span<const HttpRequest> requests, HttpReceiver& receiver) {
    ListSource source(requests, receiver);
    Fetch(source);
    source.EndTheRestCancelled();
}

}  // namespace zarn::http
