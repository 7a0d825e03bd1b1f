// The cache of open files: what it answers for files that change in ways a
// file watch sees and in ways it does not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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
