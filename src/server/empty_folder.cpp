/*
 * Empties a folder tree. The entry point trims and normalises the path, refuses an empty path or
 * the root, and passes a slash-terminated folder to a recursive worker that deletes files,
 * descends into sub-folders and may remove the folder. Failures on single entries are logged and
 * skipped, while a folder that cannot be opened throws and is caught at the entry point.
 */
#include "http/http_text.h"
#include "server/empty_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace norva {

namespace {

void Log(const TNorvaLogFn& log, const std::string& category, const std::string& message) {
  if (log) log(category, message);
}

int EmptyRecursive(const std::string& folder, bool removeFolder, const TNorvaLogFn& log, int minLen,
                   const std::string& category) {
  int deleted = 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    // A folder that does not exist counts as already empty.
    if (errno == ENOENT) return 0;
    throw std::runtime_error("Cannot open folder \"" + folder + "\" [OS Error:" + std::to_string(errno) + "]");
  }
  // Names are collected and the directory closed before anything is deleted, so the listing is
  // never read while it changes and open handles do not pile up with depth.
  std::vector<std::pair<std::string, bool>> entries;  // name, is folder
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    bool isDir = false;
    struct stat st {};
    // lstat does not follow links, so a link to a folder is unlinked rather than emptied; if lstat
    // fails, the entry is treated as a file.
    if (lstat((folder + name).c_str(), &st) == 0) isDir = S_ISDIR(st.st_mode);
    entries.emplace_back(std::move(name), isDir);
  }
  closedir(dir);
  for (const auto& [name, isDir] : entries) {
    if (isDir) {
      if (minLen == 0 || static_cast<int>(name.size()) > minLen)
        deleted += EmptyRecursive(folder + name + "/", true, log, 0, category);
    } else if (unlink((folder + name).c_str()) == 0) {
      ++deleted;
    } else {
      Log(log, category, "Error deleting file: \"" + folder + name + "\" [OS Error:" + std::to_string(errno) + "]");
    }
  }
  if (removeFolder && rmdir(folder.c_str()) != 0 && errno != ENOENT) {
    Log(log, category, "Error deleting folder: \"" + folder + "\" [OS Error:" + std::to_string(errno) + "]");
  }
  return deleted;
}

}  // namespace

std::string NormalizeFolderPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

int EmptyFolder(const std::string& folder, bool removeFolder, const TNorvaLogFn& log, int minSubFolderNameLength,
                const std::string& category) {
  std::string f = NormalizeFolderPath(httptext::TrimStr(folder));
  if (f.empty() || f == "/") return 0;
  if (f.back() != '/') f.push_back('/');
  try {
    return EmptyRecursive(f, removeFolder, log, minSubFolderNameLength, category);
  } catch (const std::exception& e) {
    // Files deleted before the failure are not counted: the result is 0.
    Log(log, "EmptyFolder: ", e.what());
    return 0;
  }
}

}  // namespace norva
