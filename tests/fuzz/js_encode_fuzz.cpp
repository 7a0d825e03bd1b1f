// The JavaScript string encoder: whatever text a request carries, its quoted
// form is one string literal that evaluates back to the text, survives the
// response finaliser (no comment openers or closers) and cannot end a script
// element. The literal is read here by a strict reader of the escapes the
// encoder may write; tests/unit/script/js_encode_node_test.cpp checks the
// same in node.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "js_text_expected.h"
#include "script/js_encode.h"
#include "server/js_text.h"
#include "server/script_marks.h"

using namespace norva;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of a double-quoted literal, or nothing when the text is not
// exactly one literal a JavaScript engine would read.
std::optional<std::string> EvaluateLiteral(std::string_view lit) {
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < lit.size(); ++i) {
    const char c = lit[i];
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;
    if (lit.substr(i, 3) == "\xE2\x80\xA8" || lit.substr(i, 3) == "\xE2\x80\xA9") return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= lit.size()) return std::nullopt;  // a backslash before the closing quote
    const char e = lit[++i];
    switch (e) {
      case '\\':
      case '"':
      case '/':
      case '*':
        out += e;
        break;
      case 'n':
        out += '\n';
        break;
      case 'x': {
        if (i + 2 >= lit.size() - 1) return std::nullopt;
        const int h = HexDigit(lit[i + 1]), l = HexDigit(lit[i + 2]);
        if (h < 0 || l < 0) return std::nullopt;
        AppendUtf8(out, static_cast<uint32_t>(h * 16 + l));
        i += 2;
        break;
      }
      case 'u': {
        if (i + 4 >= lit.size() - 1) return std::nullopt;
        uint32_t cp = 0;
        for (int k = 1; k <= 4; ++k) {
          const int d = HexDigit(lit[i + k]);
          if (d < 0) return std::nullopt;
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;  // the encoder never splits characters
        AppendUtf8(out, cp);
        i += 4;
        break;
      }
      default:
        return std::nullopt;  // any other escape is not written by the encoder
    }
  }
  return out;
}

void CheckLiteral(const std::string& lit, std::string_view text) {
  FUZZ_CHECK(lit.find("/*") == std::string::npos && lit.find("*/") == std::string::npos);
  FUZZ_CHECK(lit.find_first_of("<>") == std::string::npos);
  const std::optional<std::string> value = EvaluateLiteral(lit);
  FUZZ_CHECK(value.has_value());
  FUZZ_CHECK(*value == ExpectedJSValue(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckLiteral(QuoteJSLiteral(text), text);

  const bool hasMarks = text.find_first_of(std::string_view("\x01\x02\x03\x04", 4)) != std::string_view::npos;
  const std::string quoted = QuoteJS(text);
  if (!hasMarks) {
    CheckLiteral(quoted, text);
    std::string appended = "x";
    AppendQuotedJSText(appended, text);
    FUZZ_CHECK(appended.substr(1) == quoted);
  }
  // The escaped text never carries a raw line break.
  const std::string escaped = EscapeJS(text);
  FUZZ_CHECK(escaped.find_first_of("\r\n") == std::string::npos);
  (void)EscapeJS(text, true);
  return 0;
}
