/*
 * Checks how FindInstallFolder picks an installation folder for a module folder inside a fresh
 * temporary tree. A norvagui folder inside the module folder wins over one in its parent, and
 * NORVA_INSTALL_DIR wins over both. Each result ends with '/'. The fixture saves and clears that
 * variable in SetUp and restores it in TearDown, so the test neither sees nor leaks an outside
 * setting.
 */
#include "platform/install_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace norva {
namespace {

namespace fs = std::filesystem;

// A scratch tree build/bin (the program's folder) beside build/norvagui.
class InstallFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norva_install_XXXXXX";
    // mkdtemp replaces the XXXXXX in the array itself, so root_ is built from the modified
    // template.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = std::string(tmpl) + "/";
    fs::create_directories(root_ + "build/bin");
    if (const char* env = std::getenv("NORVA_INSTALL_DIR")) saved_ = env;
    unsetenv("NORVA_INSTALL_DIR");
  }
  void TearDown() override {
    if (saved_)
      setenv("NORVA_INSTALL_DIR", saved_->c_str(), 1);
    else
      unsetenv("NORVA_INSTALL_DIR");
    fs::remove_all(root_);
  }
  std::string root_;
  std::optional<std::string> saved_;
};

TEST_F(InstallFolderTest, DiscoveryOrder) {
  const std::string module = root_ + "build/bin/";
  EXPECT_EQ(FindInstallFolder(module), "") << "nothing installed";

  fs::create_directories(root_ + "build/norvagui");
  EXPECT_EQ(FindInstallFolder(module), root_ + "build/");
  EXPECT_EQ(FindInstallFolder(root_ + "build/bin"), root_ + "build/") << "module folder without trailing /";

  fs::create_directories(module + "norvagui");
  EXPECT_EQ(FindInstallFolder(module), module) << "the module folder wins over its parent";

  setenv("NORVA_INSTALL_DIR", "/opt/norva", 1);
  // The test does not create /opt/norva. The variable's value is returned with '/' appended.
  EXPECT_EQ(FindInstallFolder(module), "/opt/norva/") << "the environment wins over discovery";
}

}  // namespace
}  // namespace norva
