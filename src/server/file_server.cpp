#include "server/file_server.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "http/http_date.h"
#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "platform/date_time.h"
#include "platform/file_info.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "platform/shared_buffer_stream.h"
#include "server/exceptions.h"
#include "server/folders.h"
#include "server/mime_table.h"
#include "server/script_marks.h"
#include "server/server_module.h"
#include "server/server_stats.h"

namespace norva {

namespace {

constexpr const char* NoCacheControl = "max-age=0, no-cache, no-store, must-revalidate, proxy-revalidate";
constexpr const char* NoCacheMarker = "/$z$z$z/";
// Files in a folder of this name are downloads, which honour Range requests.
constexpr std::string_view DownloadFolder = "/$$$/";
constexpr TDateTime CacheLifetimeDays = 30;
constexpr double NotModifiedWindowSeconds = 2;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string WithTrailing(std::string value) {
  if (value.empty() || value.back() != '/') value += '/';
  return value;
}

// Lexical normalisation of an absolute path: "\" becomes "/", empty and "."
// segments go, ".." removes the previous segment. False when ".." would climb
// above "/" (the result is then not meaningful).
bool NormalisePath(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() + 1);
  std::size_t i = 0;
  bool climbedOut = false;
  while (i < in.size()) {
    while (i < in.size() && (in[i] == '/' || in[i] == '\\')) ++i;
    std::size_t j = i;
    while (j < in.size() && in[j] != '/' && in[j] != '\\') ++j;
    const std::string_view segment = in.substr(i, j - i);
    i = j;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (out.empty()) {
        climbedOut = true;
      } else {
        out.resize(out.find_last_of('/'));
      }
      continue;
    }
    out += '/';
    out.append(segment);
  }
  if (out.empty()) out = "/";
  // Keep a trailing separator: a folder stays recognisable as one.
  if (!in.empty() && (in.back() == '/' || in.back() == '\\') && out.back() != '/') out += '/';
  return !climbedOut;
}

std::string NormalisedFolder(const std::string& folder) {
  std::string out;
  NormalisePath(folder, out);
  return WithTrailing(out);
}

// "ddmmyyhhnnsszzz" of a local date-time.
std::string DownloadETag(TDateTime local) {
  int y, m, d, h, n, s, ms, dow;
  DecodeDateTime(local, y, m, d, h, n, s, ms, dow);
  char buf[40];
  std::snprintf(buf, sizeof buf, "\"%02d%02d%02d%02d%02d%02d%03d\"", d, m, y % 100, h, n, s, ms);
  return buf;
}

std::int64_t ParseInt64(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 18) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A path as written into the log: control characters (which a decoded
// document may carry) cannot start a forged line.
std::string LogSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return out;
}

// The local time of a file's modification time. Requests for one file ask
// for the same value over and over; the last answer is kept per thread.
TDateTime FileTimeToLocal(double modifiedUnixTime) {
  thread_local double lastUnix = -1;
  thread_local TDateTime lastLocal = 0;
  if (modifiedUnixTime != lastUnix) {
    lastLocal = UnixToLocalDateTime(modifiedUnixTime);
    lastUnix = modifiedUnixTime;
  }
  return lastLocal;
}

// The date of an If-Modified-Since header. A browser (or a client polling
// one file) sends the same text again and again; the last text and its
// result are kept per thread.
bool SinceToLocal(std::string_view text, TDateTime& local) {
  thread_local std::string lastText;
  thread_local TDateTime lastLocal = 0;
  thread_local bool lastValid = false;
  if (text != lastText) {
    lastValid = HttpStrToLocalDateTime(text, lastLocal);
    lastText.assign(text);
  }
  local = lastLocal;
  return lastValid;
}

// The request's If-Modified-Since names the file's time (within the
// tolerance): the answer is a 304.
bool NotModified(const TIdHTTPRequestInfo& request, TDateTime fileTime) {
  const TIdHeaderList& headers = request.RawHeaders();
  const int sinceIndex = headers.IndexOfName("If-Modified-Since");
  if (sinceIndex < 0) return false;
  const std::string_view since = headers.ValueFromIndex(sinceIndex);
  TDateTime sinceTime = 0;
  return !since.empty() && SinceToLocal(since, sinceTime) && sinceTime != 0 &&
         std::fabs(sinceTime - fileTime) * 86400.0 < NotModifiedWindowSeconds;
}

// The expiry of a cacheable answer: now (in whole seconds, as the header
// shows it) plus the cache lifetime, worked out once per second per thread.
TDateTime ExpiryFromNow() {
  thread_local std::time_t lastSecond = -1;
  thread_local TDateTime lastExpiry = 0;
  const std::time_t now = std::time(nullptr);
  if (now != lastSecond) {
    lastExpiry = UnixToLocalDateTime(static_cast<double>(now)) + CacheLifetimeDays;
    lastSecond = now;
  }
  return lastExpiry;
}

}  // namespace

std::int64_t RequestHeaderBytes(const TIdHTTPRequestInfo& request) {
  std::int64_t bytes = 0;
  for (const auto& [name, value] : request.RawHeaders().Lines()) {
    bytes += static_cast<std::int64_t>(name.size() + value.size() + 4);  // "Name: Value\r\n"
  }
  return bytes;
}

TNorvaFileServer::TNorvaFileServer(TNorvaGUIServerModule& module)
    : FModule(&module),
      FFolders(module.Folders()),
      FMimeTable(module.MimeTable()),
      FCompression(&module.Compression()) {}

TNorvaFileServer::TNorvaFileServer(TNorvaFolders& folders, const TNorvaMimeTable& mimeTable)
    : FFolders(folders), FMimeTable(mimeTable) {}

TNorvaFileServer::TSettings TNorvaFileServer::CurrentSettings() const {
  if (FModule == nullptr) return FSettings;
  TSettings s;
  s.CharSet = FModule->CharSet();
  s.UrlPath = FModule->UrlPath();
  s.AllowSessionRecording = FModule->HasOption(TNorvaServerOption::soAllowSessionRecording);
  return s;
}

void TNorvaFileServer::Log(const std::string& category, const std::string& message) {
  if (FModule != nullptr) {
    FModule->Log(category, message);
  } else if (FLog) {
    FLog(category, message);
  }
}

void TNorvaFileServer::AddBytesSent(std::int64_t bytes) {
  FBytesSent += bytes;
  if (FModule != nullptr) FModule->Stats().BytesSent += bytes;
}

void TNorvaFileServer::AddBytesReceived(std::int64_t bytes) {
  FBytesReceived += bytes;
  if (FModule != nullptr) FModule->Stats().BytesReceived += bytes;
}

std::string TNorvaFileServer::DisplayName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  static constexpr std::string_view removed[] = {
      "\\", "<", ">", {&kNameMark, 1}, "/*", "*/", "\"", {&kRawBackslashMark, 1}, "\r\n", "\r", "\n"};
  for (const std::string_view p : removed) {
    for (std::size_t at = name.find(p); at != std::string::npos; at = name.find(p, at)) name.erase(at, p.size());
  }
  return name;
}

void TNorvaFileServer::ParseRange(std::string_view header, std::int64_t& start, std::int64_t& end) {
  start = end = -1;
  if (header.empty()) return;
  if (const std::size_t eq = header.find('='); eq != std::string_view::npos) header.remove_prefix(eq + 1);
  const std::size_t dash = header.find('-');
  if (dash == std::string_view::npos) {
    start = ParseInt64(header);
    return;
  }
  start = ParseInt64(header.substr(0, dash));
  end = ParseInt64(header.substr(dash + 1));
}

// The roots by URL prefix, in the order they are tried. Rebuilt only when a
// folder setting changed (the folders' generation moved) or session recording
// was switched.
std::shared_ptr<const TNorvaFileServer::TRootTable> TNorvaFileServer::Roots(bool allowSessionRecording) {
  const std::uint64_t generation = FFolders.Generation();
  {
    std::lock_guard guard(FRootsLock);
    if (FRoots && FRoots->Generation == generation && FRoots->AllowSessionRecording == allowSessionRecording) {
      return FRoots;
    }
  }
  auto table = std::make_shared<TRootTable>();
  table->Generation = generation;
  table->AllowSessionRecording = allowSessionRecording;
  auto add = [&](const std::string& prefix) {
    table->Roots.push_back({Lower(prefix), NormalisedFolder(FFolders.RootFolderForPrefix(prefix))});
  };
  if (allowSessionRecording) add("records/");
  // The mobile runtime root serves mobile session classes only; none exists.
  add(FFolders.NorvaPackagesURL());
  add(FFolders.NorvaURL());
  add(FFolders.ExtURL());
  if (!FFolders.CacheFolder().empty()) add("/cache/");
  add("/temp/");
  add("/files/");
  table->Base = NormalisedFolder(FFolders.ServerRootPath());
  table->ModuleFolder = NormalisedFolder(FFolders.ModuleFolder());

  std::lock_guard guard(FRootsLock);
  FRoots = std::move(table);
  return FRoots;
}

bool TNorvaFileServer::Refused(const TRootTable& table, std::string_view path) const {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view fileName = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::size_t dot = fileName.find_last_of('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
  const std::string& mimeType = FMimeTable.GetFileMIMEType(fileName);
  // No libraries, no program or application files beside the program, no
  // files of unknown type (which includes files without an extension).
  return EqualsNoCase(ext, ".dll") ||
         (EqualsNoCase(folder, table.ModuleFolder) &&
          (EqualsNoCase(ext, ".exe") || mimeType.find("application") != std::string::npos)) ||
         mimeType == TNorvaMimeTable::DefaultType;
}

bool TNorvaFileServer::MapModuleFile(std::string_view relative, std::string& path) {
  path.clear();
  if (relative.find('\0') != std::string_view::npos) return false;
  const std::shared_ptr<const TRootTable> table = Roots(CurrentSettings().AllowSessionRecording);
  std::string joined = table->ModuleFolder;
  joined.append(relative);
  const bool inside = NormalisePath(joined, path) && path.size() > table->ModuleFolder.size() &&
                      path.compare(0, table->ModuleFolder.size(), table->ModuleFolder) == 0;
  return inside && !Refused(*table, path);
}

bool TNorvaFileServer::MapDocument(std::string_view document, std::string& path) {
  return MapDocument(*Roots(CurrentSettings().AllowSessionRecording), document, path);
}

bool TNorvaFileServer::MapDocument(const TRootTable& table, std::string_view document, std::string& path) const {
  path.clear();
  if (document.find('\0') != std::string_view::npos) return false;

  const std::string* folder = &table.Base;
  std::string_view rest = document;
  for (const TRoot& root : table.Roots) {
    std::string_view prefix = root.Prefix;
    std::size_t skip = 0;
    // "records/" also matches "/records/" when the document starts with "/".
    if (!prefix.empty() && prefix.front() != '/' && !document.empty() && document.front() == '/') skip = 1;
    if (document.size() >= skip + prefix.size() && StartsWithNoCase(document.substr(skip), prefix)) {
      folder = &root.Folder;
      rest = document.substr(skip + prefix.size());
      break;
    }
  }

  // Scratch text kept per thread: no allocation once it has grown.
  thread_local std::string joined;
  joined.assign(*folder);
  joined.append(rest);
  const bool inside = NormalisePath(joined, path);
  // The resolved path must stay below its root folder: "..", encoded or not
  // (the document arrives decoded), never leads out of it.
  return inside && path.size() > folder->size() && path.compare(0, folder->size(), *folder) == 0;
}

std::string_view TNorvaFileServer::WithoutUrlPath(std::string_view document, const std::string& urlPath) {
  if (!urlPath.empty() && document.compare(0, urlPath.size(), urlPath) == 0 &&
      (document.size() == urlPath.size() || document[urlPath.size()] == '/')) {
    document.remove_prefix(urlPath.size());
    if (document.size() > 1 && document.back() == '/') document.remove_suffix(1);
    if (document.empty()) document = "/";
  }
  return document;
}

std::shared_ptr<const TNorvaOpenFile> TNorvaFileServer::LookUp(const std::string& path, bool generated,
                                                               TNorvaFileInfo& info) {
  info = TNorvaFileInfo();
  // Downloads and files below the no-cache marker are generated and may be
  // rewritten at any moment: they are looked at afresh every time. Other
  // files come from the cache of open files.
  if (generated) {
    if (!GetFileInfo(path, info) || !info.IsFile) info.Exists = false;
    return nullptr;
  }
  std::shared_ptr<const TNorvaOpenFile> open = FOpenFiles.Get(path);
  if (open) {
    info.Exists = info.IsFile = true;
    info.Size = open->Size;
    info.ModifiedUnixTime = open->ModifiedUnixTime;
  }
  return open;
}

bool TNorvaFileServer::AnswersAtOnce(const TIdHTTPRequestInfo& request) {
  TNorvaHTTPCompression& compression = *FCompression;
  const std::string encoding = compression.ChooseEncoding(request.AcceptEncoding());
  if (encoding.empty()) return true;
  const TSettings settings = CurrentSettings();
  const std::string_view document = WithoutUrlPath(request.Document(), settings.UrlPath);
  thread_local std::string path;
  if (!MapDocument(*Roots(settings.AllowSessionRecording), document, path)) return true;
  const std::size_t slash = path.find_last_of('/');
  const std::string_view fileName = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (compression.HasOption(THTTPCompressionOption::coTextFilesOnly) &&
      !StartsWithNoCase(FMimeTable.GetFileMIMEType(fileName), "text")) {
    return true;
  }
  const std::string_view folder = std::string_view(path).substr(0, slash == std::string::npos ? 0 : slash + 1);
  const bool generated = folder.ends_with(DownloadFolder) || path.find(NoCacheMarker) != std::string::npos;
  TNorvaFileInfo info;
  LookUp(path, generated, info);
  if (!info.Exists) return true;
  // A browser's revalidation carries Accept-Encoding too: its 304 needs no
  // compressed copy. (A manifest is never answered 304; it is small.)
  if (!generated && NotModified(request, FileTimeToLocal(info.ModifiedUnixTime))) return true;
  return FCompressedFiles.Has(path, info.Size, info.ModifiedUnixTime, encoding, compression.Level());
}

void TNorvaFileServer::HandleFileRequest(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  const TSettings settings = CurrentSettings();
  AddBytesReceived(RequestHeaderBytes(request));

  const std::string_view document = WithoutUrlPath(request.Document(), settings.UrlPath);
  const std::shared_ptr<const TRootTable> table = Roots(settings.AllowSessionRecording);
  // The mapped path lives in a per-thread buffer (this function does not
  // recurse), so that a request for a current file allocates nothing here.
  thread_local std::string pathBuffer;
  std::string& path = pathBuffer;
  const bool mapped = MapDocument(*table, document, path);
  // Only refusals name the file and write a log line.
  auto displayName = [&] { return DisplayName(path.empty() ? std::string_view(document) : std::string_view(path)); };
  auto logCategory = [&] { return "HandleFileRequest[" + request.RemoteIP() + "]"; };

  const std::size_t slash = path.find_last_of('/');
  const std::string_view fileName =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const std::string_view folder =
      slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
  const std::string& mimeType = FMimeTable.GetFileMIMEType(fileName);

  // Access rule: nothing outside the roots, and nothing the rule refuses.
  if (!mapped || Refused(*table, path)) {
    response.SetResponseNo(401);
    response.SetContentText("<html>Access denied: " + displayName() + ".</html>");
    Log(logCategory(), "Access denied: " + LogSafe(path.empty() ? document : std::string_view(path)) + ".");
    return;
  }

  const bool isDownload = folder.ends_with(DownloadFolder);
  const bool isManifest = mimeType == "text/cache-manifest";
  const bool inNoCacheFolder = path.find(NoCacheMarker) != std::string::npos;
  TNorvaFileInfo info;
  const std::shared_ptr<const TNorvaOpenFile> open = LookUp(path, isDownload || inNoCacheFolder, info);
  if (!info.Exists) {
    response.SetResponseNo(404);
    response.SetContentText("<html>File " + displayName() + " not found.</html>");
    Log(logCategory(), "File not found: " + LogSafe(path));
    return;
  }
  const TDateTime fileTime = FileTimeToLocal(info.ModifiedUnixTime);

  // Conditional request. Files below the no-cache marker are generated and
  // may be rewritten within the tolerance, so they are always sent in full.
  if (!isDownload && !isManifest && !inNoCacheFolder && NotModified(request, fileTime)) {
    response.SetResponseNo(304);
    return;
  }

  // The body: the file itself, or a compressed copy from the cache.
  TNorvaHTTPCompression& compression = *FCompression;
  std::unique_ptr<TNorvaStream> body;
  std::shared_ptr<const std::string> compressed;
  std::string encoding = compression.ChooseEncoding(request.AcceptEncoding());
  if (!encoding.empty() && compression.HasOption(THTTPCompressionOption::coTextFilesOnly) &&
      !StartsWithNoCase(mimeType, "text")) {
    encoding.clear();
  }
  std::int64_t size = info.Size;
  if (!encoding.empty()) {
    compressed = FCompressedFiles.Get(path, info.Size, info.ModifiedUnixTime, encoding, compression.Level());
    compression.AddTotals(info.Size, static_cast<std::int64_t>(compressed->size()));
    size = static_cast<std::int64_t>(compressed->size());
    response.SetContentEncoding(encoding);
  } else {
    compression.AddTotals(info.Size, info.Size);
  }
  response.SetCharSet(settings.CharSet);

  std::int64_t rangeStart = -1, rangeEnd = -1;
  if (isDownload) ParseRange(request.RawHeaders().Values("Range"), rangeStart, rangeEnd);
  if (rangeStart >= 0 && (rangeEnd < 0 || rangeEnd > size - 1)) rangeEnd = size - 1;
  if (rangeStart > rangeEnd) {
    // Nothing of the file lies in the range: an error, which request routing
    // answers with the exception page (so no download headers are set yet).
    response.SetContentEncoding("");
    throw ENorvaGUIException("Range " + std::to_string(rangeStart) + "- is beyond the end of " + DisplayName(path) +
                             " (" + std::to_string(size) + " bytes)");
  }

  bool noCache = isDownload || inNoCacheFolder;
  if (isDownload) {
    response.SetLastModified(fileTime);
    response.SetETag(DownloadETag(fileTime));
    response.SetContentDisposition("attachment");
    response.SetAcceptRanges("bytes");
    response.SetContentRangeUnits("bytes");
  } else {
    if (!isManifest) response.SetLastModified(fileTime);
    if (isManifest) noCache = true;
  }

  if (isDownload && rangeStart >= 0) {
    const std::int64_t length = rangeEnd - rangeStart + 1;
    response.SetResponseNo(206);
    response.SetContentRangeStart(rangeStart);
    response.SetContentRangeEnd(rangeEnd);
    response.SetContentRangeInstanceLength(size);
    // The range is sent straight from the file (or the compressed copy);
    // concurrent partial downloads of one file never share a scratch copy.
    if (compressed) {
      body = std::make_unique<TNorvaMemoryStream>(
          compressed->substr(static_cast<std::size_t>(rangeStart), static_cast<std::size_t>(length)));
    } else {
      body = std::make_unique<TNorvaFileStream>(path, rangeStart, length);
    }
  } else if (compressed) {
    body = std::make_unique<TNorvaSharedBufferStream>(std::move(compressed));
  } else if (open) {
    body = open->OpenStream(open);
  } else {
    // The size the stat just gave: Content-Length and the bytes sent agree
    // even if the file grows meanwhile, and the size needs no further call.
    body = std::make_unique<TNorvaFileStream>(path, 0, info.Size);
  }

  if (noCache) {
    response.SetCacheControl(NoCacheControl);
    response.SetPragma("no-cache");
  } else {
    response.SetExpires(ExpiryFromNow());
  }

  if (StartsWithNoCase(mimeType, "text")) {
    // As if "; charset=utf-8" were appended, without building that text.
    response.SetContentType(mimeType);
    response.SetCharSet("utf-8");
  } else {
    response.SetContentType(mimeType);
  }
  const std::int64_t bodySize = body->Size();
  response.SetContentLength(bodySize);
  response.SetContentStream(std::move(body));
  AddBytesSent(bodySize);
}

}  // namespace norva
