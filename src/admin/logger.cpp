/*
 * Appends timestamped, single-line log entries to one file per day. The folder is built from the
 * root path, the path, an optional lower-cased module-name level, an optional module-id level and
 * an optional per-call subfolder. Write creates each missing level, formats the line and appends
 * it. Every setting is read and changed under FLock, and Write holds that lock through formatting
 * and appending, so concurrent writers append their lines one at a time.
 */
#include "admin/logger.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/program_file.h"
#include "platform/thread_id.h"

namespace norva {

namespace {

// Turns backslashes into slashes and adds one trailing slash, so "logs\x" becomes "logs/x/". An
// empty value stays empty, which drops that level from the concatenated path.
std::string AsFolder(std::string value) {
  for (char& c : value) {
    if (c == '\\') c = '/';
  }
  if (!value.empty() && value.back() != '/') value += '/';
  return value;
}

// Writes the last two decimal digits, zero-padded: 7 gives "07" and 123 gives "23".
void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + (value / 10) % 10);
  out += static_cast<char>('0' + value % 10);
}

void EnsureFolder(const std::string& folder) {
  std::error_code ec;  // failures are ignored: the open below will fail too
  std::filesystem::create_directories(folder, ec);
}

}  // namespace

TNorvaLogger::TNorvaLogger() : FRootPath(ProgramFolder()) {}

std::string TNorvaLogger::RootPath() const {
  std::lock_guard guard(FLock);
  return FRootPath;
}

void TNorvaLogger::SetRootPath(const std::string& value) {
  std::lock_guard guard(FLock);
  // An empty root falls back to the program folder, unlike SetPath, where an empty value leaves
  // the path level empty.
  FRootPath = value.empty() ? ProgramFolder() : AsFolder(value);
}

std::string TNorvaLogger::Path() const {
  std::lock_guard guard(FLock);
  return FPath;
}

void TNorvaLogger::SetPath(const std::string& value) {
  std::lock_guard guard(FLock);
  FPath = AsFolder(value);
}

std::string TNorvaLogger::ModuleName() const {
  std::lock_guard guard(FLock);
  return FModuleName;
}

void TNorvaLogger::SetModuleName(const std::string& value) {
  std::lock_guard guard(FLock);
  FModuleName = value;
}

bool TNorvaLogger::ModuleNameInPath() const {
  std::lock_guard guard(FLock);
  return FModuleNameInPath;
}

void TNorvaLogger::SetModuleNameInPath(bool value) {
  std::lock_guard guard(FLock);
  FModuleNameInPath = value;
}

int TNorvaLogger::ModuleId() const {
  std::lock_guard guard(FLock);
  return FModuleId;
}

void TNorvaLogger::SetModuleId(int value) {
  std::lock_guard guard(FLock);
  FModuleId = value;
}

std::string TNorvaLogger::ModuleIdPrefix() const {
  std::lock_guard guard(FLock);
  return FModuleIdPrefix;
}

void TNorvaLogger::SetModuleIdPrefix(const std::string& value) {
  std::lock_guard guard(FLock);
  FModuleIdPrefix = value;
}

std::string TNorvaLogger::FileNamePrefix() const {
  std::lock_guard guard(FLock);
  return FFileNamePrefix;
}

void TNorvaLogger::SetFileNamePrefix(const std::string& value) {
  std::lock_guard guard(FLock);
  FFileNamePrefix = value;
}

void TNorvaLogger::SetClock(TClock clock) {
  std::lock_guard guard(FLock);
  FClock = std::move(clock);
}

std::string TNorvaLogger::FullPath() const {
  std::lock_guard guard(FLock);
  return FullPathLocked();
}

// Callers must hold FLock. Root "/srv/", path "log/", module "My.App" in the path and id 3 with
// prefix "m" give "/srv/log/my_app/m3/"; a negative id leaves out the id level.
std::string TNorvaLogger::FullPathLocked() const {
  std::string path = FRootPath + FPath;
  if (FModuleNameInPath && !FModuleName.empty()) path += ModuleNameFolder(FModuleName) + "/";
  if (FModuleId >= 0) path += FModuleIdPrefix + std::to_string(FModuleId) + "/";
  return path;
}

std::string TNorvaLogger::ModuleNameFolder(const std::string& moduleName) {
  std::string folder = moduleName;
  for (char& c : folder) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '.') c = '_';
  }
  return folder;
}

// An empty prefix is replaced by "A", and the month and day are padded, so month 3 and day 9 give
// "<prefix><year>-03-09.log".
std::string TNorvaLogger::FileName(const std::string& prefix, const TNorvaLocalTime& when) {
  std::string name = prefix.empty() ? std::string("A") : prefix;
  name += std::to_string(when.Year);
  name += '-';
  AppendTwoDigits(name, when.Month);
  name += '-';
  AppendTwoDigits(name, when.Day);
  name += ".log";
  return name;
}

namespace {

// One call, one line: line breaks inside a text (which may come from a
// request) become blanks, so that no text can forge a line of its own.
void AppendOnOneLine(std::string& line, const std::string& text) {
  // Only the characters from start onward are scanned, so the text built before this call is left
  // unchanged.
  const size_t start = line.size();
  line += text;
  for (size_t i = start; i < line.size(); ++i)
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
}

}  // namespace

std::string TNorvaLogger::FormatLine(const std::string& moduleName, unsigned threadId, const TNorvaLocalTime& when,
                                     const std::string& category, const std::string& message) {
  // Nine bytes hold eight hex digits and the terminator, so thread id 255 becomes "000000FF".
  char id[9];
  std::snprintf(id, sizeof id, "%08X", threadId);
  std::string line;
  line.reserve(moduleName.size() + category.size() + message.size() + 32);
  line += moduleName;
  line += ": ";
  line += id;
  line += ": ";
  AppendTwoDigits(line, when.Hour);
  line += ':';
  AppendTwoDigits(line, when.Minute);
  line += ':';
  AppendTwoDigits(line, when.Second);
  line += " [";
  AppendOnOneLine(line, category);
  line += "]:";
  AppendOnOneLine(line, message);
  // A finished line reads like "mod: 000000FF: 09:05:07 [cat]:msg" followed by CR LF.
  line += "\r\n";
  return line;
}

void TNorvaLogger::Write(const std::string& message) { Write(std::string(), message, std::string()); }

void TNorvaLogger::Write(const std::string& category, const std::string& message) {
  Write(category, message, std::string());
}

// Returns at once when logging is disabled. Any exception thrown while building the folder, the
// line or the file name is swallowed by the catch below.
void TNorvaLogger::Write(const std::string& category, const std::string& message, const std::string& subFolder) {
  if (!Enabled()) return;
  try {
    std::lock_guard guard(FLock);
    // One reading of the clock for both the file name and the line, so a line
    // written at midnight is never split between two days' files.
    const TNorvaLocalTime now = FClock ? FClock() : LocalNow();

    // Create the levels one after another; each may already exist.
    std::string folder = FRootPath + FPath;
    EnsureFolder(folder);
    if (FModuleNameInPath && !FModuleName.empty()) {
      folder += ModuleNameFolder(FModuleName) + "/";
      EnsureFolder(folder);
    }
    if (FModuleId >= 0) {
      folder += FModuleIdPrefix + std::to_string(FModuleId) + "/";
      EnsureFolder(folder);
    }
    if (!subFolder.empty()) {
      folder += AsFolder(subFolder);
      EnsureFolder(folder);
    }

    const std::string line = FormatLine(FModuleName, CurrentThreadId(), now, category, message);
    const std::string file = folder + FileName(FFileNamePrefix, now);
    // The file is opened in append mode for each line and closed again; if it cannot be opened,
    // the line is dropped without any report.
    if (std::FILE* out = std::fopen(file.c_str(), "ab")) {
      std::fwrite(line.data(), 1, line.size(), out);
      std::fclose(out);
    }
  } catch (...) {
    // The log never disturbs its caller.
  }
}

}  // namespace norva
