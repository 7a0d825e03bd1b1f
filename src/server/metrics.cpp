/*
 * Turns the server's session, request, connection and compression counters into one text in the
 * Prometheus exposition format. RenderMetrics reads the stats object's counters and the
 * compression totals in a fixed order and feeds them to a TWriter. TWriter appends each family's
 * HELP and TYPE lines, then that family's sample lines, to one string that is handed back at the
 * end. Label and Bound format the label texts. Each value is read by its own load when its line is
 * written, so different lines can reflect different moments.
 */
#include "server/metrics.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "http/http_compression.h"
#include "server/server_stats.h"

namespace norva {

namespace {

// Label values of the counters indexed by enumerations (server_stats.h).
constexpr const char* kKindNames[kRequestKinds] = {"page", "event", "file", "control", "other"};
// RenderMetrics indexes these arrays by slot number, so each must list one name per slot in the
// order of its enumeration; kLimitNames is used with the slots of LimitRefusals.
constexpr const char* kLimitNames[kLimitRefusals] = {"max_sessions", "flood", "one_per_ip", "one_per_pc"};
// Termination reasons 0..7, in the order of trUnknown .. trOnePerPC.
constexpr const char* kReasonNames[kTerminationReasons] = {
    "unknown", "timed_out", "shadow", "by_user", "server_shutdown", "browser_closed", "one_per_ip", "one_per_pc"};

// Builds the page in FText. A family's Family call must come before its Sample calls, because the
// format expects HELP and TYPE ahead of the samples. Take moves the text out, so it is called
// once, at the end.
class TWriter {
public:
  // Family("x", "counter", "Things.") appends "# HELP x Things." and "# TYPE x counter", each
  // followed by a newline.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    FText.append("# HELP ").append(name).append(" ").append(help).append("\n");
    FText.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  // Labels are written inside braces only when they are non-empty: Sample("x", "", 0.5) gives "x
  // 0.5".
  void Sample(std::string_view name, std::string_view labels, double value) {
    FText.append(name);
    if (!labels.empty()) FText.append("{").append(labels).append("}");
    // The shortest text that reads back as the same double.
    char buf[64];
    // std::to_chars without a format picks the shortest form that round-trips, e.g. 0.25 gives
    // "0.25"; .ptr is the end of the written characters.
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    FText.append(" ").append(buf, end).append("\n");
  }
  // Integer counters are written with all their digits rather than passed through a double:
  // Sample("x", "kind=\"page\"", 3) gives x{kind="page"} 3.
  void Sample(std::string_view name, std::string_view labels, int64_t value) {
    FText.append(name);
    if (!labels.empty()) FText.append("{").append(labels).append("}");
    FText.append(" ").append(std::to_string(value)).append("\n");
  }
  std::string Take() { return std::move(FText); }

private:
  std::string FText;
};

// Label("code", "200") gives code="200". The value is not escaped; the values passed in this file
// are fixed names and decimal numbers.
std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + std::string(value) + "\"";
}

// %g writes up to six significant digits without trailing zeros, so a bound of 0.25 becomes "0.25"
// and 10 becomes "10".
std::string Bound(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

}  // namespace

std::string RenderMetrics(const TNorvaGUIServerStats& s, const TNorvaHTTPCompression& compression) {
  TWriter w;
  const int64_t created = s.SessionsCreated.load();
  w.Family("norva_sessions_alive", "gauge", "Sessions that exist now.");
  // Alive is derived, not counted: 10 created and 3 ended in total give 7.
  w.Sample("norva_sessions_alive", "", created - s.SessionsEndedTotal());
  w.Family("norva_sessions_created_total", "counter", "Sessions created.");
  w.Sample("norva_sessions_created_total", "", created);
  w.Family("norva_sessions_ended_total", "counter", "Sessions ended, by termination reason.");
  // Every reason gets a line, zeros included, so the label set stays the same from scrape to
  // scrape.
  for (size_t r = 0; r < kTerminationReasons; ++r)
    w.Sample("norva_sessions_ended_total", Label("reason", kReasonNames[r]), s.SessionsEnded[r].load());

  w.Family("norva_http_requests_total", "counter", "HTTP requests answered, by kind and status code.");
  // Only pairs with a count above zero are written, so a kind and status code appear once they
  // have been answered; for example, 5 event requests answered with 200 give
  // kind="event",code="200" 5.
  for (size_t k = 0; k < kRequestKinds; ++k)
    for (int code = 0; code < TNorvaGUIServerStats::kStatusSlots; ++code)
      if (int64_t n = s.RequestCount(static_cast<TNorvaRequestKind>(k), code); n > 0)
        w.Sample("norva_http_requests_total", Label("kind", kKindNames[k]) + "," + Label("code", std::to_string(code)),
                 n);
  w.Family("norva_session_requests_in_flight", "gauge", "Session requests being processed now.");
  w.Sample("norva_session_requests_in_flight", "", static_cast<int64_t>(s.SessionRequestsInFlight.load()));
  w.Family("norva_http_received_bytes_total", "counter", "Bytes of request heads and parameters received.");
  w.Sample("norva_http_received_bytes_total", "", s.BytesReceived.load());
  w.Family("norva_http_sent_bytes_total", "counter",
           "Bytes of response bodies sent (files, session answers, control answers).");
  w.Sample("norva_http_sent_bytes_total", "", s.BytesSent.load());

  w.Family("norva_compression_input_bytes_total", "counter", "Bytes of response bodies before compression.");
  w.Sample("norva_compression_input_bytes_total", "", compression.TotalBefore());
  w.Family("norva_compression_output_bytes_total", "counter", "Bytes of those bodies after compression.");
  w.Sample("norva_compression_output_bytes_total", "", compression.TotalAfter());
  w.Family("norva_compression_ratio", "gauge", "Share of the compressed bytes saved: 1 - output / input.");
  w.Sample("norva_compression_ratio", "", compression.Ratio());

  // The histogram holds a count per interval, while the format wants each le bucket to hold
  // everything up to its bound; hence the running sum. The loop runs one past the last bound, and
  // that pass is the +Inf bucket. With bounds 0.1 and 1 and buckets 2, 3, 1, the lines read 2, 5
  // and 6.
  w.Family("norva_event_duration_seconds", "histogram", "Time from receiving an event request to its answer.");
  int64_t cumulative = 0;
  const auto& bounds = TNorvaLatencyHistogram::kBounds;
  for (size_t i = 0; i <= bounds.size(); ++i) {
    cumulative += s.EventLatency.Bucket(i);
    w.Sample("norva_event_duration_seconds_bucket", Label("le", i < bounds.size() ? Bound(bounds[i]) : "+Inf"),
             cumulative);
  }
  w.Sample("norva_event_duration_seconds_sum", "", s.EventLatency.SumSeconds());
  // After the loop, cumulative is the total of all buckets, which the format requires _count to
  // equal.
  w.Sample("norva_event_duration_seconds_count", "", cumulative);

  w.Family("norva_event_retries_total", "counter", "Event requests repeated by the browser after a failed attempt.");
  w.Sample("norva_event_retries_total", "", s.RetriedRequests.load());
  w.Family("norva_event_cached_answers_total", "counter", "Repeated event requests answered from the answer cache.");
  w.Sample("norva_event_cached_answers_total", "", s.CachedAnswers.load());
  w.Family("norva_sequence_recoveries_total", "counter",
           "Missing sequence numbers given up so that a session could go on.");
  w.Sample("norva_sequence_recoveries_total", "", s.SequenceRecoveries.load());

  w.Family("norva_connections_open", "gauge", "HTTP connections open now.");
  w.Sample("norva_connections_open", "", static_cast<int64_t>(s.OpenConnections.load()));
  w.Family("norva_connections_refused_total", "counter",
           "Connections refused over MaxConnections or MaxConnectionsPerIP.");
  w.Sample("norva_connections_refused_total", "", s.RefusedConnections.load());
  w.Family("norva_limit_refusals_total", "counter",
           "New sessions refused by an admission limit (one_per_pc: an older session of the browser replaced).");
  // One line per admission limit, zeros included.
  for (size_t l = 0; l < kLimitRefusals; ++l)
    w.Sample("norva_limit_refusals_total", Label("limit", kLimitNames[l]), s.LimitRefusals[l].load());
  return w.Take();
}

}  // namespace norva
