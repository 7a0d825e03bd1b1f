// The cache of open files: what it answers for files that change in ways a
// file watch sees and in ways it does not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "http/open_file_cache.h"

using namespace norva;
namespace fs = std::filesystem;

namespace {

class OpenFileCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    char Tmpl[] = "/tmp/norva_ofc_XXXXXX";
    ASSERT_NE(mkdtemp(Tmpl), nullptr);
    Dir = Tmpl;
  }
  void TearDown() override { fs::remove_all(Dir); }
  static void Write(const std::string& Path, const std::string& Text) {
    fs::create_directories(fs::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
  }
  static std::string Content(const std::shared_ptr<const TNorvaOpenFile>& F) {
    if (!F) return "<none>";
    auto S = F->OpenStream(F);
    return S->ReadToEnd();
  }
  std::string Dir;
};

}  // namespace

TEST_F(OpenFileCacheTest, HitsCostNoCheckAndEveryKindOfFileIsReadWhole) {
  TNorvaOpenFileCache Cache(60000);
  const std::string Small = Dir + "/s.js", Large = Dir + "/l.js";
  const std::string Big(3 * TNorvaOpenFileCache::kDefaultMaxBytesInMemory + 7, 'x');
  Write(Small, "small");
  Write(Large, Big);
  EXPECT_EQ(Content(Cache.Get(Small)), "small");
  auto L = Cache.Get(Large);
  ASSERT_TRUE(L);
  EXPECT_GE(L->Fd, 0) << "a large file is kept as a descriptor, not in memory";
  EXPECT_EQ(L->Size, static_cast<std::int64_t>(Big.size()));
  EXPECT_TRUE(Content(L) == Big);
  const std::int64_t Checks = Cache.Checks();
  for (int I = 0; I < 10; ++I) EXPECT_EQ(Content(Cache.Get(Small)), "small");
  EXPECT_EQ(Cache.Checks(), Checks);
  EXPECT_EQ(Cache.Get(Dir), nullptr) << "a folder is no file";
  EXPECT_EQ(Cache.Get(Dir + "/none.js"), nullptr);
}

// A parent folder renamed away and replaced changes what the path names
// without any event on the watched file: the time window bounds that.
TEST_F(OpenFileCacheTest, WhatNoWatchSeesIsFoundWithinTheWindow) {
  constexpr int kWindowMs = 150;
  TNorvaOpenFileCache Cache(kWindowMs);
  const std::string Path = Dir + "/sub/f.js";
  Write(Path, "first");
  EXPECT_EQ(Content(Cache.Get(Path)), "first");
  fs::rename(Dir + "/sub", Dir + "/old");
  Write(Path, "second");
  std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs + 20));
  EXPECT_EQ(Content(Cache.Get(Path)), "second");
  fs::rename(Dir + "/sub", Dir + "/gone");
  std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs + 20));
  EXPECT_EQ(Cache.Get(Path), nullptr);
}

// Other threads reading the cache at the same time may be the ones that
// take a change's watch event from the system; a request that starts after
// the change still never gets the old bytes.
TEST_F(OpenFileCacheTest, AChangeIsSeenAtOnceWhileOtherThreadsTakeTheEvents) {
  TNorvaOpenFileCache Cache(60000);
  const std::string Path = Dir + "/v.js";
  auto Version = [](int I) {
    std::string V = std::to_string(I);
    return "v" + std::string(6 - V.size(), '0') + V;  // always the same size
  };
  Write(Path, Version(0));
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Readers;
  for (int R = 0; R < 2; ++R)
    Readers.emplace_back([&] {
      while (!Stop) Cache.Get(Path);
    });
  int Stale = 0;
  for (int I = 1; I <= 1000; ++I) {
    Write(Path, Version(I));
    if (Content(Cache.Get(Path)) != Version(I)) ++Stale;
  }
  Stop = true;
  for (auto& T : Readers) T.join();
  EXPECT_EQ(Stale, 0);
}
