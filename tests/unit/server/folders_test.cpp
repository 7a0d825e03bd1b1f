/*
 * Tests TNorvaFolders: path joining rules, unique name generation, how each root folder and URL is
 * derived from the module folder, install folder, server root and settings, and the guard that
 * lets one thread create a cache file while others wait. The FoldersTest fixture builds a scratch
 * tree in a fresh temporary directory with the module folder two levels down, so "..\" values have
 * a known parent. NORVA_INSTALL_DIR is saved and removed before each test and restored afterwards.
 * Each table-driven test uses a new TNorvaFolders per case, so no earlier setting carries over.
 */
#include "server/folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <string>

namespace norva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Backslashes become forward slashes, relative paths are joined to the base, ".." climbs but stops
// at the root, and absolute, drive or UNC paths replace the base. keepTrailing only decides the
// final slash, which is added even when the path has none, e.g. "/srv/app/bin/" + "..\shared\ext\"
// gives "/srv/app/shared/ext/".
TEST(ResolvePath, Rules) {
  struct Case {
    const char* base;
    const char* path;
    bool keepTrailing;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/app/", "", true, "/srv/app/"},
      {"/srv/app/", "", false, "/srv/app"},
      {"/srv/app", "files\\", true, "/srv/app/files/"},
      {"/srv/app/", "files", true, "/srv/app/files/"},
      {"/srv/app/", ".\\x\\", true, "/srv/app/x/"},
      {"/srv/app/bin/", "..\\shared\\ext\\", true, "/srv/app/shared/ext/"},
      {"/srv/app/bin/", "../../x", false, "/srv/x"},
      {"/srv/", "../../../x/", true, "/x/"},  // cannot climb above the root
      {"/srv/app/", "/abs/x/", false, "/abs/x"},
      {"/srv/app/", "cert.pem", false, "/srv/app/cert.pem"},
      {"/srv/app/", "D:\\lib\\", true, "D:/lib/"},
      {"/srv/app/", "\\\\host\\share\\", true, "//host/share/"},
      {"C:\\web\\", "\\abs\\", true, "C:/abs/"},  // a lone leading separator keeps Base's drive
      {"C:\\web\\bin\\", "..\\ext-6.7.0\\", true, "C:/web/ext-6.7.0/"},
      {"C:\\", "..\\x", false, "C:/x"},
  };
  for (const Case& c : cases) {
    // Streaming the base and path names the failing row, since the loop otherwise reports only the
    // expected value.
    EXPECT_EQ(TNorvaFolders::ResolvePath(c.base, c.path, c.keepTrailing), c.expected) << c.base << " + " << c.path;
  }
}

// Six uppercase letters, then the two-digit year, month, day, hour, minute and second, each
// zero-padded, and a three-digit millisecond field: 15 digits. The no-argument form uses the
// current time, so only the digit count is checked.
TEST(GenerateUniqueName, SixLettersThenTimeStamp) {
  const std::string name = TNorvaFolders::GenerateUniqueName(TNorvaLocalTime{2021, 6, 30, 14, 3, 2, 7});
  EXPECT_TRUE(std::regex_match(name, std::regex("[A-Z]{6}210630140302007"))) << name;
  EXPECT_TRUE(std::regex_match(TNorvaFolders::GenerateUniqueName(), std::regex("[A-Z]{6}[0-9]{15}")));
}

// A scratch program layout: <root>/build/bin/ is the module folder.
class FoldersTest : public ::testing::Test {
protected:
  // root_ ends in "/" so every path below can be built by plain concatenation. The environment
  // variable is unset before the folders are configured, so every test starts from the same state.
  void SetUp() override {
    char tmpl[] = "/tmp/norva_folders_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = std::string(tmpl) + "/";
    module_ = root_ + "build/bin/";
    fs::create_directories(module_);
    if (const char* env = std::getenv("NORVA_INSTALL_DIR")) saved_ = env;
    unsetenv("NORVA_INSTALL_DIR");
    folders_.SetModuleFolder(module_);
    folders_.SetProgramName("norvaprint");
    folders_.SetBuildVersion("1.2.0.345");
  }
  // The variable is restored only if it was set before; remove_all deletes the whole scratch tree,
  // including folders the tested code created.
  void TearDown() override {
    if (saved_) setenv("NORVA_INSTALL_DIR", saved_->c_str(), 1);
    fs::remove_all(root_);
  }
  // Creates any missing parent folders, then writes one byte so the file exists and is not empty.
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }

  std::string root_;
  std::string module_;
  // Empty when NORVA_INSTALL_DIR was not set, so TearDown leaves it unset.
  std::optional<std::string> saved_;
  TNorvaFolders folders_;
};

// With nothing installed the ext root falls back below the module folder. Once
// build/norvagui/ext-6.7.0 exists beside bin, a new object configured after it was made finds it.
// ExtURL stays "/ext-6.7.0/" wherever the folder is found.
TEST_F(FoldersTest, DefaultExtRootFindsTheLaidOutInstallationWithoutConfiguration) {
  EXPECT_EQ(folders_.ExtRootPath(), module_ + "ext-6.7.0/") << "nothing installed: below the base";
  fs::create_directories(root_ + "build/norvagui/ext-6.7.0");
  TNorvaFolders folders;
  folders.SetModuleFolder(module_);
  EXPECT_EQ(folders.FrameworkFolder(), root_ + "build/norvagui/");
  EXPECT_EQ(folders.ExtRootPath(), root_ + "build/norvagui/ext-6.7.0/");
  EXPECT_EQ(folders.ExtURL(), "/ext-6.7.0/");
}

// The [ext] placeholder matches in any case and drops whatever follows it. Inside an absolute
// value it becomes the ext-6.7.0 folder name; a relative value is joined to the module folder. A
// blank value falls back to the default, and "[norva]" is kept as literal text.
TEST_F(FoldersTest, RootValuesAndPlaceholders) {
  struct Case {
    const char* install;  // "" = nothing installed
    const char* value;
    const char* expected;  // "~" stands for the module folder
  };
  const Case cases[] = {
      {"", "[ext]\\", "~ext-6.7.0/"},
      {"/opt/inst", "[ext]\\", "/opt/inst/norvagui/ext-6.7.0/"},
      {"/opt/inst", "[EXT]\\whatever\\", "/opt/inst/norvagui/ext-6.7.0/"},
      {"/opt/inst", "C:\\web\\[ext]\\", "C:/web/ext-6.7.0/"},
      {"/opt/inst", "/web/[Ext]/", "/web/ext-6.7.0/"},
      {"/opt/inst", "lib\\[ext]\\", "~lib/ext-6.7.0/"},
      {"/opt/inst", "..\\shared\\ext\\", "~../shared/ext/"},
      {"/opt/inst", "/usr/share/ext", "/usr/share/ext/"},
      {"/opt/inst", "[norva]\\", "~[norva]/"},                // another root's placeholder means nothing here
      {"/opt/inst", "   ", "/opt/inst/norvagui/ext-6.7.0/"},  // emptied: back to "[ext]\"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TNorvaFolders folders;
    folders.SetInstallFolder(c.install);
    folders.SetModuleFolder(module_);
    folders.SetExtRoot(c.value);
    std::string expected = c.expected;
    // "~../" is tested first because it also starts with "~"; it maps to the module folder's
    // parent, root_ + "build/". rfind(x, 0) == 0 is a prefix test.
    if (expected.rfind("~../", 0) == 0)
      expected = root_ + "build/" + expected.substr(4);
    else if (expected[0] == '~')
      expected = module_ + expected.substr(1);
    EXPECT_EQ(folders.ExtRootPath(), expected);
  }
}

// With no versioned folder on disk, each root is the plain name under the module folder, while
// URLs carry the build version. The packages URL gets "-1.0" when #version.txt is absent.
TEST_F(FoldersTest, RuntimeRootsPreferTheVersionedFolderAndPackagesVersionComesFromItsFile) {
  EXPECT_EQ(folders_.NorvaRootPath(), module_ + "norva/");
  EXPECT_EQ(folders_.NorvaMobileRootPath(), module_ + "norvam/");
  EXPECT_EQ(folders_.NorvaURL(), "/norva-1.2.0.345/");
  EXPECT_EQ(folders_.NorvaMobileURL(), "/norvam-1.2.0.345/");
  EXPECT_EQ(folders_.NorvaPackagesRootPath(), module_ + "norvapackages-6.7.0/");
  EXPECT_EQ(folders_.NorvaPackagesURL(), "/norvapackages-6.7.0-1.0/") << "no #version.txt";

  fs::create_directories(module_ + "norva-1.2.0.345");
  fs::create_directories(module_ + "norvapackages-6.7.0");
  // Binary mode keeps the "\r", so the read must trim spaces and CRLF and use only the first line,
  // giving "2.5".
  std::ofstream(module_ + "norvapackages-6.7.0/#version.txt", std::ios::binary) << "  2.5 \r\nignored\r\n";
  folders_.ResolveRoots();
  EXPECT_EQ(folders_.NorvaRootPath(), module_ + "norva-1.2.0.345/");
  EXPECT_EQ(folders_.PackagesVersion(), "2.5");
  EXPECT_EQ(folders_.NorvaPackagesURL(), "/norvapackages-6.7.0-2.5/");

  // A ServerRoot moves the base: the existence test follows it.
  folders_.SetServerRoot("www");
  // The versioned folder is now looked for under module_/www/, where it does not exist, so the
  // plain "norva/" is chosen again.
  EXPECT_EQ(folders_.NorvaRootPath(), module_ + "www/norva/");
}

// Member-function pointers let one loop drive every setter/getter pair. Values are trimmed,
// backslashes converted and a trailing slash added. Empty or blank input gives the default:
// "files/", "temp/" or the root's placeholder, while the cache folder and server root stay empty.
TEST_F(FoldersTest, SettersNormaliseValues) {
  struct Case {
    void (TNorvaFolders::*set)(const std::string&);
    std::string (TNorvaFolders::*get)() const;
    const char* value;
    const char* stored;
  };
  const Case cases[] = {
      {&TNorvaFolders::SetFilesFolder, &TNorvaFolders::FilesFolder, "   ", "files/"},
      {&TNorvaFolders::SetFilesFolder, &TNorvaFolders::FilesFolder, " up\\loads ", "up/loads/"},
      {&TNorvaFolders::SetTempFolder, &TNorvaFolders::TempFolder, "", "temp/"},
      {&TNorvaFolders::SetCacheFolder, &TNorvaFolders::CacheFolder, "", ""},
      {&TNorvaFolders::SetCacheFolder, &TNorvaFolders::CacheFolder, "data", "data/"},
      {&TNorvaFolders::SetServerRoot, &TNorvaFolders::ServerRoot, " ", ""},
      {&TNorvaFolders::SetServerRoot, &TNorvaFolders::ServerRoot, "D:\\www\\", "D:/www/"},
      {&TNorvaFolders::SetExtRoot, &TNorvaFolders::ExtRoot, "", "[ext]/"},
      {&TNorvaFolders::SetNorvaRoot, &TNorvaFolders::NorvaRoot, "\t", "[norva]/"},
      {&TNorvaFolders::SetNorvaMobileRoot, &TNorvaFolders::NorvaMobileRoot, "", "[norvam]/"},
      {&TNorvaFolders::SetNorvaPackagesRoot, &TNorvaFolders::NorvaPackagesRoot, "", "[norvapack]/"},
      {&TNorvaFolders::SetNorvaPackagesRoot, &TNorvaFolders::NorvaPackagesRoot, "pk", "pk/"},
  };
  for (const Case& c : cases) {
    TNorvaFolders folders;
    (folders.*c.set)(c.value);
    EXPECT_EQ((folders.*c.get)(), c.stored) << "'" << c.value << "'";
  }
}

// By default every folder sits below the module folder, the local cache adds the program name, and
// URL getters prefix the given base URL. After the changes, "..\www\" resolves against the module
// folder and "Kestrin.EXE" becomes "kestrin_exe". Node 3 adds "n3/", and records stay in the
// module folder.
TEST_F(FoldersTest, LayoutAndRootCache) {
  EXPECT_EQ(folders_.ServerRootPath(), module_);
  EXPECT_EQ(folders_.GlobalCachePath(), module_ + "cache/");
  EXPECT_EQ(folders_.LocalCachePath(), module_ + "cache/norvaprint/");
  EXPECT_EQ(folders_.LocalCacheURL("/app/"), "/app/cache/norvaprint/");
  EXPECT_EQ(folders_.ResourceCachePath(), module_ + "cache/norvaprint/res/");
  EXPECT_EQ(folders_.ResourceCacheURL("/"), "/cache/norvaprint/res/");
  EXPECT_EQ(folders_.SessionCachePath("S1"), module_ + "cache/norvaprint/S1/");
  EXPECT_EQ(folders_.SessionCacheURL("/", "S1"), "/cache/norvaprint/S1/");
  EXPECT_EQ(folders_.TempPath(), module_ + "temp/");
  EXPECT_EQ(folders_.FilesPath(), module_ + "files/");
  EXPECT_EQ(folders_.RecordsPath(), module_ + "records/");
  EXPECT_EQ(folders_.LogPath(), module_ + "log/");
  EXPECT_EQ(folders_.RootFolderForPrefix("/files/"), module_ + "files/");

  // Captured to check that changing settings raises the generation counter.
  const auto generation = folders_.Generation();
  folders_.SetServerRoot("..\\www\\");
  folders_.SetCacheFolder("/var/norva");
  folders_.SetProgramName("Kestrin.EXE");
  folders_.SetNode(true, 3);
  EXPECT_GT(folders_.Generation(), generation);
  const std::string base = root_ + "build/www/";
  EXPECT_EQ(folders_.ServerRootPath(), base);
  EXPECT_EQ(folders_.GlobalCachePath(), "/var/norva/cache/");
  EXPECT_EQ(folders_.LocalCachePath(), "/var/norva/cache/kestrin_exe/n3/");
  EXPECT_EQ(folders_.LocalCacheURL("/"), "/cache/kestrin_exe/n3/");
  EXPECT_EQ(folders_.SessionCacheURL("/", "S1"), "/cache/kestrin_exe/n3/S1/");
  EXPECT_EQ(folders_.FilesPath(), base + "files/");
  EXPECT_EQ(folders_.RecordsPath(), module_ + "records/") << "records stay in the module folder";

  struct Case {
    const char* prefix;
    std::string folder;
  };
  // Prefixes map back to folders. "records/" matches without a leading slash, the packages prefix
  // still carries "-1.0" because no version file exists, and an unknown prefix gives "".
  const Case cases[] = {
      {"/files/", base + "files/"},
      {"/temp/", base + "temp/"},
      {"/cache/", "/var/norva/cache/"},
      {"records/", module_ + "records/"},
      {"/ext-6.7.0/", base + "ext-6.7.0/"},
      {"/norva-1.2.0.345/", base + "norva/"},
      {"/norvapackages-6.7.0-1.0/", base + "norvapackages-6.7.0/"},
      {"/unknown/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(folders_.RootFolderForPrefix(c.prefix), c.folder) << c.prefix;
}

TEST_F(FoldersTest, CacheFoldersAndFileNames) {
  const std::string session = module_ + "cache/norvaprint/S1/";

  // Shared names go to the res folder with the given name and ".png" extension.
  TNorvaCachePath shared = folders_.NewCacheFileName("S1", "/", true, ".png", false, "", "logo");
  EXPECT_EQ(shared.Path, module_ + "cache/norvaprint/res/logo.png");
  EXPECT_EQ(shared.URL, "/cache/norvaprint/res/logo.png");

  // Not shared: the extension gets a dot, the marker adds "$z$z$z/", "exp\x" becomes "exp/x" and
  // the empty name is replaced by a generated one. regex_replace escapes '.', '$' and '^' in the
  // session path so it matches literally.
  TNorvaCachePath marked = folders_.NewCacheFileName("S1", "/app/", false, "csv", true, "exp\\x", "");
  EXPECT_TRUE(std::regex_match(marked.Path, std::regex(std::regex_replace(session, std::regex("[.$^]"), "\\$&") +
                                                       "\\$z\\$z\\$z/exp/x/[A-Z]{6}[0-9]{15}\\.csv")))
      << marked.Path;
  // 37 is the length of "/app/cache/norvaprint/S1/$z$z$z/exp/x": 5 + 6 + 11 + 3 + 7 + 5.
  EXPECT_EQ(marked.URL.substr(0, 37), "/app/cache/norvaprint/S1/$z$z$z/exp/x");
  EXPECT_TRUE(fs::is_directory(session + "$z$z$z/exp/x")) << "marker and sub-folders are created";
  EXPECT_FALSE(fs::exists(marked.Path)) << "only the name is made, not the file";

  TNorvaCachePath a = folders_.NewCacheFolder("S1", "/", "");
  TNorvaCachePath b = folders_.NewCacheFolder("S1", "/", "sub");
  // b does not start with a's path, so each call makes its own folder rather than nesting under
  // the last one.
  EXPECT_NE(a.Path, b.Path.substr(0, a.Path.size()));
  EXPECT_TRUE(fs::is_directory(a.Path));
  EXPECT_TRUE(fs::is_directory(b.Path));
  EXPECT_EQ(b.Path.substr(b.Path.size() - 4), "sub/");
  EXPECT_EQ(a.URL, "/cache/norvaprint/S1/" + a.Path.substr(session.size()));

  // Returns the URL of name.ext in the session folder, or "" when the file is absent.
  EXPECT_EQ(folders_.FindSessionCacheFile("S1", "/", "report", "pdf"), "");
  Touch(session + "report.pdf");
  EXPECT_EQ(folders_.FindSessionCacheFile("S1", "/", "report", "pdf"), "/cache/norvaprint/S1/report.pdf");
}

// Unguarded: true when the file is missing, false once it exists. The third argument true gives
// true without looking at the file.
TEST_F(FoldersTest, BeginCacheFileUnguardedAndStale) {
  const std::string file = module_ + "f.bin";
  EXPECT_TRUE(folders_.BeginCacheFile(file, false, false));
  Touch(file);
  EXPECT_FALSE(folders_.BeginCacheFile(file, false, false));
  EXPECT_TRUE(folders_.BeginCacheFile(file, false, true)) << "known missing";

  // Written 10 minutes ago: "no" at once, even while another thread is listed
  // as creating it.
  const std::string stale = module_ + "stale.bin";
  ASSERT_TRUE(folders_.BeginCacheFile(stale, true, false));
  Touch(stale);
  fs::last_write_time(stale, fs::file_time_type::clock::now() - 10min);
  const auto start = std::chrono::steady_clock::now();
  // Guarded and already registered, yet the ten-minute-old file yields false at once instead of
  // waiting.
  EXPECT_FALSE(folders_.BeginCacheFile(stale, true, false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  folders_.EndCacheFile(stale, true);
}

// The first guarded caller registers as creator; a second blocks until EndCacheFile, then returns
// false because the file now exists.
TEST_F(FoldersTest, GuardedCreationLetsOneThreadCreateAndOthersWait) {
  const std::string file = module_ + "cache/img.png";
  ASSERT_TRUE(folders_.BeginCacheFile(file, true, false));

  auto second = std::async(std::launch::async, [&] { return folders_.BeginCacheFile(file, true, false); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "waits while the first creates";
  Touch(file);
  folders_.EndCacheFile(file, true);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(second.get()) << "the file exists now";

  // Creation that failed (no file): the next caller is told to create it.
  const std::string other = module_ + "cache/other.png";
  ASSERT_TRUE(folders_.BeginCacheFile(other, true, false));
  auto third = std::async(std::launch::async, [&] { return folders_.BeginCacheFile(other, true, false); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  // Ending without writing the file lets the waiter return true, making it the new creator, which
  // is why EndCacheFile is called again below.
  folders_.EndCacheFile(other, true);
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(third.get());
  folders_.EndCacheFile(other, true);
}

// With a 300 ms limit and a creator that never ends, the waiter gives up after at least that long
// and is told to create the file.
TEST_F(FoldersTest, GuardedWaitIsBoundedWhenTheCreatorNeverFinishes) {
  const std::string file = module_ + "never.png";
  folders_.SetCacheFileWaitLimit(300ms);
  ASSERT_TRUE(folders_.BeginCacheFile(file, true, false));  // never ended
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(folders_.BeginCacheFile(file, true, false));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

}  // namespace
}  // namespace norva
