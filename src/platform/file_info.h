#pragma once

#include <cstdint>
#include <string>

namespace norva {

// What one status query tells about a path (symbolic links are followed).
struct TNorvaFileInfo {
  bool Exists = false;
  bool IsFile = false;  // a regular file
  bool IsFolder = false;
  std::int64_t Size = 0;
  double ModifiedUnixTime = 0;  // seconds since 1970-01-01 UTC, with fractions
};

// Reads the facts of Path with a single system call; false (and Exists =
// false) when the path cannot be queried.
bool GetFileInfo(const std::string& path, TNorvaFileInfo& info);

}  // namespace norva
