// The per-session response cache and the Base64 answer wrapping.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <algorithm>
#include <atomic>
#include <thread>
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
  std::string folder = root + "sid/_SEQ/";
  std::vector<std::string> log;
  TNorvaResponseCacheBudget budget{TNorvaResponseCacheBudget::kSharedLimitBytes};
  TNorvaResponseCache cache{folder, [this](const std::string& l) { log.push_back(l); }, budget};
};

// An answer about the size of the printer list's; i makes each one different.
std::string Answer(int i, size_t size = 1400) {
  std::string s = "answer " + std::to_string(i) + " \xC3\xA9\xF0\x9F\x98\x80 ";
  s.resize(size, 'x');
  return s;
}

TEST_F(ResponseCacheTest, AnswersStayInMemoryWithoutTouchingTheDisk) {
  for (int seq = 0; seq < 200; ++seq) cache.Store(seq, Answer(seq));
  // Not even the folder exists: no request wrote or deleted a file.
  EXPECT_FALSE(Exists(root + "sid"));
  EXPECT_EQ(cache.Count(), TNorvaResponseCache::kMaxEntries);
  EXPECT_EQ(budget.Used(), cache.MemoryBytes());
  EXPECT_LE(cache.MemoryBytes(), TNorvaResponseCache::kSessionLimitBytes);
  std::string text;
  EXPECT_FALSE(cache.Lookup(135, text));
  for (int seq : {136, 170, 199}) {
    ASSERT_TRUE(cache.Lookup(seq, text));
    EXPECT_EQ(text, Answer(seq));
  }
  // A sequence is stored once; a second answer does not replace the first.
  cache.Store(199, "other");
  ASSERT_TRUE(cache.Lookup(199, text));
  EXPECT_EQ(text, Answer(199));
  EXPECT_TRUE(log.empty());
}

TEST_F(ResponseCacheTest, OverTheSessionLimitTheOldestAnswersGoToUtf16Files) {
  const size_t big = TNorvaResponseCache::kSessionLimitBytes / 3;
  for (int seq = 0; seq < 5; ++seq) cache.Store(seq, Answer(seq, big));
  EXPECT_LE(cache.MemoryBytes(), TNorvaResponseCache::kSessionLimitBytes);
  // The two newest fit in memory, the three before them were written out.
  for (int seq = 0; seq < 5; ++seq) EXPECT_EQ(Exists(folder + std::to_string(seq)), seq < 3) << seq;
  // Raw UTF-16 little-endian, no byte-order mark: "a" + U+00E9 + U+1F600 (a pair).
  cache.Store(5, std::string(TNorvaResponseCache::kSessionLimitBytes + 1, 'a') + "\xC3\xA9\xF0\x9F\x98\x80");
  const std::string bytes = ReadFile(folder + "5");
  ASSERT_EQ(bytes.size(), (TNorvaResponseCache::kSessionLimitBytes + 1 + 3) * 2);
  EXPECT_EQ(bytes.substr(0, 2), std::string("a\0", 2));
  EXPECT_EQ(bytes.substr(bytes.size() - 6), std::string("\xE9\x00\x3D\xD8\x00\xDE", 6));
  // A retry after the spill answers the identical text.
  std::string text;
  for (int seq = 0; seq < 5; ++seq) {
    ASSERT_TRUE(cache.Lookup(seq, text));
    EXPECT_EQ(text, Answer(seq, big)) << seq;
  }
  // A missing file reads as an empty answer.
  ::unlink((folder + "0").c_str());
  ASSERT_TRUE(cache.Lookup(0, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(log.empty());
}

TEST_F(ResponseCacheTest, EvictionAndClearDeleteFilesAndReturnMemory) {
  const size_t big = TNorvaResponseCache::kSessionLimitBytes / 2;
  cache.Store(0, Answer(0, big));
  cache.Store(1, Answer(1, big));  // pushes 0 into its file
  ASSERT_TRUE(Exists(folder + "0"));
  for (int seq = 2; seq < 64; ++seq) cache.Store(seq, "s" + std::to_string(seq));
  std::string text;
  EXPECT_TRUE(cache.Lookup(0, text));
  cache.Store(64, "s64");  // the 65th answer evicts the oldest and its file
  EXPECT_FALSE(cache.Lookup(0, text));
  EXPECT_FALSE(Exists(folder + "0"));
  const size_t before = budget.Used();
  cache.Store(65, "s65");  // evicts 1, held in memory
  EXPECT_FALSE(cache.Lookup(1, text));
  EXPECT_LT(budget.Used(), before);
  cache.Store(66, Answer(66, big));
  cache.Store(67, Answer(67, big));
  cache.Store(68, Answer(68, big));
  ASSERT_TRUE(Exists(folder + "66"));
  cache.Clear();
  EXPECT_FALSE(Exists(folder + "66"));
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(budget.Used(), 0u);
}

TEST_F(ResponseCacheTest, TheSharedBudgetBoundsTheMemoryOfManySessions) {
  // Room for about 40 answers among 100 sessions that each store 10.
  TNorvaResponseCacheBudget small(40 * 1500);
  std::vector<std::unique_ptr<TNorvaResponseCache>> sessions;
  for (int i = 0; i < 100; ++i)
    sessions.push_back(std::make_unique<TNorvaResponseCache>(root + std::to_string(i) + "/", nullptr, small));
  size_t peak = 0;
  for (int seq = 0; seq < 10; ++seq)
    for (auto& s : sessions) {
      s->Store(seq, Answer(seq));
      peak = std::max(peak, small.Used());
    }
  EXPECT_LE(peak, small.Limit());
  const auto sum = [&] {
    size_t bytes = 0;
    for (auto& s : sessions) bytes += s->MemoryBytes();
    return bytes;
  };
  EXPECT_EQ(sum(), small.Used());
  // The last sessions to store hold their answers in memory, the others were spilled.
  EXPECT_GT(sessions.back()->MemoryBytes(), 0u);
  EXPECT_EQ(sessions.front()->MemoryBytes(), 0u);
  EXPECT_TRUE(Exists(root + "0/9"));
  std::string text;
  for (auto& s : sessions)
    for (int seq = 0; seq < 10; ++seq) {
      ASSERT_TRUE(s->Lookup(seq, text));
      ASSERT_EQ(text, Answer(seq));
    }
  sessions.resize(50);  // a session that ends gives its memory back
  EXPECT_EQ(sum(), small.Used());
  sessions.clear();
  EXPECT_EQ(small.Used(), 0u);
}

TEST_F(ResponseCacheTest, AnIdleSessionIsSpilledBeforeTheActiveOne) {
  TNorvaResponseCacheBudget small(20 * 1500);
  TNorvaResponseCache idle(root + "idle/", nullptr, small), active(root + "active/", nullptr, small);
  for (int seq = 0; seq < 10; ++seq) idle.Store(seq, Answer(seq));
  for (int seq = 0; seq < 64; ++seq) active.Store(seq, Answer(seq));
  EXPECT_EQ(idle.MemoryBytes(), 0u);
  EXPECT_LE(small.Used(), small.Limit());
  // The active session keeps its newest answers in memory.
  EXPECT_FALSE(Exists(root + "active/63"));
  EXPECT_TRUE(Exists(root + "idle/9"));
  std::string text;
  ASSERT_TRUE(idle.Lookup(9, text));
  EXPECT_EQ(text, Answer(9));
}

TEST_F(ResponseCacheTest, SessionsOnSeveralThreadsSpillEachOther) {
  // Each thread's cache is spilled by the others while it stores and looks up.
  TNorvaResponseCacheBudget small(30 * 1500);
  std::vector<std::unique_ptr<TNorvaResponseCache>> sessions;
  for (int i = 0; i < 4; ++i)
    sessions.push_back(std::make_unique<TNorvaResponseCache>(root + std::to_string(i) + "/", nullptr, small));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (auto& s : sessions)
    threads.emplace_back([&, cache = s.get()] {
      std::string text;
      for (int seq = 0; seq < 300; ++seq) {
        cache->Store(seq, Answer(seq));
        // An answer ten requests back is cached and identical, spilled or not.
        if (seq >= 10 && (!cache->Lookup(seq - 10, text) || text != Answer(seq - 10))) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(small.Used(), small.Limit());
  size_t bytes = 0;
  for (auto& s : sessions) bytes += s->MemoryBytes();
  EXPECT_EQ(bytes, small.Used());
}

TEST_F(ResponseCacheTest, UnwritableFolderIsLogged) {
  std::ofstream(root + "blocker") << "file, not a folder";
  TNorvaResponseCache bad(
      root + "blocker/_SEQ/", [this](const std::string& l) { log.push_back(l); }, budget);
  bad.Store(7, std::string(TNorvaResponseCache::kSessionLimitBytes + 1, 'z'));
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
