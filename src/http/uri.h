#pragma once

#include <string>
#include <string_view>

namespace norva {

// URL text helpers of the HTTP layer.
class TIdURI {
public:
  // Decodes %XX escapes into bytes (invalid escapes stay as they are). With
  // PlusAsBlank '+' becomes a blank first. The bytes are then read in
  // CharSet: ISO-8859-1/latin1/us-ascii map each byte to its character; any
  // other (or empty) charset keeps UTF-8, reading bytes that are not valid
  // UTF-8 as ISO-8859-1. Result is UTF-8.
  static std::string URLDecode(std::string_view Text, std::string_view CharSet = {}, bool PlusAsBlank = false);
  // Decodes %XX escapes into the raw bytes (no character set mapping).
  static std::string PercentDecodeBytes(std::string_view Text);
  // Percent-encodes everything except unreserved characters.
  static std::string ParamsEncode(std::string_view Text);
};

}  // namespace norva
