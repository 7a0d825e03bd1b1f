/*
 * Records a session's requests to a file for replay. The constructor creates the folder, picks the
 * file name and opens the file, truncating any old one. Append then writes one block per request.
 * Each block has an @@@R header with the time since the recorder started, @@@P parameters with the
 * session id masked, and @@@H headers. An @@@D part holds the Base64 body when there is one, and
 * @@@E ends the block.
 */
#include "session/session_recording.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "http/http_request_info.h"
#include "platform/stream.h"
#include "server/exceptions.h"
#include "session/base64.h"

namespace norva {

namespace {

// The local wall-clock time as dd-mm-yyyy-hh-nn-ss. tm_mon counts from 0 and tm_year from 1900,
// hence the +1 and +1900.
std::string StartStamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "%02d-%02d-%04d-%02d-%02d-%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return b;
}

// "hh:nn:ss.zzz" of a duration.
std::string Elapsed(std::chrono::steady_clock::duration d) {
  // For example, 3723456 ms gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 456 ms,
  // so the result is "01:02:03.456".
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  char b[96];
  std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return b;
}

// Replaces the value after the first "_S_ID=", up to the next '&' or the end, with a marker. For
// example, "a=1&_S_ID=xyz&b=2" becomes "a=1&_S_ID=@@@SESSION_ID@@@&b=2". Without the key, the text
// is returned unchanged.
std::string MaskSessionId(const std::string& params) {
  const std::string key = "_S_ID=";
  size_t pos = params.find(key);
  if (pos == std::string::npos) return params;
  pos += key.size();
  const size_t end = params.find('&', pos);
  return params.substr(0, pos) + "@@@SESSION_ID@@@" + (end == std::string::npos ? "" : params.substr(end));
}

}  // namespace

std::string TNorvaSessionRecorder::RecordFileName(const std::string& requestedName, const std::string& defaultName) {
  std::string name = requestedName;
  // Only the last segment: the file stays inside the records folder whatever
  // separators the parameter carries.
  if (size_t sep = name.find_last_of("/\\"); sep != std::string::npos) name.erase(0, sep + 1);
  // Examples: "../x" keeps "x" and becomes "x.urc"; ".." or "dir/" leaves "..", or nothing, so the
  // default is used; "a.log" is kept as it is.
  if (name.empty() || name == "." || name == "..") name = defaultName;
  if (name.find('.') == std::string::npos) name += ".urc";
  return name;
}

TNorvaSessionRecorder::TNorvaSessionRecorder(const std::string& folder, const std::string& requestedName,
                                             const std::string& appName)
    : FStart(std::chrono::steady_clock::now()) {
  std::error_code ec;
  // The error_code overload does not throw. If the folder cannot be made, the open below fails and
  // raises the exception instead.
  std::filesystem::create_directories(folder, ec);
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  FFileName = dir + RecordFileName(requestedName, appName + "-" + StartStamp());
  FFile.open(FFileName, std::ios::binary | std::ios::trunc);
  if (!FFile) throw ENorvaGUIException("Cannot create session record file " + FFileName);
}

void TNorvaSessionRecorder::Append(const TIdHTTPRequestInfo& request) {
  std::string r = "@@@R\r\n" + Elapsed(std::chrono::steady_clock::now() - FStart) + "\r\n" + request.Command() +
                  "\r\n" + request.Document() + "\r\n@@@P\r\n" + MaskSessionId(request.UnparsedParams()) +
                  "\r\n@@@H\r\n" + request.RawHeaders().Text();
  if (TNorvaStream* body = request.PostStream(); body && body->Size() > 0) {
    // Reads the body from its start and then restores the old position, so later readers of the
    // stream see it unchanged.
    const int64_t at = body->Position();
    body->SetPosition(0);
    r += "@@@D\r\n" + Base64Encode(body->ReadToEnd()) + "\r\n";
    body->SetPosition(at);
  }
  r += "@@@E\r\n\r\n";
  FFile << r;
  // Flushed after every request, so the file holds all requests so far even if the process ends
  // without closing it.
  FFile.flush();
}

}  // namespace norva
