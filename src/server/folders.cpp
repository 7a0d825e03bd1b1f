/*
 * Turns configured folder settings into absolute "/"-separated paths, resolves the four library
 * roots and their URL prefixes, lays out the cache folders per program, node and session, and
 * coordinates threads that create the same cache file. Each setter here takes the exclusive lock,
 * stores a normalised value and calls ChangedLocked, which re-resolves the roots, empties the
 * prefix cache and raises the generation; readers take the shared lock. ResolvePath is the purely
 * textual rule that every folder value passes through. A true answer from BeginCacheFile claims a
 * path in the in-creation list until EndCacheFile, called with the same guarded flag, releases it.
 */
#include "server/folders.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "http/http_text.h"
#include "platform/blocking_scope.h"
#include "platform/install_folder.h"

namespace norva {

namespace fs = std::filesystem;

namespace {

// Indexed by TRootKind (ext, norva, norvam, packages), so both arrays must keep that order and
// hold rkCount entries.
const char* const RootPlaceholders[] = {"[ext]", "[norva]", "[norvam]", "[norvapack]"};
// Each default starts with its own placeholder, so an unset root takes the framework-folder branch
// of ResolveRootLocked.
const char* const RootDefaults[] = {"[ext]/", "[norva]/", "[norvam]/", "[norvapack]/"};

// "C:\web\x" becomes "C:/web/x"; no other character is touched.
std::string Slashes(std::string value) {
  for (char& c : value) {
    if (c == '\\') c = '/';
  }
  return value;
}

// An empty value becomes "/", so an empty module folder yields paths such as "/records/".
std::string WithTrailing(std::string value) {
  if (value.empty() || value.back() != '/') value += '/';
  return value;
}

// Lowers only ASCII A-Z; other bytes pass unchanged, so the result does not depend on the locale.
std::string Lower(std::string value) {
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value;
}

// rfind starting at position 0 can only match at the front, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "C:/web/" -> "C:"; no drive -> "".
std::string DriveOf(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
}

// "/a/b/" -> "/a/"; a root ("/", "C:/") stays as it is.
std::string DropLastFolder(const std::string& folder) {
  // Searching from size-2 skips the trailing "/": "/a/b/" cuts at index 2 to give "/a/". "C:/" and
  // a relative "b/" have no earlier "/" and come back unchanged, so "../" cannot climb above them.
  if (folder.size() <= 1) return folder;
  const auto cut = folder.find_last_of('/', folder.size() - 2);
  if (cut == std::string::npos) return folder;
  return folder.substr(0, cut + 1);
}

bool IsFolder(const std::string& path) {
  // The error_code overload turns any file-system failure into false instead of an exception.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void MakeFolders(const std::string& path) {
  std::error_code ec;
  // A failure is ignored; callers find out only when they write into the folder.
  fs::create_directories(path, ec);
}

// Normalises a folder setting: trimmed, "/" as separator, a trailing "/" when
// not empty; an empty value falls back to Default (which may itself be empty).
std::string FolderValue(const std::string& value, const char* fallback) {
  std::string v = Slashes(httptext::TrimStr(value));
  // The fallback is returned as given, so it must already carry its trailing "/" (or be empty).
  if (v.empty()) return fallback;
  return WithTrailing(v);
}

}  // namespace

// ResolvePath (Base, Path, KeepTrailing):
//  1. Base gets a trailing separator.
//  2. An empty Path yields Base.
//  3. "./rest" yields Base + rest.
//  4. Every leading "../" removes one folder from the end of Base.
//  5. A Path with a drive ("X:") or starting with "//" is taken unchanged; a
//     Path starting with a single "/" is absolute (put behind Base's drive
//     when Base has one); anything else is put behind Base.
//  6. KeepTrailing gives the result a trailing separator; otherwise one
//     trailing separator is removed.
// The rule is textual: it neither reads the disk nor collapses "./" and "../"
// inside the path.
std::string TNorvaFolders::ResolvePath(const std::string& base, const std::string& path, bool keepTrailing) {
  // Trace: base "C:\web", path "../lib", keepTrailing false: b is "C:/web/", the "../" drops
  // "web/" to give "C:/", result "C:/lib".
  std::string b = WithTrailing(Slashes(base));
  std::string p = Slashes(path);
  std::string result;
  if (p.empty()) {
    result = b;
  } else if (StartsWith(p, "./")) {
    // Only one leading "./" is removed; "././x" gives base + "./x".
    result = b + p.substr(2);
  } else if (StartsWith(p, "../")) {
    // Only the leading run of "../" climbs; "a/../b" is appended as written.
    while (StartsWith(p, "../")) {
      p.erase(0, 3);
      b = DropLastFolder(b);
    }
    result = b + p;
  } else if ((p.size() >= 2 && p[1] == ':') || StartsWith(p, "//")) {
    result = p;
  } else if (p[0] == '/') {
    // Base "C:/web/" with "/data" gives "C:/data"; base "/srv/" gives "/data". The empty case was
    // handled first, so p[0] exists.
    result = DriveOf(b) + p;
  } else {
    result = b + p;
  }
  if (keepTrailing) {
    result = WithTrailing(result);
  } else if (!result.empty() && result.back() == '/' && result.size() > 1) {
    result.pop_back();
  }
  return result;
}

std::string TNorvaFolders::GenerateUniqueName(const TNorvaLocalTime& when) {
  // thread_local gives each thread its own generator, seeded once, so no lock is needed.
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> letter(0, 25);
  std::string name;
  // The letters alone do not guarantee uniqueness; NewCacheFolder retries until the name is free
  // on disk.
  for (int i = 0; i < 6; ++i) name += static_cast<char>('A' + letter(random));
  char stamp[32];
  // With fields in their usual ranges the stamp is 15 digits, well inside the 32-byte buffer;
  // snprintf truncates rather than overflows otherwise.
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d%03d", when.Year % 100, when.Month, when.Day, when.Hour,
                when.Minute, when.Second, when.Millisecond);
  return name + stamp;
}

std::string TNorvaFolders::GenerateUniqueName() { return GenerateUniqueName(LocalNow()); }

// Nothing is resolved here: FResolvedRoots stay empty and PackagesVersion "1.0" until a setter or
// ResolveRoots runs.
TNorvaFolders::TNorvaFolders() {
  FFilesFolder = "files/";
  FTempFolder = "temp/";
  for (int k = 0; k < rkCount; ++k) FRoots[k] = RootDefaults[k];
}

// ---- identity ----

std::string TNorvaFolders::ModuleFolder() const {
  std::shared_lock lock(FLock);
  return FModuleFolder;
}

void TNorvaFolders::SetModuleFolder(const std::string& folder) {
  std::string value = Slashes(folder);
  // After the slash conversion, the extended-length prefix "\\?\" reads "//?/" and is removed so
  // that the folder resolves as an ordinary path.
  if (StartsWith(value, "//?/")) value.erase(0, 4);
  if (!value.empty()) value = WithTrailing(value);
  // Discovery reads the disk and the environment: do it outside the lock.
  std::string install;
  bool discover = false;
  {
    std::shared_lock lock(FLock);
    // The explicit flag is read under the shared lock, then released, because FindInstallFolder
    // may be slow.
    discover = !FInstallFolderExplicit;
  }
  if (discover) install = FindInstallFolder(value);
  std::unique_lock lock(FLock);
  FModuleFolder = value;
  // Checked again under the exclusive lock: an installation folder set explicitly while discovery
  // ran is not overwritten.
  if (!FInstallFolderExplicit) FInstallFolder = install;
  ChangedLocked();
}

void TNorvaFolders::SetProgramName(const std::string& fileName) {
  // "NorvaPrint.EXE" becomes "norvaprint_exe", the program's folder name inside the cache.
  std::string form = Lower(fileName);
  for (char& c : form) {
    if (c == '.') c = '_';
  }
  std::unique_lock lock(FLock);
  FProgramNameForm = form;
  ChangedLocked();
}

std::string TNorvaFolders::ProgramNameForm() const {
  std::shared_lock lock(FLock);
  return FProgramNameForm;
}

void TNorvaFolders::SetNode(bool nodeMode, int nodeNumber) {
  std::unique_lock lock(FLock);
  FNodeMode = nodeMode;
  // In node mode the number adds an "n<number>/" level to cache paths and URLs.
  FNodeNumber = nodeNumber;
  ChangedLocked();
}

bool TNorvaFolders::NodeMode() const {
  std::shared_lock lock(FLock);
  return FNodeMode;
}

int TNorvaFolders::NodeNumber() const {
  std::shared_lock lock(FLock);
  return FNodeNumber;
}

void TNorvaFolders::SetBuildVersion(const std::string& version) {
  std::unique_lock lock(FLock);
  FBuildVersion = version;
  ChangedLocked();
}

std::string TNorvaFolders::BuildVersion() const {
  std::shared_lock lock(FLock);
  return FBuildVersion;
}

void TNorvaFolders::SetInstallFolder(const std::string& folder) {
  std::string value = Slashes(httptext::TrimStr(folder));
  // An empty value is kept empty yet still marks the folder as explicit, which stops discovery and
  // leaves FrameworkFolder empty.
  if (!value.empty()) value = WithTrailing(value);
  std::unique_lock lock(FLock);
  FInstallFolder = value;
  FInstallFolderExplicit = true;
  ChangedLocked();
}

std::string TNorvaFolders::InstallFolder() const {
  std::shared_lock lock(FLock);
  return FInstallFolder;
}

std::string TNorvaFolders::FrameworkFolder() const {
  std::shared_lock lock(FLock);
  return FInstallFolder.empty() ? std::string() : FInstallFolder + "norvagui/";
}

// ---- settings ----

std::string TNorvaFolders::ServerRoot() const {
  std::shared_lock lock(FLock);
  return FServerRoot;
}

void TNorvaFolders::SetServerRoot(const std::string& value) {
  std::unique_lock lock(FLock);
  // Empty means BaseLocked falls back to the module folder.
  FServerRoot = FolderValue(value, "");
  ChangedLocked();
}

std::string TNorvaFolders::CacheFolder() const {
  std::shared_lock lock(FLock);
  return FCacheFolder;
}

void TNorvaFolders::SetCacheFolder(const std::string& value) {
  std::unique_lock lock(FLock);
  // Empty places the cache at base + "cache/".
  FCacheFolder = FolderValue(value, "");
  ChangedLocked();
}

std::string TNorvaFolders::FilesFolder() const {
  std::shared_lock lock(FLock);
  return FFilesFolder;
}

void TNorvaFolders::SetFilesFolder(const std::string& value) {
  std::unique_lock lock(FLock);
  FFilesFolder = FolderValue(value, "files/");
  ChangedLocked();
}

std::string TNorvaFolders::TempFolder() const {
  std::shared_lock lock(FLock);
  return FTempFolder;
}

void TNorvaFolders::SetTempFolder(const std::string& value) {
  std::unique_lock lock(FLock);
  FTempFolder = FolderValue(value, "temp/");
  ChangedLocked();
}

std::string TNorvaFolders::ExtRoot() const {
  std::shared_lock lock(FLock);
  return FRoots[rkExt];
}
void TNorvaFolders::SetExtRoot(const std::string& value) { SetRoot(rkExt, value); }

std::string TNorvaFolders::NorvaRoot() const {
  std::shared_lock lock(FLock);
  return FRoots[rkNorva];
}
void TNorvaFolders::SetNorvaRoot(const std::string& value) { SetRoot(rkNorva, value); }

std::string TNorvaFolders::NorvaMobileRoot() const {
  std::shared_lock lock(FLock);
  return FRoots[rkNorvaMobile];
}
void TNorvaFolders::SetNorvaMobileRoot(const std::string& value) { SetRoot(rkNorvaMobile, value); }

std::string TNorvaFolders::NorvaPackagesRoot() const {
  std::shared_lock lock(FLock);
  return FRoots[rkNorvaPackages];
}
void TNorvaFolders::SetNorvaPackagesRoot(const std::string& value) { SetRoot(rkNorvaPackages, value); }

void TNorvaFolders::SetRoot(TRootKind kind, const std::string& value) {
  std::unique_lock lock(FLock);
  // An empty value restores the kind's placeholder default, not an empty root.
  FRoots[kind] = FolderValue(value, RootDefaults[kind]);
  ChangedLocked();
}

// Every change re-resolves the roots (their base or placeholders may have
// moved) and empties the cache of root folders by URL prefix.
void TNorvaFolders::ChangedLocked() {
  // Runs under the exclusive lock and reads the disk (IsFolder, "#version.txt"), so readers wait
  // while roots are re-resolved.
  ResolveRootsLocked();
  FRootCache.clear();
  // Holders of derived tables, such as the file server's root table with its Generation field,
  // compare this counter to know when to rebuild.
  FGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// ---- roots ----

void TNorvaFolders::ResolveRoots() {
  std::unique_lock lock(FLock);
  ChangedLocked();
}

void TNorvaFolders::ResolveRootsLocked() {
  // Roots are resolved first because the version file is read from the just-resolved packages
  // root.
  for (int k = 0; k < rkCount; ++k) FResolvedRoots[k] = ResolveRootLocked(static_cast<TRootKind>(k));
  // The packages version: first line of "#version.txt", trimmed; "1.0" when
  // the file is missing or the line is empty.
  std::string version;
  // Only the first line is read; a missing file leaves version empty.
  std::ifstream in(FResolvedRoots[rkNorvaPackages] + "#version.txt", std::ios::binary);
  if (in) std::getline(in, version);
  // Removes a UTF-8 byte-order mark so that it does not become part of the version text.
  if (version.size() >= 3 && static_cast<unsigned char>(version[0]) == 0xEF &&
      static_cast<unsigned char>(version[1]) == 0xBB && static_cast<unsigned char>(version[2]) == 0xBF) {
    version.erase(0, 3);
  }
  version = httptext::TrimStr(version);
  // The version enters the packages URL, so editing the file changes that URL only at the next
  // resolve.
  FPackagesVersion = version.empty() ? "1.0" : version;
}

// A root value beginning with its placeholder ("[ext]", compared without
// regard to case) means the framework folder plus the default sub-folder; a
// value ending with the placeholder and one more character ("C:/web/[ext]/")
// means the part before the placeholder plus the default sub-folder; anything
// else is taken as it is. The result is resolved against the base.
std::string TNorvaFolders::ResolveRootLocked(TRootKind kind) const {
  const std::string base = BaseLocked();
  const std::string value = FRoots[kind];
  const std::string lowered = Lower(value);
  const std::string placeholder = RootPlaceholders[kind];

  std::string parent;
  bool usesPlaceholder = false;
  // "[EXT]/" matches because the value was lowered; the parent is then the framework folder, or
  // empty when nothing is installed, in which case the sub-folder resolves against the base.
  if (StartsWith(lowered, placeholder.c_str())) {
    parent = FInstallFolder.empty() ? std::string() : FInstallFolder + "norvagui/";
    usesPlaceholder = true;
  } else if (lowered.size() > placeholder.size() &&
             lowered.compare(lowered.size() - placeholder.size() - 1, placeholder.size(), placeholder) == 0) {
    // Cut from the original value, so the parent keeps its case.
    parent = WithTrailing(value.substr(0, value.size() - placeholder.size() - 1));
    usesPlaceholder = true;
  }
  if (!usesPlaceholder) return ResolvePath(base, value, true);

  std::string sub;
  switch (kind) {
    case rkExt:
      sub = std::string("ext-") + ExtJSVersionText + "/";
      break;
    case rkNorva:
    case rkNorvaMobile: {
      const std::string name = kind == rkNorva ? "norva" : "norvam";
      sub = name + "-" + FBuildVersion + "/";
      // Prefers the versioned folder "norva-<build>/" when it exists on disk, otherwise "norva/";
      // Ext and packages have no such fallback.
      if (!IsFolder(ResolvePath(base, parent + sub, true))) sub = name + "/";
      break;
    }
    default:
      sub = std::string("norvapackages-") + ExtJSVersionText + "/";
      break;
  }
  return ResolvePath(base, parent + sub, true);
}

// URLs are built from versions only, so the norva URL carries the build version even when its
// folder fell back to the unversioned one.
std::string TNorvaFolders::RootURLLocked(TRootKind kind) const {
  switch (kind) {
    case rkExt:
      return std::string("/ext-") + ExtJSVersionText + "/";
    case rkNorva:
      return "/norva-" + FBuildVersion + "/";
    case rkNorvaMobile:
      return "/norvam-" + FBuildVersion + "/";
    default:
      return std::string("/norvapackages-") + ExtJSVersionText + "-" + FPackagesVersion + "/";
  }
}

std::string TNorvaFolders::ExtRootPath() const {
  std::shared_lock lock(FLock);
  return FResolvedRoots[rkExt];
}

std::string TNorvaFolders::NorvaRootPath() const {
  std::shared_lock lock(FLock);
  return FResolvedRoots[rkNorva];
}

std::string TNorvaFolders::NorvaMobileRootPath() const {
  std::shared_lock lock(FLock);
  return FResolvedRoots[rkNorvaMobile];
}

std::string TNorvaFolders::NorvaPackagesRootPath() const {
  std::shared_lock lock(FLock);
  return FResolvedRoots[rkNorvaPackages];
}

std::string TNorvaFolders::PackagesVersion() const {
  std::shared_lock lock(FLock);
  return FPackagesVersion;
}

std::string TNorvaFolders::ExtURL() const {
  std::shared_lock lock(FLock);
  return RootURLLocked(rkExt);
}

std::string TNorvaFolders::NorvaURL() const {
  std::shared_lock lock(FLock);
  return RootURLLocked(rkNorva);
}

std::string TNorvaFolders::NorvaMobileURL() const {
  std::shared_lock lock(FLock);
  return RootURLLocked(rkNorvaMobile);
}

std::string TNorvaFolders::NorvaPackagesURL() const {
  std::shared_lock lock(FLock);
  return RootURLLocked(rkNorvaPackages);
}

std::string TNorvaFolders::RootFolderForPrefix(const std::string& urlPrefix) const {
  {
    std::shared_lock lock(FLock);
    // Fast path: a hit needs only the shared lock.
    if (const auto it = FRootCache.find(urlPrefix); it != FRootCache.end()) return it->second;
  }
  std::unique_lock lock(FLock);
  // Checked again after taking the exclusive lock, since another thread may have filled the entry
  // between the two locks.
  if (const auto it = FRootCache.find(urlPrefix); it != FRootCache.end()) return it->second;
  std::string folder;
  for (int k = 0; k < rkCount && folder.empty(); ++k) {
    if (urlPrefix == RootURLLocked(static_cast<TRootKind>(k))) folder = FResolvedRoots[k];
  }
  if (folder.empty()) {
    const std::string base = BaseLocked();
    // Only exact prefixes match; an unknown prefix stays empty and that empty answer is cached
    // too.
    if (urlPrefix == "/cache/") {
      folder = ResolvePath(base, FCacheFolder + "cache/", true);
    } else if (urlPrefix == "/temp/") {
      folder = ResolvePath(base, FTempFolder, true);
    } else if (urlPrefix == "/files/") {
      folder = ResolvePath(base, FFilesFolder, true);
    } else if (urlPrefix == "records/" || urlPrefix == "/records/") {
      folder = WithTrailing(FModuleFolder) + "records/";
    }
  }
  FRootCache.emplace(urlPrefix, folder);
  return folder;
}

// ---- layout ----

std::string TNorvaFolders::BaseLocked() const {
  const std::string module = WithTrailing(FModuleFolder);
  // Trace: module "/opt/app/", server root "../www/" gives "/opt/www/".
  return FServerRoot.empty() ? module : ResolvePath(module, FServerRoot, true);
}

std::string TNorvaFolders::ServerRootPath() const {
  std::shared_lock lock(FLock);
  return BaseLocked();
}

std::string TNorvaFolders::GlobalCachePath() const {
  std::shared_lock lock(FLock);
  return ResolvePath(BaseLocked(), FCacheFolder + "cache/", true);
}

std::string TNorvaFolders::LocalCachePathLocked() const {
  // Layout: base + cache folder + "cache/" + program form + "/", plus "n<node>/" in node mode.
  std::string path = ResolvePath(BaseLocked(), FCacheFolder + "cache/", true) + FProgramNameForm + "/";
  if (FNodeMode) path += "n" + std::to_string(FNodeNumber) + "/";
  return path;
}

std::string TNorvaFolders::LocalCacheURLLocked(const std::string& sessionBaseURL) const {
  // Mirrors LocalCachePathLocked level by level, so a file written below the path is served below
  // this URL.
  std::string url = sessionBaseURL + "cache/" + FProgramNameForm + "/";
  if (FNodeMode) url += "n" + std::to_string(FNodeNumber) + "/";
  return url;
}

std::string TNorvaFolders::LocalCachePath() const {
  std::shared_lock lock(FLock);
  return LocalCachePathLocked();
}

std::string TNorvaFolders::LocalCacheURL(const std::string& sessionBaseURL) const {
  std::shared_lock lock(FLock);
  return LocalCacheURLLocked(sessionBaseURL);
}

std::string TNorvaFolders::ResourceCachePath() const {
  std::shared_lock lock(FLock);
  return LocalCachePathLocked() + "res/";
}

std::string TNorvaFolders::ResourceCacheURL(const std::string& sessionBaseURL) const {
  std::shared_lock lock(FLock);
  return LocalCacheURLLocked(sessionBaseURL) + "res/";
}

std::string TNorvaFolders::SessionCachePath(const std::string& sessionId) const {
  std::shared_lock lock(FLock);
  return LocalCachePathLocked() + sessionId + "/";
}

std::string TNorvaFolders::SessionCacheURL(const std::string& sessionBaseURL, const std::string& sessionId) const {
  std::shared_lock lock(FLock);
  return LocalCacheURLLocked(sessionBaseURL) + sessionId + "/";
}

std::string TNorvaFolders::TempPath() const {
  std::shared_lock lock(FLock);
  return ResolvePath(BaseLocked(), FTempFolder, true);
}

std::string TNorvaFolders::FilesPath() const {
  std::shared_lock lock(FLock);
  return ResolvePath(BaseLocked(), FFilesFolder, true);
}

std::string TNorvaFolders::RecordsPath() const {
  std::shared_lock lock(FLock);
  return WithTrailing(FModuleFolder) + "records/";
}

std::string TNorvaFolders::LogPath() const {
  std::shared_lock lock(FLock);
  return WithTrailing(FModuleFolder) + "log/";
}

// ---- cache folders and files ----

TNorvaCachePath TNorvaFolders::NewCacheFolder(const std::string& sessionId, const std::string& sessionBaseURL,
                                              const std::string& subFolder) const {
  const std::string sessionPath = SessionCachePath(sessionId);
  std::string name;
  // Regenerates until no entry of that name exists; the test and the creation below are separate
  // steps.
  do {
    name = GenerateUniqueName();
  } while (Exists(sessionPath + name));
  TNorvaCachePath result{sessionPath + name + "/", SessionCacheURL(sessionBaseURL, sessionId) + name + "/"};
  // create_directories also creates the session folder and any missing parents.
  MakeFolders(result.Path);
  if (const std::string sub = Slashes(httptext::TrimStr(subFolder)); !sub.empty()) {
    result.Path += WithTrailing(sub);
    result.URL += WithTrailing(sub);
    MakeFolders(result.Path);
  }
  return result;
}

TNorvaCachePath TNorvaFolders::NewCacheFileName(const std::string& sessionId, const std::string& sessionBaseURL,
                                                bool shared, const std::string& ext, bool noCache,
                                                const std::string& subFolder, const std::string& name) const {
  TNorvaCachePath result;
  if (shared) {
    // Shared files go to the program's "res/" folder, visible to all sessions; others go into the
    // session's folder.
    result = {ResourceCachePath(), ResourceCacheURL(sessionBaseURL)};
  } else {
    result = {SessionCachePath(sessionId), SessionCacheURL(sessionBaseURL, sessionId)};
  }
  if (noCache) {
    // Files below this marker folder are always served with no-cache headers.
    result.Path += "$z$z$z/";
    result.URL += "$z$z$z/";
    MakeFolders(result.Path);
  }
  if (const std::string sub = Slashes(httptext::TrimStr(subFolder)); !sub.empty()) {
    result.Path += WithTrailing(sub);
    result.URL += WithTrailing(sub);
    MakeFolders(result.Path);
  }
  // A given name is used unchanged and is not checked for an existing file.
  std::string file = name.empty() ? GenerateUniqueName() : name;
  // "js" and ".js" both produce "<name>.js".
  if (!ext.empty()) file += "." + (ext.front() == '.' ? ext.substr(1) : ext);
  result.Path += file;
  result.URL += file;
  return result;
}

std::string TNorvaFolders::FindSessionCacheFile(const std::string& sessionId, const std::string& sessionBaseURL,
                                                const std::string& name, const std::string& ext) const {
  // Ext is joined with a "." as given; a leading dot is not removed here.
  const std::string file = ext.empty() ? name : name + "." + ext;
  if (!Exists(SessionCachePath(sessionId) + file)) return {};
  return SessionCacheURL(sessionBaseURL, sessionId) + file;
}

bool TNorvaFolders::BeginCacheFile(const std::string& path, bool guarded, bool knownMissing) {
  // Unguarded callers get no coordination: knownMissing skips the disk check entirely.
  if (!guarded) return knownMissing || !Exists(path);

  // A file that has existed for more than 300 seconds is complete: no need to
  // wait for anyone.
  std::error_code ec;
  const auto stamp = fs::last_write_time(path, ec);
  // A missing file sets ec and skips this shortcut, falling through to the claiming loop.
  if (!ec && fs::file_time_type::clock::now() - stamp > std::chrono::seconds(300)) return false;

  // Wait (outside the lock, in 50 ms steps) while another thread creates the
  // file. Testing the list and claiming the path happen in one locked step,
  // so two threads can never both be told to create the same file.
  const auto deadline = std::chrono::steady_clock::now() + FCacheFileWaitLimit;
  for (;;) {
    {
      std::lock_guard guard(FCacheFileLock);
      const bool busy = FInCreation.count(path) != 0;
      // Once the deadline passes the path is claimed even while busy, so two creators can then run
      // at once.
      if (!busy || std::chrono::steady_clock::now() >= deadline) {
        // When nobody is creating it, an existing file is finished and needs no work.
        if (Exists(path)) return false;
        // The list is a multiset, so a claim after the deadline adds a second entry for the same
        // path.
        FInCreation.insert(path);
        return true;
      }
    }
    TNorvaBlockingScope Blocking;
    // Sleeps outside the lock so that the creating thread can call EndCacheFile meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TNorvaFolders::EndCacheFile(const std::string& path, bool guarded) {
  // Must receive the same guarded flag as BeginCacheFile; unguarded calls never claimed anything.
  if (!guarded) return;
  std::lock_guard guard(FCacheFileLock);
  // Erasing by iterator removes a single entry, so each successful claim needs its own
  // EndCacheFile and other claims on the path stay.
  if (const auto it = FInCreation.find(path); it != FInCreation.end()) FInCreation.erase(it);
}

}  // namespace norva
