#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/critical_section.h"
#include "platform/local_time.h"

namespace norva {

// The server's daily text log.
//
// Every Write appends one line to <FullPath>[SubFolder/]<prefix>yyyy-mm-dd.log:
//   <ModuleName>: <thread id, 8 hex digits>: hh:nn:ss [<category>]:<message>\r\n
// The file is opened, written and closed under the instance's lock for every
// line (no buffering), so the log stays complete when the process dies and
// other programs may read or rotate it at any time. Input/output errors are
// swallowed: a line that cannot be written is lost and the caller goes on.
//
// Folder values may be written with "\" or "/"; they are kept with "/".
class TNorvaLogger {
public:
  // Source of the local date and time of a line; replaceable for tests.
  using TClock = std::function<TNorvaLocalTime()>;

  TNorvaLogger();
  TNorvaLogger(const TNorvaLogger&) = delete;
  TNorvaLogger& operator=(const TNorvaLogger&) = delete;

  // Base folder; empty means the program's folder. Always ends with "/".
  std::string RootPath() const;
  void SetRootPath(const std::string& value);
  // Sub-folder below RootPath, "log/" by default; ends with "/" when not empty.
  std::string Path() const;
  void SetPath(const std::string& value);
  // Written at the start of every line; also a folder level with ModuleNameInPath.
  std::string ModuleName() const;
  void SetModuleName(const std::string& value);
  bool ModuleNameInPath() const;
  void SetModuleNameInPath(bool value);
  // When 0 or more, adds the folder level ModuleIdPrefix + number.
  int ModuleId() const;
  void SetModuleId(int value);
  std::string ModuleIdPrefix() const;
  void SetModuleIdPrefix(const std::string& value);
  // File-name prefix; "A" is used when empty.
  std::string FileNamePrefix() const;
  void SetFileNamePrefix(const std::string& value);
  bool Enabled() const { return FEnabled.load(std::memory_order_relaxed); }
  void SetEnabled(bool value) { FEnabled.store(value, std::memory_order_relaxed); }

  // RootPath + Path + [module-name level] + [module-id level].
  std::string FullPath() const;

  void Write(const std::string& message);
  void Write(const std::string& category, const std::string& message);
  // Writes into the file of the same name inside the extra folder SubFolder
  // of FullPath (created when missing).
  void Write(const std::string& category, const std::string& message, const std::string& subFolder);

  void SetClock(TClock clock);

  // Pieces of the format, exposed for the callers that need the same names.
  static std::string FileName(const std::string& prefix, const TNorvaLocalTime& when);
  static std::string FormatLine(const std::string& moduleName, unsigned threadId, const TNorvaLocalTime& when,
                                const std::string& category, const std::string& message);
  // "Kestrin.exe" -> "kestrin_exe": the form used as a folder name.
  static std::string ModuleNameFolder(const std::string& moduleName);

private:
  std::string FullPathLocked() const;

  mutable TNorvaCriticalSection FLock;
  std::string FRootPath;
  std::string FPath = "log/";
  std::string FModuleName;
  bool FModuleNameInPath = false;
  int FModuleId = -1;
  std::string FModuleIdPrefix = "n";
  std::string FFileNamePrefix;
  std::atomic<bool> FEnabled{true};
  TClock FClock;
};

}  // namespace norva
