/*
 * Reads the stored-resource text form into TStoredObject trees with a recursive-descent Parser,
 * gives TStoredValue its typed readers, and keeps a process-wide list of embedded resources.
 * ParseStoredResource strips a byte order mark, has ParseObject read one object block (recursing
 * into child objects and nested values), then requires that only blanks or comments follow. Every
 * parse error is raised as EStoredResourceError naming the 1-based line of the current position.
 * Embedded resources are registered by exact name and found without regard to case, with or
 * without their extension.
 */
#include "http/http_text.h"
#include "server/stored_resource.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

namespace norva {

namespace {

// A function-local static is built on first call, so registrations made during static
// initialization of other files find the list ready. Entries are string_views, so the registered
// name and data must outlive every lookup.
std::vector<std::pair<std::string_view, std::string_view>>& Resources() {
  static std::vector<std::pair<std::string_view, std::string_view>> list;
  return list;
}

// Deepest nesting of objects, lists and collections (together) that is read.
// Forms nest a few levels; the bound keeps a hostile or broken file from
// exhausting the stack of the recursive reader.
constexpr int kMaxNestingDepth = 64;

// Highest character code of a "#" piece (the last Unicode code point).
constexpr uint32_t kMaxCharacterCode = 0x10FFFF;
// Written for half of a surrogate pair that has no partner.
constexpr uint32_t kReplacementCharacter = 0xFFFD;

class Parser {
public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Header "object Name: Class" fills both names; "inherited" sets the flag instead of requiring
  // "object". The body is a run of "name = value" pairs and nested object blocks, ended by "end".
  TStoredObject ParseObject() {
    SkipSpace();
    // Each object and each value adds one level, so a file nesting 65 levels fails here instead of
    // overflowing the stack.
    const TNesting nesting(*this);
    TStoredObject obj;
    std::string word = Word();
    if (httptext::SameText(word, "inherited"))
      obj.inherited = true;
    else if (!httptext::SameText(word, "object") && !httptext::SameText(word, "inline"))
      Fail("'object' expected");
    obj.name = Word();
    SkipSpace();
    if (Peek() == ':') {
      ++pos_;
      obj.className = Word();
    } else {
      obj.className = obj.name;
      obj.name.clear();
    }
    for (;;) {
      SkipSpace();
      if (AtEnd()) Fail("'end' expected");
      // The position is kept so that a child's header keyword can be read again by the recursive
      // ParseObject.
      size_t mark = pos_;
      std::string name = DottedName();
      if (httptext::SameText(name, "end")) return obj;
      if (httptext::SameText(name, "object") || httptext::SameText(name, "inherited") ||
          httptext::SameText(name, "inline")) {
        pos_ = mark;
        obj.children.push_back(ParseObject());
        continue;
      }
      SkipSpace();
      Expect('=');
      obj.properties.emplace_back(std::move(name), Value());
    }
  }

  void ExpectEnd() {
    SkipSpace();
    if (!AtEnd()) Fail("text after the end of the object");
  }

private:
  // One level of nesting for as long as it lives.
  class TNesting {
  public:
    explicit TNesting(Parser& parser) : parser_(parser) {
      if (++parser_.depth_ > kMaxNestingDepth) parser_.Fail("nesting too deep");
    }
    ~TNesting() { --parser_.depth_; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

  private:
    Parser& parser_;
  };

  [[noreturn]] void Fail(const std::string& what) const {
    int line = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line;
    throw EStoredResourceError("Stored resource, line " + std::to_string(line) + ": " + what);
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  // Also skips "//" comments to the end of their line; a single '/' stops the skip.
  void SkipSpace() {
    while (!AtEnd()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (!AtEnd() && s_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }
  void Expect(char c) {
    SkipSpace();
    if (Peek() != c) Fail(std::string("'") + c + "' expected");
    ++pos_;
  }
  static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  // Letters, digits and '_' only; an empty word is an error, so every caller that needs a name
  // gets a non-empty one.
  std::string Word() {
    SkipSpace();
    size_t start = pos_;
    while (!AtEnd() && IsIdentChar(s_[pos_])) ++pos_;
    if (start == pos_) Fail("identifier expected");
    return std::string(s_.substr(start, pos_ - start));
  }
  // The dot must follow the word directly ("A .B" stops at "A"), while blanks after a dot are
  // skipped by Word.
  std::string DottedName() {
    std::string name = Word();
    while (Peek() == '.') {
      ++pos_;
      name += '.';
      name += Word();
    }
    return name;
  }

  // 'text' pieces and #code pieces, possibly joined by '+'.
  std::string StringValue() {
    std::string out;
    // Stored texts are UTF-16: a character beyond U+FFFF is written as two
    // codes (#55357#56832). A high surrogate waits here for its low half; one
    // without its partner becomes U+FFFD instead of invalid UTF-8.
    uint32_t high = 0;
    // Called before any piece that cannot complete a pending high surrogate, so the orphan becomes
    // U+FFFD at its own place in the text.
    const auto flushHigh = [&out, &high] {
      if (high != 0) httptext::AppendUtf8(out, kReplacementCharacter);
      high = 0;
    };
    for (;;) {
      SkipSpace();
      if (Peek() == '\'') {
        flushHigh();
        ++pos_;
        for (;;) {
          if (AtEnd()) Fail("unterminated string");
          // Quoted pieces cannot span lines; a line break must be written as #13#10 or split with
          // '+'.
          if (s_[pos_] == '\n') Fail("line break in string");
          char c = s_[pos_++];
          // A doubled quote stays in the text as one quote: 'it''s' yields it's.
          if (c == '\'') {
            if (Peek() == '\'') {
              out += '\'';
              ++pos_;
              continue;
            }
            break;
          }
          out += c;
        }
      } else if (Peek() == '#') {
        ++pos_;
        uint32_t code = 0;
        // "#$41" reads hexadecimal digits, "#65" decimal ones; both give 'A'.
        bool hex = Peek() == '$';
        if (hex) ++pos_;
        size_t start = pos_;
        while (!AtEnd() && (hex ? std::isxdigit(static_cast<unsigned char>(s_[pos_]))
                                : std::isdigit(static_cast<unsigned char>(s_[pos_]))))
          ++pos_;
        if (start == pos_) Fail("character code expected");
        const auto r = std::from_chars(s_.data() + start, s_.data() + pos_, code, hex ? 16 : 10);
        // from_chars reports overflow of the 32-bit code; codes above U+10FFFF are rejected as
        // well.
        if (r.ec != std::errc() || code > kMaxCharacterCode) Fail("character code out of range");
        const bool isHigh = code >= 0xD800 && code <= 0xDBFF;
        const bool isLow = code >= 0xDC00 && code <= 0xDFFF;
        if (isLow && high != 0) {
          // For #55357#56832: (0xD83D - 0xD800) << 10 is 0xF400, 0xDE00 - 0xDC00 is 0x200, and
          // 0x10000 + 0xF400 + 0x200 gives U+1F600.
          httptext::AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (code - 0xDC00));
          high = 0;
        } else {
          flushHigh();
          if (isHigh)
            high = code;
          else
            httptext::AppendUtf8(out, isLow ? kReplacementCharacter : code);
        }
      } else {
        break;
      }
      // Pieces written next to each other continue the string; across
      // blanks or lines they need a '+'.
      if (Peek() == '\'' || Peek() == '#') continue;
      // Without a '+', the skipped blanks are given back and the string ends at its last piece.
      size_t save = pos_;
      SkipSpace();
      if (Peek() == '+') {
        ++pos_;
        SkipSpace();
        if (Peek() != '\'' && Peek() != '#') Fail("string expected after '+'");
      } else {
        pos_ = save;
        break;
      }
    }
    flushHigh();
    return out;
  }

  // Chooses the value kind from its first character: quote or '#' string, '[' set, '(' list, '<'
  // collection, '{' binary, sign, '$' or digit number, else identifier.
  TStoredValue Value() {
    SkipSpace();
    const TNesting nesting(*this);
    TStoredValue v;
    char c = Peek();
    if (c == '\'' || c == '#') {
      v.kind = TStoredValue::Kind::String;
      v.text = StringValue();
    } else if (c == '[') {
      ++pos_;
      v.kind = TStoredValue::Kind::Set;
      SkipSpace();
      // Members are words separated by commas; "[]" is an empty set and a trailing comma before
      // ']' is accepted.
      while (Peek() != ']') {
        v.names.push_back(Word());
        SkipSpace();
        if (Peek() == ',')
          ++pos_;
        else if (Peek() != ']')
          Fail("',' or ']' expected");
        SkipSpace();
      }
      ++pos_;
    } else if (c == '(') {
      ++pos_;
      v.kind = TStoredValue::Kind::List;
      for (;;) {
        SkipSpace();
        if (AtEnd()) Fail("')' expected");
        if (Peek() == ')') {
          ++pos_;
          break;
        }
        // List entries are separated only by blanks, and each may itself be any value kind.
        v.items.push_back(Value());
      }
    } else if (c == '<') {
      ++pos_;
      v.kind = TStoredValue::Kind::Collection;
      for (;;) {
        SkipSpace();
        if (Peek() == '>') {
          ++pos_;
          break;
        }
        // Each collection item is "item", then "name = value" pairs up to "end"; reaching the end
        // of text fails in Word.
        std::string word = Word();
        if (!httptext::SameText(word, "item")) Fail("'item' expected");
        TStoredItem item;
        for (;;) {
          std::string name = DottedName();
          if (httptext::SameText(name, "end")) break;
          Expect('=');
          item.emplace_back(std::move(name), Value());
        }
        v.collection.push_back(std::move(item));
      }
    } else if (c == '{') {
      ++pos_;
      v.kind = TStoredValue::Kind::Binary;
      std::string hex;
      // Characters that are not hexadecimal digits, such as blanks and line breaks, are skipped;
      // "{0A FF}" gives the two bytes 0x0A and 0xFF.
      while (!AtEnd() && s_[pos_] != '}') {
        if (std::isxdigit(static_cast<unsigned char>(s_[pos_]))) hex += s_[pos_];
        ++pos_;
      }
      Expect('}');
      if (hex.size() % 2) Fail("odd number of hexadecimal digits");
      for (size_t i = 0; i < hex.size(); i += 2)
        v.text += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    } else if (c == '-' || c == '+' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
      size_t start = pos_;
      bool neg = c == '-';
      if (c == '-' || c == '+') ++pos_;
      if (Peek() == '$') {
        ++pos_;
        v.kind = TStoredValue::Kind::Integer;
        v.integer = HexInteger(neg);
      } else {
        // Takes digits, dots, exponent letters and a sign only directly after an exponent letter,
        // so "1e-3" is one number while "1-3" stops before the '-'.
        while (!AtEnd() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' || s_[pos_] == 'e' ||
                            s_[pos_] == 'E' ||
                            ((s_[pos_] == '-' || s_[pos_] == '+') && (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E'))))
          ++pos_;
        const std::string num(s_.substr(start, pos_ - start));
        // from_chars does not accept a leading '+', so it is stepped over; a '-' stays and is
        // parsed.
        const char* const first = num.data() + (num[0] == '+' ? 1 : 0);
        const char* const last = num.data() + num.size();
        std::from_chars_result r;
        // Any dot or exponent makes a Float: "1e3" gives 1000.0, while "42" stays Integer.
        if (num.find_first_of(".eE") != std::string::npos) {
          v.kind = TStoredValue::Kind::Float;
          r = std::from_chars(first, last, v.number);
        } else {
          v.kind = TStoredValue::Kind::Integer;
          r = std::from_chars(first, last, v.integer);
        }
        if (r.ec == std::errc::result_out_of_range) Fail("number out of range");
        // Text left unparsed also fails: "1.2.3" stops after "1.2" and reports "bad number 1.2.3".
        if (r.ec != std::errc() || r.ptr != last) Fail("bad number " + num);
      }
    } else if (IsIdentChar(c)) {
      // True and False arrive here as identifiers and are only told apart later by AsBoolean.
      v.kind = TStoredValue::Kind::Identifier;
      v.text = DottedName();
    } else {
      Fail("value expected");
    }
    return v;
  }

  // Hexadecimal digits after "$": up to sixteen, read as a 64-bit pattern
  // ($FFFFFFFFFFFFFFFF is -1); with a minus sign the digits are a magnitude
  // of at most 2^63.
  int64_t HexInteger(bool negative) {
    // "$FF" gives 255; "-$80" takes magnitude 128, and ~128 + 1 wraps to the pattern of -128.
    const size_t start = pos_;
    while (!AtEnd() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (start == pos_) Fail("hexadecimal digits expected");
    uint64_t u = 0;
    const auto r = std::from_chars(s_.data() + start, s_.data() + pos_, u, 16);
    if (r.ec != std::errc()) Fail("number out of range");
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;  // of INT64_MIN
    // Without a sign the bits are taken as they are, so values from $8000000000000000 up come out
    // negative.
    if (!negative) return static_cast<int64_t>(u);
    if (u > kMinMagnitude) Fail("number out of range");
    // Negated in unsigned arithmetic: 2^63 gives INT64_MIN without overflow.
    return static_cast<int64_t>(~u + 1);
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Names the kinds in error messages; Float is called "number" to match AsFloat.
const char* KindName(TStoredValue::Kind k) {
  switch (k) {
    case TStoredValue::Kind::Integer:
      return "integer";
    case TStoredValue::Kind::Float:
      return "number";
    case TStoredValue::Kind::String:
      return "string";
    case TStoredValue::Kind::Identifier:
      return "identifier";
    case TStoredValue::Kind::Set:
      return "set";
    case TStoredValue::Kind::List:
      return "list";
    case TStoredValue::Kind::Collection:
      return "collection";
    case TStoredValue::Kind::Binary:
      return "binary data";
  }
  return "value";
}

[[noreturn]] void WrongKind(const TStoredValue& v, const char* expected) {
  throw EStoredResourceError(std::string("Invalid property value: ") + expected + " expected, " + KindName(v.kind) +
                             " found");
}

}  // namespace

// An identifier is accepted too, so an unquoted word reads as its own text.
std::string TStoredValue::AsString() const {
  if (kind == Kind::String || kind == Kind::Identifier) return text;
  WrongKind(*this, "string");
}

int64_t TStoredValue::AsInteger() const {
  if (kind == Kind::Integer) return integer;
  WrongKind(*this, "integer");
}

double TStoredValue::AsFloat() const {
  if (kind == Kind::Float) return number;
  // An integer is widened, so "Scale = 2" reads as 2.0.
  if (kind == Kind::Integer) return static_cast<double>(integer);
  WrongKind(*this, "number");
}

// Only True or False, with case ignored; any other identifier or kind raises.
bool TStoredValue::AsBoolean() const {
  if (kind == Kind::Identifier) {
    if (httptext::SameText(text, "True")) return true;
    if (httptext::SameText(text, "False")) return false;
  }
  WrongKind(*this, "Boolean");
}

// Every entry goes through AsString, so the first entry that is neither string nor identifier
// raises.
std::vector<std::string> TStoredValue::AsStrings() const {
  if (kind != Kind::List) WrongKind(*this, "string list");
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.AsString());
  return out;
}

// With repeated names the first in stored order wins; an absent property gives nullptr.
const TStoredValue* TStoredObject::Find(std::string_view property) const {
  for (const auto& [name, value] : properties)
    if (httptext::SameText(name, property)) return &value;
  return nullptr;
}

TStoredObject ParseStoredResource(std::string_view text) {
  // A UTF-8 byte order mark is allowed in front.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Parser p(text);
  TStoredObject obj = p.ParseObject();
  // Anything but blanks or comments after the closing "end" is an error.
  p.ExpectEnd();
  return obj;
}

// A name already registered with the same case has its data replaced; a name differing only in
// case is added as a new entry.
void RegisterEmbeddedResource(std::string_view name, std::string_view data) {
  for (auto& entry : Resources())
    if (entry.first == name) {
      entry.second = data;
      return;
    }
  Resources().emplace_back(name, data);
}

// Entries are tried in registration order, each by full name or by the part before its last dot:
// "Main.dfm" is found as "main" or "MAIN.DFM".
std::string_view FindEmbeddedResource(std::string_view name) {
  for (const auto& [file, data] : Resources()) {
    if (httptext::SameText(file, name)) return data;
    auto dot = file.rfind('.');
    if (dot != std::string_view::npos && httptext::SameText(file.substr(0, dot), name)) return data;
  }
  throw EStoredResourceError("Resource " + std::string(name) + " not found");
}

}  // namespace norva
