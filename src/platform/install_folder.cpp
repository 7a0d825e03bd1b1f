/*
 * Locates the folder that holds norvagui. A non-empty environment setting wins; otherwise the
 * module folder is probed, then its parent. Paths are given forward slashes and one trailing
 * slash, so a file name can be appended directly.
 */
#include "platform/install_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace norva {

namespace {

std::string WithTrailingSlash(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool HasFrameworkFolder(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder + "norvagui", ec);
}

}  // namespace

std::string FindInstallFolder(const std::string& moduleFolder) {
  if (const char* env = std::getenv("NORVA_INSTALL_DIR"); env != nullptr && *env != '\0') {
    return WithTrailingSlash(env);
  }
  if (moduleFolder.empty()) return {};
  const std::string module = WithTrailingSlash(moduleFolder);
  if (HasFrameworkFolder(module)) return module;
  // Parent: drop the last folder of "/a/b/" -> "/a/".
  const std::size_t cut = module.find_last_of('/', module.size() - 2);
  if (cut == std::string::npos) return {};
  const std::string parent = module.substr(0, cut + 1);
  if (HasFrameworkFolder(parent)) return parent;
  return {};
}

}  // namespace norva
