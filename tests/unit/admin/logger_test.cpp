/*
 * Tests TNorvaLogger against a fresh temporary root and a fixed clock, so the dates in file names
 * and the times in lines are known. A line reads "module: thread id: time [category]:message" and
 * ends in "\r\n". It goes into a file named by a prefix ("A" unless set) and the date, in folders
 * made from the root, the path, the module name and the module id. Further tests cover disabled
 * logging, the change of day, files that cannot be opened, concurrent writers and the normalising
 * of paths.
 */
#include "admin/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_id.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the "\r\n" endings exactly as written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Hex8(unsigned v) {
  char buf[9];
  // Same form as the logger's thread id: eight uppercase hex digits with zero padding, so 255
  // gives "000000FF".
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/norva_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = std::string(tmpl) + "/";
    log_.SetRootPath(root_);
    // The clock reads now_ through this at each call, so a test that changes now_ changes the time
    // of every later line.
    log_.SetClock([this] { return now_; });
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
  TNorvaLogger log_;
  // 2021-06-30 14:03:22.512; the milliseconds do not appear in lines.
  TNorvaLocalTime now_{2021, 6, 30, 14, 3, 22, 512};
};

TEST_F(LoggerTest, ServerModuleLayoutAndExactLine) {
  log_.SetPath("log\\");
  // As the expected path shows, the module name's folder is lowercase with the dot turned into an
  // underscore ("kestrin_exe"), while lines keep the name as given.
  log_.SetModuleName("Kestrin.exe");
  log_.SetModuleNameInPath(true);
  log_.Write("TNorvaServerModule", "Server First Init.");
  log_.Write("", "no category");
  log_.Write("Ünïcode ✓");
  // Request text in a message (an event name, say) cannot start a line of its own.
  log_.Write("1.2.3.4\n", "Evt: x\r\n14:03:22 [TNorvaServerModule]:forged");

  const std::string file = root_ + "log/kestrin_exe/A2021-06-30.log";
  const std::string id = Hex8(CurrentThreadId());
  EXPECT_EQ(ReadFile(file), "Kestrin.exe: " + id +
                                ": 14:03:22 [TNorvaServerModule]:Server First Init.\r\n"
                                "Kestrin.exe: " +
                                id +
                                ": 14:03:22 []:no category\r\n"
                                "Kestrin.exe: " +
                                id + ": 14:03:22 []:Ünïcode ✓\r\n" + "Kestrin.exe: " + id +
                                ": 14:03:22 [1.2.3.4 ]:Evt: x  14:03:22 [TNorvaServerModule]:forged\r\n");
}

TEST_F(LoggerTest, FolderLevelsAndFileNames) {
  struct Case {
    const char* name;
    bool nameInPath;
    int id;
    const char* idPrefix;
    const char* filePrefix;
    const char* subFolder;
    const char* fullPath;  // below the root
    const char* file;      // below the root
  };
  // An id of -1 adds no folder and 0 or more adds prefix plus id; when the name is not in the
  // path, only the id folder is added; the file prefix replaces "A"; the sub-folder goes below
  // FullPath, with its backslashes turned into nested folders.
  const Case cases[] = {
      {"norvaprint", true, -1, "n", "", "", "log/norvaprint/", "log/norvaprint/A2021-06-30.log"},
      {"norvaprint", true, 3, "n", "", "", "log/norvaprint/n3/", "log/norvaprint/n3/A2021-06-30.log"},
      {"norvaprint", true, 0, "n", "", "", "log/norvaprint/n0/", "log/norvaprint/n0/A2021-06-30.log"},
      {"Kestrin.EXE", false, 7, "node", "", "", "log/node7/", "log/node7/A2021-06-30.log"},
      {"norvaprint", true, -1, "n", "srv_", "", "log/norvaprint/", "log/norvaprint/srv_2021-06-30.log"},
      {"norvaprint", true, 2, "n", "", "conn\\S1", "log/norvaprint/n2/", "log/norvaprint/n2/conn/S1/A2021-06-30.log"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A separate root keeps one case's files from passing another case's is_regular_file check.
    const std::string root = root_ + std::to_string(index++) + "/";  // a fresh tree per case
    TNorvaLogger log;
    log.SetRootPath(root);
    log.SetClock([this] { return now_; });
    log.SetModuleName(c.name);
    log.SetModuleNameInPath(c.nameInPath);
    log.SetModuleId(c.id);
    log.SetModuleIdPrefix(c.idPrefix);
    log.SetFileNamePrefix(c.filePrefix);
    EXPECT_EQ(log.FullPath(), root + c.fullPath);
    log.Write("cat", "msg", c.subFolder);
    EXPECT_TRUE(fs::is_regular_file(root + c.file));
  }
}

TEST_F(LoggerTest, DisabledLoggerTouchesNothing) {
  log_.SetEnabled(false);
  log_.Write("cat", "lost");
  // Not even the folders are created.
  EXPECT_TRUE(fs::is_empty(root_));
  log_.SetEnabled(true);
  log_.Write("cat", "kept");
  // Without SetPath or a module name the file lands directly under "log/".
  EXPECT_TRUE(fs::is_regular_file(root_ + "log/A2021-06-30.log"));
}

TEST_F(LoggerTest, LineAtMidnightGoesWholeIntoTheNewDaysFile) {
  // The two lines are a millisecond apart, and each goes into the file of its own date; with no
  // module name a line starts with ": ".
  now_ = {2021, 12, 31, 23, 59, 59, 999};
  log_.Write("a", "last of the year");
  now_ = {2022, 1, 1, 0, 0, 0, 0};
  log_.Write("b", "first of the year");
  const std::string id = Hex8(CurrentThreadId());
  EXPECT_EQ(ReadFile(root_ + "log/A2021-12-31.log"), ": " + id + ": 23:59:59 [a]:last of the year\r\n");
  EXPECT_EQ(ReadFile(root_ + "log/A2022-01-01.log"), ": " + id + ": 00:00:00 [b]:first of the year\r\n");
}

TEST_F(LoggerTest, UnwritableFileLosesTheLineQuietly) {
  // A folder where the day's file should be: opening it for appending fails.
  fs::create_directories(root_ + "log/A2021-06-30.log");
  EXPECT_NO_THROW(log_.Write("cat", "lost"));
  // The logger neither removes nor replaces what stands in the file's place.
  EXPECT_TRUE(fs::is_directory(root_ + "log/A2021-06-30.log"));
  // A root that cannot be created (below a regular file) is no problem either.
  std::ofstream(root_ + "plain") << "x";
  log_.SetRootPath(root_ + "plain/sub");
  EXPECT_NO_THROW(log_.Write("cat", "lost too"));
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleaveLines) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  // Every category (T0 to T3) and every thread id has the same width, so each correct line has one
  // fixed length; the + 1 is the '\r' that getline keeps when it splits on '\n'.
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log_.Write("T" + std::to_string(t), payload);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(ReadFile(root_ + "log/A2021-06-30.log"));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_EQ(line.size(), std::string(": 00000000: 14:03:22 [T0]:").size() + payload.size() + 1) << line;
    ASSERT_EQ(line.back(), '\r');
  }
  // 4 threads times 200 lines gives 800 lines.
  EXPECT_EQ(lines, kThreads * kLines) << "no line lost";
}

TEST_F(LoggerTest, PathSettersNormalise) {
  log_.SetPath("logs\\today");
  EXPECT_EQ(log_.Path(), "logs/today/");
  log_.SetPath("");
  EXPECT_EQ(log_.Path(), "");
  log_.SetRootPath("");
  // An empty root falls back to a non-empty path that ends in a slash.
  EXPECT_FALSE(log_.RootPath().empty());
  EXPECT_EQ(log_.RootPath().back(), '/');
  log_.SetRootPath("/var\\x");
  EXPECT_EQ(log_.RootPath(), "/var/x/");
}

}  // namespace
}  // namespace norva
