#include "server/js_text.h"

#include <cstring>

#include "server/script_marks.h"

namespace norva {

namespace {

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t hit = s.find(from);
  if (hit == std::string::npos) return;
  std::string out;
  out.reserve(s.size() + to.size());
  size_t pos = 0;
  for (; hit != std::string::npos; hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s.swap(out);
}

// Whether EscapeJSText would change text. Most texts (captions, names, event
// names) need no escaping and are then copied as they are.
bool NeedsEscaping(std::string_view text, bool keepSpecials) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    switch (text[i]) {
      case '\\':
      case '<':
      case '>':
        if (!keepSpecials) return true;
        break;
      case kNameMark:
      case '"':
      case kRawBackslashMark:
      case '\r':
      case '\n':
      case '\xE2':  // first byte of U+2028 and U+2029 (and of other characters)
        return true;
      case '/':
        if (i + 1 < n && text[i + 1] == '*') return true;
        break;
      case '*':
        if (i + 1 < n && text[i + 1] == '/') return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Escapes every "/" and "*" that is part of a comment opener or closer, in
// one pass over the text: a "/" next to a "*" becomes "\/" and a "*" next to
// a "/" becomes "\*". Replacing "/*" and then "*/" one after the other broke
// overlapping pairs: "*/*/" became "*\/\\*\/", which reads back as "*/\*/".
void EscapeCommentMarks(std::string& s) {
  const size_t n = s.size();
  std::string out;
  bool changed = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    const char other = c == '/' ? '*' : (c == '*' ? '/' : '\0');
    if (other && ((i > 0 && s[i - 1] == other) || (i + 1 < n && s[i + 1] == other))) {
      if (!changed) {
        out.reserve(n + 8);
        out.assign(s, 0, i);
        changed = true;
      }
      out += '\\';
    }
    if (changed) out += c;
  }
  if (changed) s.swap(out);
}

}  // namespace

std::string EscapeJSText(std::string_view text, bool keepSpecials) {
  std::string s(text);
  if (!NeedsEscaping(text, keepSpecials)) return s;
  if (!keepSpecials) {
    ReplaceAll(s, "\\", "\\\\");
    ReplaceAll(s, "<", "\\x3C");
    ReplaceAll(s, ">", "\\x3E");
  }
  ReplaceAll(s, std::string_view(&kNameMark, 1), "");
  EscapeCommentMarks(s);
  ReplaceAll(s, "\"", "\\\"");
  ReplaceAll(s, std::string_view(&kRawBackslashMark, 1), "\\");
  ReplaceAll(s, "\r\n", "\\n");
  ReplaceAll(s, "\r", "\\n");
  ReplaceAll(s, "\n", "\\n");
  ReplaceAll(s, "\xE2\x80\xA8", "\\u2028");
  ReplaceAll(s, "\xE2\x80\xA9", "\\u2029");
  return s;
}

void AppendQuotedJSText(std::string& out, std::string_view text) {
  // Plain texts (nothing to escape, no regular expression, no expression
  // mark) are the common case and are written without intermediate strings.
  if ((text.empty() || text[0] != kRegExpMark) && text.find(kExpressionMark) == std::string_view::npos &&
      !NeedsEscaping(text, false)) {
    out += '"';
    out.append(text);
    out += '"';
    return;
  }
  out += QuoteJSText(text);
}

std::string QuoteJSText(std::string_view text) {
  std::string s = EscapeJSText(text, false);
  if (!s.empty() && s[0] == kRegExpMark) {
    s.erase(0, 1);
    if (!s.empty() && s[0] == '/') return s;
    return "/" + s + "/";
  }
  // Only "%" + the expression mark starts a spliced expression; any other "%"
  // is text ("a%20b", "save 10%5 now"): splicing it would turn the text into
  // invalid script and lose the whole response.
  const char marked[] = {'%', kExpressionMark};
  const size_t pct = s.find(std::string_view(marked, 2));
  if (pct != std::string::npos) {
    s.erase(pct + 1, 1);
    if (s.find(';') == std::string::npos && pct + 1 < s.size() && s[pct + 1] >= '0' && s[pct + 1] <= '9') {
      static const char kStops[] = " \"'[]{}><=!*-+/,";
      const size_t q = s.find_first_of(kStops, pct + 2);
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

std::string QuoteJSLiteral(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text)
    if (c != kRawBackslashMark && c != kExpressionMark && c != kRegExpMark) plain += c;
  return "\"" + EscapeJSText(plain, false) + "\"";
}

}  // namespace norva
