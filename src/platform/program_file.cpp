/*
 * Finds the running program through the /proc/self/exe link. When the link cannot be read the path
 * is empty, and ProgramFolder falls back to the current folder; either way the folder ends with
 * '/'.
 */
#include "platform/program_file.h"

#include <filesystem>
#include <system_error>

namespace norva {

std::string ProgramFilePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string ProgramFolder() {
  std::string folder;
  const std::string exe = ProgramFilePath();
  if (const auto cut = exe.find_last_of('/'); cut != std::string::npos) {
    folder = exe.substr(0, cut + 1);
  } else {
    std::error_code ec;
    folder = std::filesystem::current_path(ec).string();
    if (folder.empty() || folder.back() != '/') folder += '/';
  }
  return folder;
}

}  // namespace norva
