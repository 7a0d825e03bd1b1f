#pragma once
// The value a quoted text must have in the browser: the text without the
// in-band marks of generated script, line breaks as "\n". Shared by the
// encoder's fuzz target and its node check in the script unit tests.
#include <string>
#include <string_view>

#include "server/script_marks.h"

namespace norva {

inline std::string ExpectedJSValue(std::string_view text) {
  std::string plain;
  for (char c : text)
    if (c != kRawBackslashMark && c != kExpressionMark && c != kRegExpMark && c != kNameMark) plain += c;
  std::string out;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\r') {
      out += '\n';
      if (i + 1 < plain.size() && plain[i + 1] == '\n') ++i;
    } else {
      out += plain[i];
    }
  }
  return out;
}

}  // namespace norva
