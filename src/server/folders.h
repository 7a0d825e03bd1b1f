#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/critical_section.h"
#include "platform/local_time.h"

namespace norva {

// A place on disk together with the URL that serves it.
struct TNorvaCachePath {
  std::string Path;
  std::string URL;
};

// The server's folders: how configured folder values become absolute paths,
// where the four library roots (Ext JS, framework runtime, mobile runtime,
// packages) are, the cache folder layout, cache folder and file naming, and
// the guard against two threads creating the same cache file.
//
// The server module owns one instance and forwards its folder operations to
// it. Operations that belong to a session take the session identifier and the
// session's base URL as parameters.
//
// Paths: configured values may use "\" or "/"; both mean the separator. All
// values are kept and returned with "/" as the separator, folders with a
// trailing "/". Drive letters ("C:/") are honoured textually so that stored
// settings written for a drive-letter platform still resolve predictably.
//
// Thread safety: setters are meant for start-up but are safe at any time;
// every reader may be called from any thread. Settings and resolved roots are
// guarded by one multi-reader lock, the in-creation list of cache files by
// the cache-file lock.
class TNorvaFolders {
public:
  static constexpr const char* ExtJSVersionText = "6.7.0";

  TNorvaFolders();
  TNorvaFolders(const TNorvaFolders&) = delete;
  TNorvaFolders& operator=(const TNorvaFolders&) = delete;

  // The path rule for every configured folder and file (see folders.cpp).
  static std::string ResolvePath(const std::string& base, const std::string& path, bool keepTrailing);
  // Six random letters "A".."Z" followed by the local time "yymmddhhnnsszzz".
  static std::string GenerateUniqueName();
  static std::string GenerateUniqueName(const TNorvaLocalTime& when);

  // ---- identity of the program (set by the server module) ----
  std::string ModuleFolder() const;
  // Also discovers the installation folder, unless one was set explicitly.
  void SetModuleFolder(const std::string& folder);
  // The program file name ("norvaprint"); its folder form is lower-cased with
  // "." replaced by "_".
  void SetProgramName(const std::string& fileName);
  std::string ProgramNameForm() const;
  void SetNode(bool nodeMode, int nodeNumber);
  bool NodeMode() const;
  int NodeNumber() const;
  void SetBuildVersion(const std::string& version);
  std::string BuildVersion() const;
  std::string ExtJSVersion() const { return ExtJSVersionText; }
  // Folder that holds "norvagui/"; empty when nothing is installed.
  void SetInstallFolder(const std::string& folder);
  std::string InstallFolder() const;
  // Installation folder + "norvagui/", or empty.
  std::string FrameworkFolder() const;

  // ---- folder settings ----
  std::string ServerRoot() const;
  void SetServerRoot(const std::string& value);
  std::string CacheFolder() const;
  void SetCacheFolder(const std::string& value);
  std::string FilesFolder() const;
  void SetFilesFolder(const std::string& value);
  std::string TempFolder() const;
  void SetTempFolder(const std::string& value);
  std::string ExtRoot() const;
  void SetExtRoot(const std::string& value);
  std::string NorvaRoot() const;
  void SetNorvaRoot(const std::string& value);
  std::string NorvaMobileRoot() const;
  void SetNorvaMobileRoot(const std::string& value);
  std::string NorvaPackagesRoot() const;
  void SetNorvaPackagesRoot(const std::string& value);

  // ---- the four library roots ----
  // Resolves all four roots and reads the packages version ("#version.txt"
  // in the packages root). Setters and identity changes re-resolve by
  // themselves; this is for the start-up step that does it explicitly.
  void ResolveRoots();
  std::string ExtRootPath() const;
  std::string NorvaRootPath() const;
  std::string NorvaMobileRootPath() const;
  std::string NorvaPackagesRootPath() const;
  std::string PackagesVersion() const;
  // URL prefixes: "/ext-6.7.0/", "/norva-<build>/", "/norvam-<build>/",
  // "/norvapackages-6.7.0-<packages version>/".
  std::string ExtURL() const;
  std::string NorvaURL() const;
  std::string NorvaMobileURL() const;
  std::string NorvaPackagesURL() const;

  // Cache of resolved root folders keyed by URL prefix: the folder behind one
  // of the prefixes above or "/cache/", "/temp/", "/files/", "records/";
  // empty for any other prefix. Cleared whenever a setting changes.
  std::string RootFolderForPrefix(const std::string& urlPrefix) const;
  // Increases whenever a setting or identity value changes, so that users who
  // keep their own derived tables know when to rebuild them.
  std::uint64_t Generation() const { return FGeneration.load(std::memory_order_acquire); }

  // ---- folder layout ----
  std::string ServerRootPath() const;  // resolved ServerRoot, or the module folder
  std::string GlobalCachePath() const;
  std::string LocalCachePath() const;
  std::string LocalCacheURL(const std::string& sessionBaseURL) const;
  std::string ResourceCachePath() const;
  std::string ResourceCacheURL(const std::string& sessionBaseURL) const;
  std::string SessionCachePath(const std::string& sessionId) const;
  std::string SessionCacheURL(const std::string& sessionBaseURL, const std::string& sessionId) const;
  std::string TempPath() const;
  std::string FilesPath() const;
  std::string RecordsPath() const;
  std::string LogPath() const;

  // ---- cache folders and files ----
  TNorvaCachePath NewCacheFolder(const std::string& sessionId, const std::string& sessionBaseURL,
                                 const std::string& subFolder) const;
  TNorvaCachePath NewCacheFileName(const std::string& sessionId, const std::string& sessionBaseURL, bool shared,
                                   const std::string& ext, bool noCache, const std::string& subFolder,
                                   const std::string& name) const;
  // URL of the session cache file Name.Ext when it exists, else "".
  std::string FindSessionCacheFile(const std::string& sessionId, const std::string& sessionBaseURL,
                                   const std::string& name, const std::string& ext) const;
  // Whether the caller must create the file at Path. Guarded: at most one
  // thread at a time is told "yes" for a path until it calls EndCacheFile.
  bool BeginCacheFile(const std::string& path, bool guarded, bool knownMissing);
  void EndCacheFile(const std::string& path, bool guarded);
  // Longest time BeginCacheFile waits for another thread's creation of the
  // same file; after it the waiting thread decides as if it were alone.
  void SetCacheFileWaitLimit(std::chrono::milliseconds limit) { FCacheFileWaitLimit = limit; }

private:
  enum TRootKind { rkExt, rkNorva, rkNorvaMobile, rkNorvaPackages, rkCount };

  std::string BaseLocked() const;
  std::string LocalCachePathLocked() const;
  std::string LocalCacheURLLocked(const std::string& sessionBaseURL) const;
  std::string ResolveRootLocked(TRootKind kind) const;
  std::string RootURLLocked(TRootKind kind) const;
  void ResolveRootsLocked();
  void ChangedLocked();
  void SetRoot(TRootKind kind, const std::string& value);

  mutable std::shared_mutex FLock;
  std::string FModuleFolder;
  std::string FProgramNameForm;
  bool FNodeMode = false;
  int FNodeNumber = -1;
  std::string FBuildVersion = "0.0.0.0";
  std::string FInstallFolder;
  bool FInstallFolderExplicit = false;
  std::string FServerRoot;
  std::string FCacheFolder;
  std::string FFilesFolder;
  std::string FTempFolder;
  std::string FRoots[rkCount];
  std::string FResolvedRoots[rkCount];
  std::string FPackagesVersion = "1.0";
  mutable std::unordered_map<std::string, std::string> FRootCache;
  std::atomic<std::uint64_t> FGeneration{1};

  TNorvaCriticalSection FCacheFileLock;
  std::unordered_multiset<std::string> FInCreation;
  std::chrono::milliseconds FCacheFileWaitLimit{60000};
};

}  // namespace norva
