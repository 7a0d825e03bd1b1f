#include "admin/log_repeat_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva {
namespace {

using TLines = std::vector<TNorvaLogRepeatFilter::TLine>;

std::vector<std::string> Texts(const TLines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back("[" + l.Category + "]" + l.Message);
  return out;
}

TEST(LogRepeatFilterTest, FirstLineOfAKindThenOneSummaryPerInterval) {
  int64_t now = 0;
  TNorvaLogRepeatFilter filter(1000, [&] { return now; });
  TLines summaries;
  EXPECT_TRUE(filter.Admit("1.2.3.4", "Session flood detected", summaries));
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(filter.Admit("1.2.3.4", "Session flood detected", summaries));
  // Another kind is not held back by the first.
  EXPECT_TRUE(filter.Admit("5.6.7.8", "Can not create more sessions", summaries));
  EXPECT_TRUE(summaries.empty());
  now = 999;
  EXPECT_FALSE(filter.Admit("1.2.3.4", "Session flood detected", summaries));
  // Once the interval is over, the next line of any kind brings the summaries
  // of the kinds that were counted; a kind counted nothing has none.
  now = 1000;
  EXPECT_TRUE(filter.Admit("9.9.9.9", "Other", summaries));
  EXPECT_EQ(Texts(summaries), std::vector<std::string>{"[1.2.3.4]Session flood detected ... repeated 100 times"});
  summaries.clear();
  EXPECT_TRUE(filter.Admit("1.2.3.4", "Session flood detected", summaries));
  EXPECT_FALSE(filter.Admit("1.2.3.4", "Session flood detected", summaries));
  now = 2500;
  EXPECT_TRUE(filter.Admit("1.2.3.4", "Session flood detected", summaries));
  EXPECT_EQ(Texts(summaries), std::vector<std::string>{"[1.2.3.4]Session flood detected ... repeated 1 times"});
}

TEST(LogRepeatFilterTest, ManyDistinctKindsDoNotGrowWithoutBound) {
  int64_t now = 0;
  TNorvaLogRepeatFilter filter(60000, [&] { return now; });
  TLines summaries;
  EXPECT_TRUE(filter.Admit("", "kind 0", summaries));
  EXPECT_FALSE(filter.Admit("", "kind 0", summaries));
  for (int i = 1; i < 10000; ++i) filter.Admit("", "kind " + std::to_string(i), summaries);
  // The table was emptied on the way: the count of kind 0 came out as a summary
  // and kind 0 is admitted again.
  EXPECT_EQ(Texts(summaries), std::vector<std::string>{"[]kind 0 ... repeated 1 times"});
  EXPECT_TRUE(filter.Admit("", "kind 0", summaries));
}

}  // namespace
}  // namespace norva
