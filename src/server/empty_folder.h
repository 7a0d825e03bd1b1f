#pragma once
// Deletes the contents of a folder (and optionally the folder itself).
#include <functional>
#include <string>

namespace norva {

// Log sink: category, message.
using TNorvaLogFn = std::function<void(const std::string&, const std::string&)>;

// Deletes every file in `folder` and, recursively, every sub-folder whose name
// is longer than minSubFolderNameLength (all of them when it is 0; the length
// rule applies to the folder's own sub-folders, not to deeper levels); entries
// whose names begin with "." are left alone. With removeFolder the folder
// itself is removed afterwards. A file or folder that cannot be deleted is
// logged under `category` and skipped; any other failure is logged with the
// category "EmptyFolder: " and ends the call. Returns the number of deleted
// files. An empty folder name, "\" or "/" does nothing.
int EmptyFolder(const std::string& folder, bool removeFolder, const TNorvaLogFn& log, int minSubFolderNameLength,
                const std::string& category = "EmptyFolder");

// Settings may write folders with "\"; on this platform it is "/".
std::string NormalizeFolderPath(std::string path);

}  // namespace norva
