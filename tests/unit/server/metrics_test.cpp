/*
 * Checks the text that RenderMetrics produces from TNorvaGUIServerStats: cumulative latency
 * histogram buckets with inclusive bounds, request counters labelled by kind and status code, and
 * session gauges and counters by end reason.
 */
#include "server/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/http_compression.h"
#include "server/server_stats.h"

namespace norva {
namespace {

using namespace std::chrono_literals;

// Prefixing "\n" lets the first line match, and requiring "\n" after the line makes it a
// whole-line match, so a longer line sharing the prefix does not count.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// 500us falls in 0.001 (1); 5000us equals 0.005 and counts there (2); 5001us lands in 0.01 (3); 2s
// in 2.5 (4); 20s exceeds 10 and counts only in +Inf (5). The sum is 0.0005 + 0.005 + 0.005001 + 2
// + 20 = 22.010501.
TEST(MetricsTest, EventLatencyBucketsAreCumulativeWithInclusiveUpperBounds) {
  TNorvaGUIServerStats stats;
  // A duration equal to a bound belongs to that bucket ("le").
  for (std::chrono::nanoseconds d : {500us, 5000us, 5001us, 2000000us, 20000000us}) stats.EventLatency.Observe(d);
  TNorvaHTTPCompression compression;
  const std::string text = RenderMetrics(stats, compression);
  for (const char* line : {
           "norva_event_duration_seconds_bucket{le=\"0.001\"} 1",
           "norva_event_duration_seconds_bucket{le=\"0.0025\"} 1",
           "norva_event_duration_seconds_bucket{le=\"0.005\"} 2",
           "norva_event_duration_seconds_bucket{le=\"0.01\"} 3",
           "norva_event_duration_seconds_bucket{le=\"2.5\"} 4",
           "norva_event_duration_seconds_bucket{le=\"10\"} 4",
           "norva_event_duration_seconds_bucket{le=\"+Inf\"} 5",
           "norva_event_duration_seconds_count 5",
           "norva_event_duration_seconds_sum 22.010501",
       })
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
}

// Sessions alive is created minus ended: 3 − 2 = 1. Code 700 lies within 0..999 and is kept, and
// no File request is counted, so no "file" series appears.
TEST(MetricsTest, RequestsAppearPerKindAndStatusOnceCounted) {
  TNorvaGUIServerStats stats;
  stats.CountRequest(TNorvaRequestKind::Event, 200);
  stats.CountRequest(TNorvaRequestKind::Event, 200);
  stats.CountRequest(TNorvaRequestKind::Page, 700);
  stats.CountRequest(TNorvaRequestKind::Other, 1234);  // outside 0..999: code 0
  stats.SessionsCreated = 3;
  stats.SessionEnded(1);
  stats.SessionEnded(200);  // unknown reason byte: "unknown"
  TNorvaHTTPCompression compression;
  const std::string text = RenderMetrics(stats, compression);
  for (const char* line : {
           "norva_http_requests_total{kind=\"event\",code=\"200\"} 2",
           "norva_http_requests_total{kind=\"page\",code=\"700\"} 1",
           "norva_http_requests_total{kind=\"other\",code=\"0\"} 1",
           "norva_sessions_alive 1",
           "norva_sessions_ended_total{reason=\"timed_out\"} 1",
           "norva_sessions_ended_total{reason=\"unknown\"} 1",
       })
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
  EXPECT_EQ(text.find("kind=\"file\""), std::string::npos);
}

}  // namespace
}  // namespace norva
