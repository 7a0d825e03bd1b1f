// The per-session response cache and the Base64 answer wrapping.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session/base64.h"
#include "session/response_cache.h"

namespace norva {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class ResponseCacheTest : public ::testing::Test {
protected:
  void TearDown() override { (void)std::system(("rm -rf " + root).c_str()); }
  std::string root = [] {
    char t[] = "/tmp/norva_seq_XXXXXX";
    return std::string(mkdtemp(t)) + "/";
  }();
  std::vector<std::string> log;
  TNorvaResponseCache cache{root + "sid/_SEQ/", [this](const std::string& l) { log.push_back(l); }};
};

TEST_F(ResponseCacheTest, ShortAnswersStayInMemoryLongOnesGoToUtf16Files) {
  // 256 UTF-16 units stay in memory even when they take more UTF-8 bytes.
  const std::string withPair = std::string(254, 'a') + "\xC3\xA9\xF0\x9F\x98\x80";  // 254 + 1 + 2 = 257 units
  const std::string exactly256 = std::string(255, 'a') + "\xC3\xA9";
  const std::string longer = std::string(256, 'b') + "\xE2\x82\xAC";  // 257 units
  cache.Store(1, exactly256);
  cache.Store(2, longer);
  cache.Store(3, withPair);
  EXPECT_FALSE(Exists(root + "sid/_SEQ/1"));
  ASSERT_TRUE(Exists(root + "sid/_SEQ/2"));
  // Raw UTF-16 little-endian, no byte-order mark.
  const std::string bytes = ReadFile(root + "sid/_SEQ/2");
  ASSERT_EQ(bytes.size(), 257u * 2);
  EXPECT_EQ(bytes.substr(0, 2), std::string("b\0", 2));
  EXPECT_EQ(bytes.substr(512, 2), std::string("\xAC\x20", 2));
  EXPECT_TRUE(Exists(root + "sid/_SEQ/3"));  // a surrogate pair counts as two units
  std::string text;
  for (auto [seq, expected] : std::vector<std::pair<int, std::string>>{{1, exactly256}, {2, longer}, {3, withPair}}) {
    ASSERT_TRUE(cache.Lookup(seq, text));
    EXPECT_EQ(text, expected);
  }
  EXPECT_FALSE(cache.Lookup(4, text));
  // A sequence is stored once; a second answer does not replace the first.
  cache.Store(1, "other");
  ASSERT_TRUE(cache.Lookup(1, text));
  EXPECT_EQ(text, exactly256);
  // A missing file reads as an empty answer.
  ::unlink((root + "sid/_SEQ/2").c_str());
  ASSERT_TRUE(cache.Lookup(2, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(log.empty());
}

TEST_F(ResponseCacheTest, The65thAnswerEvictsTheOldestAndItsFile) {
  const std::string big(300, 'x');
  cache.Store(0, big);
  for (int seq = 1; seq < 64; ++seq) cache.Store(seq, "s" + std::to_string(seq));
  std::string text;
  EXPECT_TRUE(cache.Lookup(0, text));
  EXPECT_TRUE(Exists(root + "sid/_SEQ/0"));
  cache.Store(64, "s64");
  EXPECT_FALSE(cache.Lookup(0, text));
  EXPECT_FALSE(Exists(root + "sid/_SEQ/0"));
  EXPECT_TRUE(cache.Lookup(1, text));
  EXPECT_TRUE(cache.Lookup(64, text));
  cache.Store(65, "s65");
  EXPECT_FALSE(cache.Lookup(1, text));
}

TEST_F(ResponseCacheTest, UnwritableFolderIsLogged) {
  std::ofstream(root + "blocker") << "file, not a folder";
  TNorvaResponseCache bad(root + "blocker/_SEQ/", [this](const std::string& l) { log.push_back(l); });
  bad.Store(7, std::string(400, 'z'));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Error creating SEQ file:" + root + "blocker/_SEQ/7, Error:", 0), 0u) << log[0];
}

TEST(Base64AnswerTest, Wrapping) {
  EXPECT_EQ(WrapBase64Answer(""), "");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(PercentEncodePath("a b\"%\xC3\xA9/;=&x"), "a%20b%22%25%C3%A9/;=&x");
  // alert("é"); -> percent-encoded, then Base64.
  EXPECT_EQ(WrapBase64Answer("alert(\"\xC3\xA9\");"), "___BASE64___" + Base64Encode("alert(%22%C3%A9%22);"));
}

}  // namespace
}  // namespace norva
