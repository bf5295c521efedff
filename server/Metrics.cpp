/*
 * Sorts the free text with which a session ends into a small set of classes, and writes the
 * server's counters out as Prometheus text. ClassifyEnd turns the text into an EndReason, which is
 * the index into m_ended, and EndReasonLabel gives the label shown for it. Render loads the
 * atomics one by one while sessions go on counting, so totals in one scrape can differ slightly
 * from each other. The snapshot fields are the exception: SetSnapshot writes them and Render reads
 * them under one mutex.
 */
#include "server/Metrics.h"

#include <BuildSettings.h>

#include <cstdio>
#include <utility>

namespace zarn::server {
namespace {

// One row of the table that ClassifyEnd searches. Only the start of a reason is compared, so
// details that follow it, such as a number of seconds, do not matter.
struct Prefix {
    std::string_view text;
    EndReason reason;
};

// The beginnings of the reasons that Session logs.
constexpr Prefix kPrefixes[] = {
    {"peer closed the connection", EndReason::PeerClosed},
    {"receive failed", EndReason::ReceiveFailed},
    {"send failed", EndReason::SendFailed},
    {"bad frame", EndReason::BadFrame},
    {"first message id", EndReason::BadHello},
    {"wrong hello text", EndReason::BadHello},
    {"bad PROXY header", EndReason::BadProxyHeader},
    {"unexpected message id", EndReason::UnexpectedMessage},
    {"requested a path that is not published", EndReason::UnknownPath},
    {"no hello within", EndReason::HelloTimeout},
    {"idle for", EndReason::IdleTimeout},
    {"peer stopped reading", EndReason::StoppedReading},
    {"server could not read its cached data", EndReason::CacheUnreadable},
    {"server stopping", EndReason::ServerStopping},
};

// Writes one metric with its HELP and TYPE lines, which the format wants once per name; a metric
// with several labelled rows therefore cannot go through here. The help text is not escaped, so it
// must hold no newline or backslash.
void Counter(std::string& out, std::string_view name, std::string_view help, std::uint64_t value) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" counter\n");
    out.append(name).append(" ").append(std::to_string(value)).append("\n");
}

// `labels` is either empty or a finished block with its braces, its values already passed through
// Quoted.
void Gauge(std::string& out, std::string_view name, std::string_view help, std::string_view labels, double value) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" gauge\n");
    char text[32];
    // Seventeen significant digits bring a double back exactly and keep a Unix time such as
    // 1700000000 in plain digits, where %g alone would round it to 1.7e+09.
    std::snprintf(text, sizeof text, "%.17g", value);
    out.append(name).append(labels).append(" ").append(text).append("\n");
}

// A label value: backslash, quote and newline escaped.
std::string Quoted(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        // A newline is replaced, not just preceded by a backslash, because a raw one would end the
        // sample line; the continue keeps it out.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

// The first matching prefix wins, and text that matches none, the empty text included, counts as
// Other. The table depends on the wording of the log texts: one that is reworded without its row
// here quietly moves to Other.
EndReason ClassifyEnd(std::string_view reason) {
    for (const Prefix& prefix : kPrefixes) {
        if (reason.starts_with(prefix.text)) return prefix.reason;
    }
    return EndReason::Other;
}

// These strings are label values, so changing one starts a new time series and breaks queries on
// the old one. The return after the switch answers for values outside the enum.
const char* EndReasonLabel(EndReason reason) {
    switch (reason) {
        case EndReason::PeerClosed: return "peer_closed";
        case EndReason::ReceiveFailed: return "receive_failed";
        case EndReason::SendFailed: return "send_failed";
        case EndReason::BadFrame: return "bad_frame";
        case EndReason::BadHello: return "bad_hello";
        case EndReason::BadProxyHeader: return "bad_proxy_header";
        case EndReason::UnexpectedMessage: return "unexpected_message";
        case EndReason::UnknownPath: return "unknown_path";
        case EndReason::HelloTimeout: return "hello_timeout";
        case EndReason::IdleTimeout: return "idle_timeout";
        case EndReason::StoppedReading: return "stopped_reading";
        case EndReason::CacheUnreadable: return "cache_unreadable";
        case EndReason::ServerStopping: return "server_stopping";
        case EndReason::Other: return "other";
    }
    return "other";
}

// The three fields change under one lock, so a scrape cannot pair a new id with an old publish
// time. Setting the same id again still counts as a load.
void Metrics::SetSnapshot(std::string id, std::int64_t publishedUnix) {
    const std::lock_guard lock(m_snapshotMutex);
    m_snapshotId = std::move(id);
    m_publishedUnix = publishedUnix;
    ++m_snapshotLoads;
}

std::string Metrics::Render(std::size_t open) const {
    const auto ended = [this](EndReason reason) {
        return m_ended[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
    };
    std::string out;
    Gauge(out, "zarn_connections_open", "Launcher connections open now.", "", static_cast<double>(open));
    Counter(out, "zarn_connections_total", "Launcher connections accepted.",
            m_connections.load(std::memory_order_relaxed));
    Counter(out, "zarn_connections_refused_total", "Connections closed at once: the connection limit was reached.",
            m_refused.load(std::memory_order_relaxed));
    out.append("# HELP zarn_connections_ended_total Launcher connections ended, by reason.\n");
    out.append("# TYPE zarn_connections_ended_total counter\n");
    // A row is written for each reason, even at zero, so a series exists before its first event.
    // The loop relies on Other staying the last enumerator, since kEndReasonCount is taken from
    // it.
    for (std::size_t i = 0; i < kEndReasonCount; ++i) {
        const auto reason = static_cast<EndReason>(i);
        out.append("zarn_connections_ended_total{reason=\"").append(EndReasonLabel(reason)).append("\"} ");
        out.append(std::to_string(ended(reason))).append("\n");
    }
    Counter(out, "zarn_files_sent_total", "Files sent whole.", m_files.load(std::memory_order_relaxed));
    Counter(out, "zarn_bytes_sent_total", "Bytes written to launchers.", m_bytes.load(std::memory_order_relaxed));
    Counter(out, "zarn_hello_timeouts_total", "Connections that sent no hello in time.",
            ended(EndReason::HelloTimeout));
    // The sums here and below reuse classes already listed by reason above, so adding them to that
    // metric would count connections twice. With 3 idle and 2 that stopped reading, this shows 5.
    Counter(out, "zarn_idle_timeouts_total", "Connections idle or not reading for too long.",
            ended(EndReason::IdleTimeout) + ended(EndReason::StoppedReading));
    Counter(out, "zarn_bad_frames_total", "Connections ended by a frame that breaks the protocol.",
            ended(EndReason::BadFrame) + ended(EndReason::BadHello) + ended(EndReason::UnexpectedMessage));
    {
        const std::lock_guard lock(m_snapshotMutex);
        // The value is a constant 1; the information is in the label, which queries can join on.
        Gauge(out, "zarn_snapshot_info", "The snapshot that new connections get.", "{id=" + Quoted(m_snapshotId) + "}",
              1);
        Gauge(out, "zarn_snapshot_publish_time_seconds", "When that snapshot was published (Unix time).", "",
              static_cast<double>(m_publishedUnix));
        Counter(out, "zarn_snapshot_loads_total", "Snapshots taken into service.", m_snapshotLoads);
    }
    Gauge(out, "zarn_build_info", "The server's build.", "{version=" + Quoted(build::kVersion) + "}", 1);
    return out;
}

}  // namespace zarn::server
