// Reads the server log files below a folder for tests: every line without
// the program name, thread identifier and time, i.e. "[category]:message".
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace norva::test {

inline std::vector<std::string> ReadLogLines(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t bracket = line.find(" [");
      out.push_back(bracket == std::string::npos ? line : line.substr(bracket + 1));
    }
  }
  return out;
}

inline bool LogHasLine(const std::filesystem::path& folder, const std::string& line) {
  auto lines = ReadLogLines(folder);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace norva::test
