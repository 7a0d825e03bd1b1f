#include "server/js_text.h"

#include <cstring>

namespace norva {

namespace {

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s.swap(out);
}

}  // namespace

std::string EscapeJSText(std::string_view text, bool keepSpecials) {
  std::string s(text);
  if (!keepSpecials) {
    ReplaceAll(s, "\\", "\\\\");
    ReplaceAll(s, "<", "\\x3C");
    ReplaceAll(s, ">", "\\x3E");
  }
  ReplaceAll(s, std::string_view("\x04", 1), "");
  ReplaceAll(s, "/*", "\\/\\*");
  ReplaceAll(s, "*/", "\\*\\/");
  ReplaceAll(s, "\"", "\\\"");
  ReplaceAll(s, std::string_view("\x01", 1), "\\");
  ReplaceAll(s, "\r\n", "\\n");
  ReplaceAll(s, "\r", "\\n");
  ReplaceAll(s, "\n", "\\n");
  ReplaceAll(s, "\xE2\x80\xA8", "\\u2028");
  ReplaceAll(s, "\xE2\x80\xA9", "\\u2029");
  return s;
}

std::string QuoteJSText(std::string_view text) {
  std::string s = EscapeJSText(text, false);
  if (!s.empty() && s[0] == '\x03') {
    s.erase(0, 1);
    if (!s.empty() && s[0] == '/') return s;
    return "/" + s + "/";
  }
  size_t pct = s.find('%');
  if (pct != std::string::npos && pct + 1 < s.size()) {
    // "%" + chr(2) marks an expression explicitly; the marker itself goes.
    if (s[pct + 1] == '\x02') s.erase(pct + 1, 1);
    if (s.find(';') == std::string::npos && s.size() >= 2 && pct + 1 < s.size() &&
        s[pct + 1] >= '0' && s[pct + 1] <= '9') {
      static const char kStops[] = " \"'[]{}><=!*-+/,";
      size_t q = s.find_first_of(kStops, pct + 2);
      if (q != std::string::npos) {
        s.insert(q, "+\"");
        s.push_back('"');
      }
      if (pct != 0) {
        s.insert(pct, "\"+");
        s.insert(0, "\"");
      }
      return s;
    }
  }
  return "\"" + s + "\"";
}

}  // namespace norva
