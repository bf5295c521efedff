/*
 * Sorts libcurl's many result codes into the few reasons a caller can act on, with Other for those
 * not listed. The result is not always final: CurlFetcher::Finish replaces it when the receiver
 * stopped the transfer, or when an http(s) request ends in an unsupported protocol.
 */
#include "http/CurlError.h"

namespace zarn::http {

FetchError FetchErrorFromCurl(CURLcode code) {
    switch (code) {
        // Finish handles success without calling this, and still reports ProtocolError if the
        // answer's head never ended.
        case CURLE_OK: return FetchError::None;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return FetchError::BadUrl;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return FetchError::ConnectFailed;
        case CURLE_OPERATION_TIMEDOUT: return FetchError::TimedOut;
        // Fewer bytes than Content-Length, or a chunked body that stopped
        // before its last chunk, with the connection closed in good order.
        case CURLE_PARTIAL_FILE: return FetchError::BodyTruncated;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2_STREAM: return FetchError::ConnectionDropped;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE: return FetchError::TlsFailed;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP3: return FetchError::ProtocolError;
        // A write callback that stops a transfer ends up here as CURLE_WRITE_ERROR, which is why
        // Finish looks at stoppedByReceiver first.
        default: return FetchError::Other;
    }
}

}  // namespace zarn::http
