#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/compressed_file_cache.h"
#include "http/http_compression.h"
#include "http/open_file_cache.h"
#include "platform/file_info.h"

namespace norva {

class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;
class TNorvaFolders;
class TNorvaGUIServerModule;
class TNorvaMimeTable;

// Bytes of a request's header lines as received ("Name: Value" + CRLF each),
// for the bytes-received statistics.
std::int64_t RequestHeaderBytes(const TIdHTTPRequestInfo& request);

// Serves the files the browser loads by plain URL: Ext JS, the browser
// runtime, packages, cached and generated files, the temporary and files
// folders, and downloads.
//
// A document is mapped onto a folder by its URL prefix, checked against the
// access rule, answered 304 when the browser's copy is current, sent whole or
// (for downloads in a "$$$" folder) partially, with caching headers, and
// compressed when the browser accepts it (compressed copies of unchanged files
// come from a cache, so a large script is not compressed per request). Files
// other than downloads and no-cache files come from a cache of open files
// (open-file cache), so a hot file costs no file-system call.
//
// Keeps no per-request state; any number of connection threads call it at
// once. The table of roots is rebuilt only when a folder setting changes.
class TNorvaFileServer {
public:
  // The settings read on every request.
  struct TSettings {
    std::string CharSet = "utf-8";
    std::string UrlPath;
    bool AllowSessionRecording = false;
  };
  using TLogEvent = std::function<void(const std::string& category, const std::string& message)>;

  // Serving for the server module: its folders, MIME table, settings, log and
  // statistics.
  explicit TNorvaFileServer(TNorvaGUIServerModule& module);
  // Serving from explicitly given pieces; settings, log and counters are this
  // object's own (see the setters below).
  TNorvaFileServer(TNorvaFolders& folders, const TNorvaMimeTable& mimeTable);
  TNorvaFileServer(const TNorvaFileServer&) = delete;
  TNorvaFileServer& operator=(const TNorvaFileServer&) = delete;

  // Answers one file request (a document that contains ".").
  void HandleFileRequest(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response);
  void Serve(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) { HandleFileRequest(request, response); }
  // Whether the answer to a file request is ready without waiting: false
  // when it needs a compressed copy that is not cached yet (compressing a
  // large script takes long; such a request belongs on a worker, not on an
  // I/O thread).
  bool AnswersAtOnce(const TIdHTTPRequestInfo& request);

  // Maps a document (after the URL path was removed) to the file path it
  // names. Returns false when the path would leave its root folder or is not
  // a usable path (NUL byte); Path then holds what was computed, if anything.
  bool MapDocument(std::string_view document, std::string& path);
  // Maps a path relative to the module (program) folder, for requests that
  // name a file beside the program. Returns false when the path leaves that
  // folder or the access rule refuses the file (libraries, the program and
  // application files, files of unknown type or without an extension): the
  // same rule as for every file request.
  bool MapModuleFile(std::string_view relative, std::string& path);

  // Compression settings and totals: the module's (or, standalone, this
  // object's own) unless another is set.
  void SetCompression(TNorvaHTTPCompression* compression) {
    FCompression = compression ? compression : &FOwnCompression;
  }
  TNorvaHTTPCompression& Compression() { return *FCompression; }
  TNorvaCompressedFileCache& CompressedFileCache() { return FCompressedFiles; }
  TNorvaOpenFileCache& OpenFileCache() { return FOpenFiles; }

  // Standalone use only (the module supplies these itself).
  void SetSettings(const TSettings& settings) { FSettings = settings; }
  void SetLog(TLogEvent log) { FLog = std::move(log); }
  std::int64_t BytesSent() const { return FBytesSent.load(); }
  std::int64_t BytesReceived() const { return FBytesReceived.load(); }

  // The display form of a path in answers: its file name without characters
  // that could break out of a page or a log line.
  static std::string DisplayName(std::string_view path);
  // The start and end of a "Range" header ("bytes=100-" -> 100, -1), -1 for
  // a missing or unreadable number.
  static void ParseRange(std::string_view header, std::int64_t& start, std::int64_t& end);

private:
  struct TRoot {
    std::string Prefix;  // lower case
    std::string Folder;  // absolute, normalised, trailing "/"
  };
  struct TRootTable {
    std::uint64_t Generation = 0;
    bool AllowSessionRecording = false;
    std::vector<TRoot> Roots;
    std::string Base;          // for documents outside every prefix
    std::string ModuleFolder;  // normalised, trailing "/"
  };

  TSettings CurrentSettings() const;
  // The document without the published URL path in front.
  static std::string_view WithoutUrlPath(std::string_view document, const std::string& urlPath);
  // The facts of a mapped file (Exists false when it is missing or not a
  // regular file), and its cached open form unless it is a generated file.
  std::shared_ptr<const TNorvaOpenFile> LookUp(const std::string& path, bool generated, TNorvaFileInfo& info);
  std::shared_ptr<const TRootTable> Roots(bool allowSessionRecording);
  void Log(const std::string& category, const std::string& message);
  void AddBytesSent(std::int64_t bytes);
  void AddBytesReceived(std::int64_t bytes);
  bool MapDocument(const TRootTable& table, std::string_view document, std::string& path) const;
  // The access rule for a mapped path.
  bool Refused(const TRootTable& table, std::string_view path) const;

  TNorvaGUIServerModule* FModule = nullptr;
  TNorvaFolders& FFolders;
  const TNorvaMimeTable& FMimeTable;
  TNorvaHTTPCompression FOwnCompression;
  TNorvaHTTPCompression* FCompression = &FOwnCompression;
  TNorvaCompressedFileCache FCompressedFiles;
  TNorvaOpenFileCache FOpenFiles;
  TSettings FSettings;
  TLogEvent FLog;
  std::atomic<std::int64_t> FBytesSent{0};
  std::atomic<std::int64_t> FBytesReceived{0};

  std::mutex FRootsLock;
  std::shared_ptr<const TRootTable> FRoots;
};

}  // namespace norva
