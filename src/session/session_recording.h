// Session recording: every request of a recorded session is appended to a
// ".urc" file in the records folder, so that the session can be replayed.
#pragma once

#include <chrono>
#include <fstream>
#include <string>

namespace norva {

class TIdHTTPRequestInfo;

class TNorvaSessionRecorder {
public:
  // Creates (or replaces) the recording file in folder (created when
  // missing). requestedName is the "_FNAME" parameter; without one the name
  // is appName + "-" + the start time ("dd-mm-yyyy-hh-nn-ss").
  TNorvaSessionRecorder(const std::string& folder, const std::string& requestedName, const std::string& appName);

  // Appends one request: method, document, parameters (the session
  // identifier replaced by a marker), headers and the Base64 body.
  void Append(const TIdHTTPRequestInfo& request);
  const std::string& FileName() const { return FFileName; }

  // The file name inside the records folder: a requested name keeps only its
  // last path segment (a name that would climb out of the folder, or none,
  // gives the default name); ".urc" is added when it has no extension.
  static std::string RecordFileName(const std::string& requestedName, const std::string& defaultName);

private:
  std::string FFileName;
  std::ofstream FFile;
  std::chrono::steady_clock::time_point FStart;
};

}  // namespace norva
