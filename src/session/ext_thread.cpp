#include "session/ext_thread.h"

#include <algorithm>
#include "server/exceptions.h"

#include "server/js_text.h"

namespace norva {

namespace detail {
TExtThread*& CurrentSessionSlot() {
    static thread_local TExtThread* current = nullptr;
    return current;
}
}  // namespace detail

namespace {

std::string WithoutMarks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\x04') out += c;
    return out;
}

}  // namespace

TExtThread::TExtThread() = default;

TExtThread::~TExtThread() {
    // A session that is destroyed while still bound must not stay reachable.
    if (detail::CurrentSessionSlot() == this) detail::CurrentSessionSlot() = nullptr;
}

TExtThread* TExtThread::Current() { return detail::CurrentSessionSlot(); }

void TExtThread::JSCode(const std::string& js, const std::string& jsClassName,
                        const std::string& jsName, const std::string& owner) {
    if (js.empty()) return;
    std::string text = js;
    size_t at;
    if (text.back() == ';') {
        const size_t d = text.find('.');
        const size_t m = text.find('\x04');
        if (jsClassName.find("Singleton") == std::string::npos && m != std::string::npos &&
            d != std::string::npos && m < d && text.find("/*var*/ ") == std::string::npos) {
            const size_t start = m > 0 ? m - 1 : 0;
            const std::string name = WithoutMarks(std::string_view(text).substr(start, d - start));
            if (!ExistsReference(name)) {
                const size_t end = text.find_first_of("=(", d + 1);
                const std::string member =
                    text.substr(d + 1, end == std::string::npos ? std::string::npos : end - d - 1);
                throw ENorvaGUIException("Public property or Method: '" + jsClassName + "." + WithoutMarks(member) +
                                         "' requires explicit 'var' declaration.");
            }
        }
        at = Response.size();
    } else {
        if (jsName.empty()) throw ENorvaGUIException("Missing ';' in command: " + WithoutMarks(text));
        at = Response.find("/*" + jsName + "*/");
        if (at == std::string::npos)
            throw ENorvaGUIException(
                // Names in the message are written without their (invisible) marks.
                "Config Option: " + WithoutMarks(jsName) + "->" + WithoutMarks(text) + "<br/>is refering a previous request," +
                "<br/>it's not allowed in AJAX request or JS handler.<br/>Use equivalent Public "
                "Property or Method instead.");
        if (at > 0) {
            const char before = Response[at - 1];
            if (before != '(' && before != ';' && before != '[' && before != '{') text.insert(0, 1, ',');
        }
    }
    Response.insert(at, text);
    if (text.find("O\x04") != std::string::npos && jsName.find("O\x04") != std::string::npos)
        MoveDeclarationBefore(text, owner.empty() ? jsName : owner, at + text.size());
}

void TExtThread::MoveDeclarationBefore(const std::string& js, const std::string& name, size_t from) {
    std::string ref;
    const size_t colon = js.rfind(':');
    const size_t comma = js.rfind(',');
    size_t sep = std::string::npos;
    if (colon != std::string::npos) sep = colon;
    if (comma != std::string::npos && (sep == std::string::npos || comma > sep)) sep = comma;
    if (sep == std::string::npos) {
        ref = js;
    } else {
        size_t first = js.find('\x04', sep + 1);
        size_t second = first == std::string::npos ? std::string::npos : js.find('\x04', first + 1);
        ref = js.substr(sep + 1, second == std::string::npos ? std::string::npos : second - sep);
    }
    const std::string refMark = "/*" + ref + "*/";
    const size_t refAt = Response.find(refMark, from);
    if (refAt == std::string::npos) return;
    const size_t nameAt = Response.find("/*" + name + "*/");
    if (nameAt == std::string::npos) return;
    const size_t e = Response.find(';', nameAt);
    const size_t f = Response.find(';', refAt);
    if (e == std::string::npos || f == std::string::npos || e >= f) return;
    size_t g = e;
    const size_t c3 = Response.rfind('\x03', f);
    if (c3 != std::string::npos && c3 > e) g = c3;
    const std::string target = "/*var*/ " + name + "=new";
    const size_t insertAt = Response.find(target);
    if (insertAt == std::string::npos || insertAt > g) return;
    const std::string block = Response.substr(g + 1, f - g);
    Response.erase(g + 1, f - g);
    Response.insert(insertAt, block);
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

std::string TExtThread::FinalizeScript(const std::string& text) {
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
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\x03' || c == '\x04'; }),
            s.end());
    return s;
}

}  // namespace norva
