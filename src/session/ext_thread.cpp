#include "session/ext_thread.h"

#include <algorithm>
#include <cstring>
#include "server/exceptions.h"

#include "server/js_text.h"
#include "server/script_marks.h"

namespace norva {

namespace detail {
TExtThread*& CurrentSessionSlot() {
  static thread_local TExtThread* current = nullptr;
  return current;
}
}  // namespace detail

std::string WithoutMarks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != kNameMark) out += c;
  return out;
}

TExtThread::TExtThread() = default;

TExtThread::~TExtThread() {
  // A session that is destroyed while still bound must not stay reachable.
  if (detail::CurrentSessionSlot() == this) detail::CurrentSessionSlot() = nullptr;
}

TExtThread* TExtThread::Current() { return detail::CurrentSessionSlot(); }

void TExtThread::JSCode(const std::string& js, const std::string& jsClassName, const std::string& jsName,
                        const std::string& owner) {
  if (js.empty()) return;
  size_t at;
  bool comma = false;
  if (js.back() == ';') {
    const size_t d = js.find('.');
    const size_t m = js.find(kNameMark);
    if (jsClassName.find("Singleton") == std::string::npos && m != std::string::npos && d != std::string::npos &&
        m < d && js.find(kDeclarationTag) == std::string::npos) {
      const size_t start = m > 0 ? m - 1 : 0;
      const std::string name = WithoutMarks(std::string_view(js).substr(start, d - start));
      if (!ExistsReference(name)) {
        const size_t end = js.find_first_of("=(", d + 1);
        const std::string member = js.substr(d + 1, end == std::string::npos ? std::string::npos : end - d - 1);
        throw ENorvaGUIException("Public property or Method: '" + jsClassName + "." + WithoutMarks(member) +
                                 "' requires explicit 'var' declaration.");
      }
    }
    at = Response.size();
  } else {
    if (jsName.empty()) throw ENorvaGUIException("Missing ';' in command: " + WithoutMarks(js));
    if (FBatchDepth > 0 && CollectConfigEntry(js, jsName)) return;
    std::string mark;
    mark.reserve(jsName.size() + 4);
    mark.append("/*").append(jsName).append("*/");
    at = FindMark(mark);
    if (at == std::string::npos)
      throw ENorvaGUIException(
          // Names in the message are written without their (invisible) marks.
          "Config Option: " + WithoutMarks(jsName) + "->" + WithoutMarks(js) + "<br/>is refering a previous request," +
          "<br/>it's not allowed in AJAX request or JS handler.<br/>Use equivalent Public "
          "Property or Method instead.");
    if (at > 0) {
      const char before = Response[at - 1];
      comma = before != '(' && before != ';' && before != '[' && before != '{';
    }
  }
  if (comma) {
    // A buffer of the thread keeps its capacity without every session keeping one.
    static thread_local std::string withComma;
    withComma.assign(1, ',');
    withComma.append(js);
    InsertScript(at, withComma);
  } else {
    InsertScript(at, js);
  }
  const size_t length = js.size() + (comma ? 1 : 0);
  if (js.find(kMarkedNameStart) != std::string::npos && jsName.find(kMarkedNameStart) != std::string::npos)
    MoveDeclarationBefore(std::string_view(Response).substr(at, length), owner.empty() ? jsName : owner, at + length);
}

void TExtThread::MoveDeclarationBefore(std::string_view js, const std::string& name, size_t from) {
  // The referenced object's mark ("/*" ... "*/", at least four characters)
  // must lie at or after from; a statement just appended leaves no room.
  if (from > Response.size() || Response.size() - from < 4) return;
  // js may point into Response: the referenced name is copied out before any edit.
  std::string refMark = "/*";
  size_t sep = std::string::npos;
  for (size_t i = js.size(); i > 0; --i) {
    if (js[i - 1] == ':' || js[i - 1] == ',') {
      sep = i - 1;
      break;
    }
  }
  if (sep == std::string::npos) {
    refMark.append(js);
  } else {
    size_t first = js.find(kNameMark, sep + 1);
    size_t second = first == std::string::npos ? std::string::npos : js.find(kNameMark, first + 1);
    refMark.append(js.substr(sep + 1, second == std::string::npos ? std::string::npos : second - sep));
  }
  refMark.append("*/");
  const size_t refAt = FindMark(refMark, from);
  if (refAt == std::string::npos) return;
  std::string nameMark;
  nameMark.reserve(name.size() + 4);
  nameMark.append("/*").append(name).append("*/");
  const size_t nameAt = FindMark(nameMark);
  if (nameAt == std::string::npos) return;
  const size_t e = Response.find(';', nameAt);
  const size_t f = Response.find(';', refAt);
  if (e == std::string::npos || f == std::string::npos || e >= f) return;
  // g: the last chr(3) after e up to f, else e.
  size_t g = e;
  if (const void* c3 = memrchr(Response.data() + e + 1, kDeclarationStart, f - e))
    g = static_cast<size_t>(static_cast<const char*>(c3) - Response.data());
  // The declaration of name: its tag is indexed, the "=new" after it is checked.
  std::string tag(kDeclarationTag);
  tag.append(name);
  size_t insertAt = FindMark(tag);
  if (insertAt == std::string::npos || Response.compare(insertAt + tag.size(), 4, "=new") != 0) {
    tag.append("=new");
    insertAt = Response.find(tag);
  }
  if (insertAt == std::string::npos || insertAt > g) return;
  MoveScript(insertAt, g + 1, f + 1);
}

namespace {

// Whether an entry written after c needs a separating comma: not directly
// after the opening of a literal, an argument list or a statement.
bool NeedsComma(char c) { return c != 0 && c != '(' && c != ';' && c != '[' && c != '{'; }

std::string ConfigMark(std::string_view name) {
  std::string mark;
  mark.reserve(name.size() + 4);
  mark.append("/*").append(name).append("*/");
  return mark;
}

}  // namespace

bool TExtThread::CollectConfigEntry(const std::string& js, const std::string& jsName) {
  // An entry that names a client object may move a declaration, and one with
  // a comment may carry a mark that later searches must find: both go in at once.
  if (std::memchr(js.data(), kNameMark, js.size()) || js.find("/*") != std::string::npos) {
    FlushConfigEntries();
    return false;
  }
  if (FPendingName != jsName) {
    FlushConfigEntries();
    const size_t at = FMarks.Find(Response, ConfigMark(jsName));
    if (at == std::string::npos) return false;  // placed (and refused) as usual
    FPendingName = jsName;
    FPendingBefore = at > 0 ? Response[at - 1] : 0;
  }
  // The comma rule of a direct insertion, applied to what would stand before
  // the entry: the previous collected entry, else the text before the mark.
  if (NeedsComma(FPendingEntries.empty() ? FPendingBefore : FPendingEntries.back())) FPendingEntries += ',';
  FPendingEntries.append(js);
  return true;
}

void TExtThread::FlushConfigEntries() {
  if (FPendingName.empty()) return;
  std::string name;
  name.swap(FPendingName);
  if (FPendingEntries.empty()) return;
  const size_t at = FMarks.Find(Response, ConfigMark(name));
  if (at == std::string::npos) {
    // Only a direct edit of Response can have removed the mark meanwhile.
    const std::string entries = WithoutMarks(FPendingEntries);
    FPendingEntries.clear();
    throw ENorvaGUIException("Config Option: " + WithoutMarks(name) + "->" + entries +
                             "<br/>is refering a previous request," +
                             "<br/>it's not allowed in AJAX request or JS handler.<br/>Use equivalent Public "
                             "Property or Method instead.");
  }
  InsertScript(at, FPendingEntries);
  FPendingEntries.clear();
}

TExtThread::TConfigBatch::~TConfigBatch() {
  if (--FSession.FBatchDepth > 0) return;
  try {
    FSession.FlushConfigEntries();
  } catch (...) {
    // Reported where it matters: a destructor must not throw, and the mark
    // can only be gone after a direct edit of the buffer.
  }
}

size_t TExtThread::FindMark(std::string_view mark, size_t from) {
  FlushConfigEntries();
  return FMarks.Find(Response, mark, from);
}

void TExtThread::InsertScript(size_t at, std::string_view text) {
  const bool append = at == Response.size();
  if (append)
    Response.append(text);
  else
    Response.insert(at, text);
  FMarks.Inserted(at, text);
}

void TExtThread::EraseScript(size_t at, size_t count) {
  Response.erase(at, count);
  FMarks.Erased(at, count);
}

void TExtThread::MoveScript(size_t to, size_t from, size_t last) {
  if (to >= from || from >= last || last > Response.size()) return;
  // The moved text is parked in a buffer (of the thread, so that it keeps its
  // capacity without every session keeping one), the text between to and
  // from slides up, and the parked text goes in front of it.
  static thread_local std::string parked;
  const size_t count = last - from;
  parked.assign(Response, from, count);
  char* base = Response.data();
  std::memmove(base + to + count, base + to, from - to);
  std::memcpy(base + to, parked.data(), count);
  FMarks.Rotated(to, from, last);
}

void TExtThread::Alert(const std::string& message) { Response += "alert(" + QuoteJSText(message) + ");"; }

void TExtThread::ErrorMessage(const std::string& message, const std::string& action) {
  // The message usually is an exception text; it is escaped so that quotes
  // or line breaks in it cannot break the generated statement.
  Response += "Ext.Msg.show({title:\"Error\",msg:\"" + EscapeJSText(message, false) +
              "\",icon:Ext.Msg.ERROR,buttons:Ext.Msg.OK";
  if (!action.empty()) Response += ",fn:function(){" + action + "}";
  Response += "});";
}

std::string TExtThread::MethodURI(const std::string& name) const {
  std::string base = FBasePath;
  if (base.empty() || base.back() != '/') base += '/';
  return base + name;
}

void TExtThread::ReleaseScript() {
  FPendingName.clear();
  std::string().swap(FPendingEntries);
  std::string().swap(Response);
  FMarks.Clear();
}

namespace {

using TExpressionTable = std::vector<std::pair<std::string, std::string>>;

// Expressions may hold keys of earlier expressions (a key given to
// JSExpression as a value); a table set up by hand could even hold a cycle.
constexpr int kMaxExpressionNesting = 16;

void AppendWithoutMarks(std::string& out, std::string_view text, const TExpressionTable& keys, int depth);

// Text points just after a key mark: a key there is replaced by its
// expression. Returns where copying goes on.
const char* AppendExpression(std::string& out, const char* at, const char* end, const TExpressionTable& keys,
                             int depth) {
  const char* last = at;
  if (last < end && *last == '-') ++last;
  while (last < end && *last >= '0' && *last <= '9') ++last;
  const std::string_view key(at, static_cast<size_t>(last - at));
  if (depth >= kMaxExpressionNesting) return at;
  for (const auto& [k, expression] : keys) {
    if (k != key) continue;
    AppendWithoutMarks(out, expression, keys, depth + 1);
    return last;
  }
  return at;  // not a key of this request: the number stays, the mark goes
}

// Copies text to out without the chr(3) and chr(4) marks, in runs between
// them, and with every marked expression key replaced.
void AppendWithoutMarks(std::string& out, std::string_view text, const TExpressionTable& keys, int depth) {
  const char* from = text.data();
  const char* const end = from + text.size();
  // Next occurrence of each mark at or after the copy position; they only move forward.
  constexpr char kMarks[] = {kDeclarationStart, kNameMark, kExpressionKeyMark};
  const char* next[3];
  const auto find = [end](const char* at, char c) {
    const void* hit = std::memchr(at, c, static_cast<size_t>(end - at));
    return hit ? static_cast<const char*>(hit) : end;
  };
  for (int i = 0; i < 3; ++i) next[i] = find(from, kMarks[i]);
  while (from < end) {
    for (int i = 0; i < 3; ++i)
      if (next[i] < from) next[i] = find(from, kMarks[i]);
    const char* stop = std::min({next[0], next[1], next[2]});
    out.append(from, static_cast<size_t>(stop - from));
    if (stop == end) break;
    from = stop + 1;
    if (*stop == kExpressionKeyMark) from = AppendExpression(out, from, end, keys, depth);
  }
}

}  // namespace

std::string TExtThread::FinalizeScript(const std::string& text) {
  if (&text == &Response) FlushConfigEntries();
  // The response is complete: its mark positions are of no further use.
  FMarks.Clear();
  const TExpressionTable keys = std::move(JSReturns);
  JSReturns.clear();
  // Comments go first, found in the text as it is (marks still in place),
  // scanning from the start; an unclosed "/*" ends the scan. Keys are then
  // replaced and the marks removed in the same copy, so an expression keeps
  // a comment of its own but loses its name marks.
  std::string s;
  s.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("/*", pos);
    if (open == std::string::npos) break;
    const size_t close = text.find("*/", open + 2);
    if (close == std::string::npos) break;
    AppendWithoutMarks(s, std::string_view(text).substr(pos, open - pos), keys, 0);
    pos = close + 2;
  }
  AppendWithoutMarks(s, std::string_view(text).substr(pos), keys, 0);
  return s;
}

}  // namespace norva
