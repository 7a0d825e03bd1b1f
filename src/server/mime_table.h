#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norva {

// File-extension to media-type table used to serve files.
//
// Built without asking the operating system: a fixed list of common
// extensions, to which the server adds its own. An extension keeps the first
// type it was registered with; later additions for it have no effect. Unknown
// extensions give "application/octet-stream". Extensions are matched without
// regard to letter case. Filled at start-up, only read afterwards.
class TNorvaMimeTable {
public:
  static constexpr const char* DefaultType = "application/octet-stream";

  // The built-in list, in its fixed order.
  TNorvaMimeTable();

  // The server's additions (json, csv, Office documents, manifests, fonts, ...).
  void AddServerTypes();
  // "urc" "text/record", registered when session recording is allowed.
  void AddSessionRecordingType();

  // Registers Extension (with or without a leading ".") unless it is already
  // present; returns whether it was added.
  bool Add(std::string_view extension, std::string_view mimeType);

  // Type for an extension (with or without a leading "."), DefaultType when unknown.
  const std::string& TypeOfExtension(std::string_view extension) const;
  // Type for a file name or path by the extension of its last component.
  const std::string& GetFileMIMEType(std::string_view fileName) const;

  std::size_t Count() const { return FEntries.size(); }
  // Entry Index in registration order: extension with a leading "." and its type.
  const std::pair<std::string, std::string>& Entry(std::size_t index) const { return FEntries[index]; }

private:
  std::vector<std::pair<std::string, std::string>> FEntries;
  std::unordered_map<std::string, std::size_t> FIndex;  // lower-case extension without "." -> entry
  std::string FDefault = DefaultType;
};

}  // namespace norva
