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

size_t TExtThread::FindMark(std::string_view mark, size_t from) { return FMarks.Find(Response, mark, from); }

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

std::string TExtThread::StripMarks(std::string_view text) {
  // Comments and chr(3)/chr(4) in one pass over text. Comments are found in
  // the text as it is (chr(3) and chr(4) still in place), as the step-wise
  // finalisation does.
  std::string s(text.size(), '\0');
  char* out = s.data();
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // Next chr(3) and chr(4) at or after the copy position; both only move forward.
  const auto next = [end](const char* from, char c) {
    const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
  };
  const char* next3 = next(begin, kDeclarationStart);
  const char* next4 = next(begin, kNameMark);
  // Copies [from, to) in runs between the chr(3) and chr(4) characters, which are left out.
  const auto copyClean = [&](const char* from, const char* to) {
    while (from < to) {
      if (next3 < from) next3 = next(from, kDeclarationStart);
      if (next4 < from) next4 = next(from, kNameMark);
      const char* stop = std::min(std::min(next3, next4), to);
      std::memcpy(out, from, static_cast<size_t>(stop - from));
      out += stop - from;
      from = stop + 1;
    }
  };
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("/*", pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    copyClean(begin + pos, begin + open);
    pos = close + 2;
  }
  copyClean(begin + pos, end);
  s.resize(static_cast<size_t>(out - s.data()));
  return s;
}

void TExtThread::ReleaseScript() {
  std::string().swap(Response);
  FMarks.Clear();
}

std::string TExtThread::FinalizeScript(const std::string& text) {
  // The response is complete: its mark positions are of no further use.
  FMarks.Clear();
  if (JSReturns.empty()) return StripMarks(text);
  // 1. Comments, scanning from the start; an unclosed "/*" ends the scan.
  std::string s;
  s.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("/*", pos);
    if (open == std::string::npos) break;
    const size_t close = text.find("*/", open + 2);
    if (close == std::string::npos) break;
    s.append(text, pos, open - pos);
    pos = close + 2;
  }
  s.append(text, pos, std::string::npos);
  // 2. Expression keys; longer keys first so that no key is replaced inside
  // a longer one.
  if (!JSReturns.empty()) {
    std::vector<std::pair<std::string, std::string>> keys = std::move(JSReturns);
    JSReturns.clear();
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [key, value] : keys) {
      if (key.empty()) continue;
      std::string out;
      size_t p = 0;
      for (;;) {
        const size_t hit = s.find(key, p);
        if (hit == std::string::npos) break;
        out.append(s, p, hit - p);
        out += value;
        p = hit + key.size();
      }
      if (p == 0) continue;
      out.append(s, p, std::string::npos);
      s.swap(out);
    }
  }
  // 3. chr(3) and chr(4).
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == kDeclarationStart || c == kNameMark; }), s.end());
  return s;
}

}  // namespace norva
