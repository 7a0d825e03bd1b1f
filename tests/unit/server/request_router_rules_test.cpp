// Pure rules used by request routing: device classification, the timed key
// list, and text quoting for generated script.
#include <gtest/gtest.h>

#include <string>

#include "server/device_class.h"
#include "server/js_text.h"
#include "server/timed_key_list.h"

namespace norva {
namespace {

TEST(ClassifyDeviceTest, Table) {
  struct Case {
    const char* agent;
    uint32_t flags;
  } cases[] = {
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36", 1},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) Mobile/15E148", 4 + 32 + 2 + 256},
      {"Mozilla/5.0 (Linux; Android 13; Pixel 7) Mobile Safari/537.36", 4 + 2 + 16},
      {"Mozilla/5.0 (Linux; Android 13; SM-X700) Safari/537.36", 8 + 2 + 16},
      // "Mobile" at the very end does not count: an Android tablet.
      {"Mozilla/5.0 (Linux; Android 9) Mobile", 8 + 2 + 16},
      // Android 2 phones do not say Mobile.
      {"Mozilla/5.0 (Linux; U; Android 2.3.6)", 4 + 2 + 16},
      {"Mozilla/5.0 (iPad; CPU OS 12_0 like Mac OS X)", 8 + 64 + 2 + 256},
      {"Mozilla/5.0 (iPod touch; CPU iPhone OS 9) Mobile/13B", 4 + 32 + 128 + 2 + 256},
      // Silk never counts as an Android phone.
      {"Mozilla/5.0 (Linux; Android 4.0; Silk/3.4) Mobile Safari", 8 + 2 + 16},
      {"Mozilla/5.0 (BB10; Touch) Mobile/10.0", 4 + 2},
      {"Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1)", 4 + 2 + 16},
      {"Mozilla/5.0 (PlayBook; U; RIM Tablet OS); en-US)", 8 + 2},
      {"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; ARM; Touch)", 8 + 2},
      {"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)", 1},
      // Case-sensitive: "iphone" is not an iPhone.
      {"my iphone browser", 1},
      {"", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyDevice(c.agent), c.flags) << c.agent;
}

class TimedKeyListTest : public ::testing::Test {
protected:
  int64_t now = 1000000;
  TNorvaTimedKeyList keys{[this] { return now; }};
};

TEST_F(TimedKeyListTest, SlidingWindowAsInFloodDetection) {
  // Two new sessions 1 s apart: the second is refused; one 1.5 s later is
  // refused as well because each match restarts the window; after more than
  // 2 s of quiet the address is admitted again.
  EXPECT_FALSE(keys.IsRecentKey("NEW_10.0.0.1", 2000));
  now += 1000;
  EXPECT_TRUE(keys.IsRecentKey("NEW_10.0.0.1", 2000));
  now += 1500;
  EXPECT_TRUE(keys.IsRecentKey("NEW_10.0.0.1", 2000));
  now += 2001;
  EXPECT_FALSE(keys.IsRecentKey("NEW_10.0.0.1", 2000));
  // Exactly at the time to live the entry is still alive.
  now += 2000;
  EXPECT_TRUE(keys.IsRecentKey("NEW_10.0.0.1", 2000));
}

TEST_F(TimedKeyListTest, KeysAreSeparateCaseSensitiveAndTruncated) {
  EXPECT_FALSE(keys.IsRecentKey("abc", 5000));
  EXPECT_FALSE(keys.IsRecentKey("ABC", 5000));
  EXPECT_TRUE(keys.IsRecentKey("abc", 5000));
  // Blank keys never match and are not stored.
  EXPECT_FALSE(keys.IsRecentKey("   ", 5000));
  EXPECT_FALSE(keys.IsRecentKey("   ", 5000));
  // Only the first 80 characters are kept, so longer keys that share them match.
  const std::string base(80, 'k');
  EXPECT_FALSE(keys.IsRecentKey(base + "one", 5000));
  EXPECT_TRUE(keys.IsRecentKey(base + "two", 5000));
}

TEST_F(TimedKeyListTest, ZeroTimeToLiveRemovesTheEntry) {
  EXPECT_FALSE(keys.IsRecentKey("1.2.3.4", 5000));
  EXPECT_FALSE(keys.IsRecentKey("1.2.3.4", 0));     // removes, answers false
  EXPECT_FALSE(keys.IsRecentKey("1.2.3.4", 5000));  // so this is new again
  EXPECT_TRUE(keys.IsRecentKey("1.2.3.4", 5000));
  // With time to live 0 nothing is added.
  EXPECT_FALSE(keys.IsRecentKey("5.6.7.8", 0));
  EXPECT_FALSE(keys.IsRecentKey("5.6.7.8", 0));
}

TEST_F(TimedKeyListTest, ExpiredEntriesAreSweptWithoutAffectingLiveOnes) {
  for (int i = 0; i < 100; ++i) keys.IsRecentKey("old" + std::to_string(i), 100);
  keys.IsRecentKey("live", 100000);
  now += 5000;
  keys.IsRecentKey("other", 100);
  EXPECT_EQ(keys.Count(), 2u);
  EXPECT_TRUE(keys.IsRecentKey("live", 100000));
}

TEST(QuoteJSTextTest, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"<html>", "\"\\x3Chtml\\x3E\""},
      {"l1\r\nl2\rl3\nl4", "\"l1\\nl2\\nl3\\nl4\""},
      {"x\x04y", "\"xy\""},
      {"/* c */", "\"\\/\\* c \\*\\/\""},
      {std::string("a\x01") + "n", "\"a\\n\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"it's\ttab", "\"it's\ttab\""},
      // Regular-expression literals.
      {"\x03^a+$", "/^a+$/"},
      {"\x03/x/i", "/x/i"},
      // Embedded script expressions.
      {std::string("total %\x02") + "1 items", "\"total \"+%1+\" items\""},
      {std::string("%\x02") + "1", "%1"},
      {std::string("%\x02") + "1 left", "%1+\" left\""},
      {std::string("n=%\x02") + "0", "\"n=\"+%0"},
      // Without the expression mark "%" is text.
      {"%1", "\"%1\""},
      {"n=%0", "\"n=%0\""},
      // A ";" or a non-digit after "%" keeps it a plain string.
      {"a %1;", "\"a %1;\""},
      {"100%", "\"100%\""},
      {"%d items", "\"%d items\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteJSText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace norva
