// The control panel's figures: the application's traffic with the panel's
// own subtracted, latency quantiles from the histogram, the history ring,
// request rates and the shortening of session identifiers.
#include <gtest/gtest.h>

#include <chrono>

#include "monitor/monitor_snapshot.h"

namespace norva {
namespace {

using namespace std::chrono_literals;

TEST(ApplicationTraffic, SubtractsTheControlPanelsOwnSessionsRequestsBytesAndLatency) {
  // The third argument of CountRequest and the second of SessionEnded mark the panel's share. Here
  // that is events with i >= 5, the second page and the session ended with reason 5.
  TNorvaGUIServerStats stats;
  // Application: 3 sessions created, one timed out; 5 event answers 200, 1
  // page, 2 files answered 304; the panel: 2 sessions (one closed), 4 events
  // and 1 page, all 200.
  stats.SessionsCreated = 5;
  stats.ControlPanelSessionsCreated = 2;
  stats.SessionEnded(1);
  stats.SessionEnded(5, true);
  for (int i = 0; i < 9; ++i) stats.CountRequest(TNorvaRequestKind::Event, 200, i >= 5);
  stats.CountRequest(TNorvaRequestKind::Page, 200);
  stats.CountRequest(TNorvaRequestKind::Page, 200, true);
  stats.CountRequest(TNorvaRequestKind::File, 304);
  stats.CountRequest(TNorvaRequestKind::File, 304);
  stats.BytesSent = 1000;
  stats.ControlPanelBytesSent = 300;
  stats.BytesReceived = 500;
  stats.ControlPanelBytesReceived = 120;
  stats.EventLatency.Observe(2ms);
  stats.EventLatency.Observe(2ms);
  stats.ControlPanelEventLatency.Observe(2ms);
  stats.EventLatency.Observe(300ms);

  const TNorvaApplicationTraffic t = ApplicationTraffic(stats);
  // Worked numbers: 5 created minus 2 panel sessions gives 3, and 3 minus the one application
  // session that ended gives 2 alive. Events are 9 minus 4 = 5, pages 2 minus 1 = 1, and all 2
  // files count, for a total of 8.
  EXPECT_EQ(t.SessionsCreated, 3);
  EXPECT_EQ(t.SessionsAlive, 2);
  EXPECT_EQ(t.SessionsEnded[1], 1);
  EXPECT_EQ(t.SessionsEnded[5], 0);
  EXPECT_EQ(t.Requests[static_cast<size_t>(TNorvaRequestKind::Event)], 5);
  EXPECT_EQ(t.Requests[static_cast<size_t>(TNorvaRequestKind::Page)], 1);
  EXPECT_EQ(t.Requests[static_cast<size_t>(TNorvaRequestKind::File)], 2);
  EXPECT_EQ(t.RequestsTotal(), 8);
  // Status 200 counts 5 events and 1 page, and 304 counts the 2 files. Bytes are 1000 − 300 = 700
  // sent and 500 − 120 = 380 received.
  EXPECT_EQ(t.AnswersByStatus, (std::map<int, int64_t>{{200, 6}, {304, 2}}));
  EXPECT_EQ(t.BytesSent, 700);
  EXPECT_EQ(t.BytesReceived, 380);
  // The two 2 ms events minus the panel's one leave 1 in the 2 ms bucket. The single 300 ms event
  // lands in bucket 8.
  EXPECT_EQ(t.EventLatency[1], 1);  // (0.001, 0.0025]
  EXPECT_EQ(t.EventLatency[8], 1);  // (0.25, 0.5]
}

TEST(LatencyQuantile, InterpolatesInsideTheBucketThatHoldsTheRank) {
  std::array<int64_t, kLatencyBuckets> b{};
  EXPECT_EQ(LatencyQuantile(b, 0.5), 0) << "no observations";
  b[0] = 10;  // all in (0, 1 ms]
  // All 10 observations sit in the first bucket, so the median interpolates halfway between 0 and
  // 0.001 s.
  EXPECT_DOUBLE_EQ(LatencyQuantile(b, 0.5), 0.0005);
  b = {};
  b[2] = 50;  // (2.5 ms, 5 ms]
  b[6] = 50;  // (50 ms, 100 ms]
  // Rank 50 of 100 falls at the end of bucket 2, whose upper bound is 0.005. Rank 99 is 49 of the
  // 50 observations in bucket 6, so the result is 0.05 + 0.05 × 49/50.
  EXPECT_DOUBLE_EQ(LatencyQuantile(b, 0.5), 0.005);
  EXPECT_DOUBLE_EQ(LatencyQuantile(b, 0.99), 0.05 + 0.05 * 49.0 / 50.0);
  b = {};
  b[kLatencyBuckets - 1] = 3;  // above the last bound
  // The overflow bucket has no upper bound, so any quantile in it returns the last bound.
  EXPECT_DOUBLE_EQ(LatencyQuantile(b, 0.5), TNorvaLatencyHistogram::kBounds.back());
}

TEST(MonitorHistory, KeepsTheNewestSamplesOldestFirstOnceTheRingIsFull) {
  // A ring of capacity 3 receives 5 samples. It grows to 2 after two, then keeps only 3, 4 and 5,
  // oldest first.
  TNorvaMonitorHistory h(3);
  EXPECT_TRUE(h.Samples().empty());
  for (int i = 1; i <= 5; ++i) {
    TNorvaMonitorSample s;
    s.Sessions = i;
    h.Add(s);
    if (i == 2) {
      ASSERT_EQ(h.Samples().size(), 2u);
    }
  }
  const auto samples = h.Samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].Sessions, 3);
  EXPECT_EQ(samples[1].Sessions, 4);
  EXPECT_EQ(samples[2].Sessions, 5);
  // 120 samples × 5 s = 600 s.
  EXPECT_EQ(TNorvaMonitorHistory().Capacity(), 120u) << "ten minutes of 5-second samples";
}

TEST(RequestRates, AreTheDifferencesOverTheInterval) {
  const std::array<int64_t, kRequestKinds> before{10, 20, 0, 0, 5}, after{30, 20, 7, 0, 5};
  // Rates are (after − before) / seconds: (30 − 10) / 2 = 10, 0 for an unchanged count and 7 / 2 =
  // 3.5. A zero interval or a falling counter gives 0.
  const auto rates = RequestRates(before, after, 2.0);
  EXPECT_DOUBLE_EQ(rates[0], 10);
  EXPECT_DOUBLE_EQ(rates[1], 0);
  EXPECT_DOUBLE_EQ(rates[2], 3.5);
  EXPECT_DOUBLE_EQ(RequestRates(before, after, 0)[0], 0) << "no interval, no rate";
  EXPECT_DOUBLE_EQ(RequestRates(after, before, 1)[0], 0) << "counters never run backwards";
}

TEST(SessionIdentifiers, AreShortenedInTheListAndMaskedInLogLines) {
  // The first six characters are kept, followed by "...", and a "3_" prefix is kept in front of
  // them. Inside log lines only identifiers are shortened. The hexadecimal field and the shorter
  // words stay as they are.
  EXPECT_EQ(ShortSessionId("fkZWpmWXty114622351"), "fkZWpm...");
  EXPECT_EQ(ShortSessionId("3_fkZWpmWXty114622351"), "3_fkZWpm...");
  EXPECT_EQ(MaskSessionIds("x: 1 [127.0.0.1]:Session <fkZWpmWXty114622351> Created."),
            "x: 1 [127.0.0.1]:Session <fkZWpm...> Created.");
  EXPECT_EQ(MaskSessionIds("norvaprint: 00004F49: 10:21:50 [TNorvaServerModule]:Server First Init."),
            "norvaprint: 00004F49: 10:21:50 [TNorvaServerModule]:Server First Init.")
      << "shorter words stay";
}

TEST(FormatBytes, PicksTheUnit) {
  // Units step by 1024. Bytes below 1024 print whole, while larger values print with one decimal,
  // for example 1536 = 1.5 × 1024 → "1.5 KB".
  EXPECT_EQ(FormatBytes(512), "512 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KB");
  EXPECT_EQ(FormatBytes(5.0 * 1024 * 1024), "5.0 MB");
}

}  // namespace
}  // namespace norva
