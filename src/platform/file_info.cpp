/*
 * Fills a TNorvaFileInfo from one stat call; the result is reset first, so an empty or failing
 * path leaves every field at its default.
 */
#include "platform/file_info.h"

#include <sys/stat.h>

namespace norva {

bool GetFileInfo(const std::string& path, TNorvaFileInfo& info) {
  info = TNorvaFileInfo{};
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  info.Exists = true;
  info.IsFile = S_ISREG(st.st_mode);
  info.IsFolder = S_ISDIR(st.st_mode);
  info.Size = static_cast<std::int64_t>(st.st_size);
  info.ModifiedUnixTime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return true;
}

}  // namespace norva
