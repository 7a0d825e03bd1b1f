#include "script/js_encode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "script/ext_object.h"
#include "server/exceptions.h"
#include "server/js_text.h"
#include "server/script_marks.h"
#include "session/ext_thread.h"

namespace norva {

std::string EscapeJS(std::string_view text, bool keepSpecials) { return EscapeJSText(text, keepSpecials); }

std::string QuoteJS(std::string_view text) { return QuoteJSText(text); }

std::string FloatToJS(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";
  // Shortest digits that read back as the same double (locale-independent).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // [-]d[.ddd]e[+-]xx
  const bool negative = sci[0] == '-';
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::string(exponent < 0 ? "-" : "") + std::to_string(std::abs(exponent));
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out += digits + std::string(intDigits - digits.size(), '0');
    } else {
      out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
  }
  return out;
}

std::string IntegerToJS(int64_t value) {
  std::string digits = std::to_string(value);
  if (value >= 0) return digits;
  if (const TExtThread* session = TExtThread::Current()) {
    for (const auto& entry : session->JSReturns)
      if (entry.first == digits) return kExpressionKeyMark + digits;
  }
  return digits;
}

std::string EnumToJSValue(std::string_view valueName) {
  size_t i = 0;
  while (i < valueName.size() && !(valueName[i] >= 'A' && valueName[i] <= 'Z')) ++i;
  if (i == valueName.size()) return std::string();
  std::string s(valueName.substr(i, 100));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "perc") return "%";
  return s;
}

std::string FormatDateStamp(double days) {
  // Days since 1899-12-30; the fraction is the time of day. The time is first
  // rounded to the millisecond, so that a full second stored a hair below its
  // value (12:00:01 as 12:00:00.99999999) keeps its second, and then truncated
  // to the second; a time in the last half millisecond of a day stays on that
  // day. Values outside the years 1 to 9999 (or not a number) have no date.
  constexpr int64_t kMsPerDay = 86400000;
  constexpr double kFirstDay = -693593;     // 0001-01-01
  constexpr double kPastLastDay = 2958466;  // 10000-01-01
  if (!(days >= kFirstDay && days < kPastLastDay)) return "00000000000000";
  const double whole = std::floor(days);
  const int64_t ms = std::min<int64_t>(std::llround((days - whole) * kMsPerDay), kMsPerDay - 1);
  const int64_t seconds = ms / 1000;
  const int64_t z = static_cast<int64_t>(whole) - 25569 + 719468;  // to days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld%02lld%02lld%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buf;
}

namespace {

void DisposeIfTemporary(TExtObject* h) {
  if (h && h->FAutoDispose) delete h;
}

// One value by the shared rules; handles write their name.
void AppendValue(std::string& out, const TJSValue& v) {
  switch (v.Kind()) {
    case TJSValue::TKind::Null:
      out += "null";
      break;
    case TJSValue::TKind::Integer:
      out += IntegerToJS(v.AsInteger());
      break;
    case TJSValue::TKind::Boolean:
      out += v.AsBoolean() ? "true" : "false";
      break;
    case TJSValue::TKind::Text:
      AppendQuotedJSText(out, v.AsText());
      break;
    case TJSValue::TKind::Float:
      out += FloatToJS(v.AsFloat());
      break;
    case TJSValue::TKind::Date:
      out += "_pd_(\"" + FormatDateStamp(v.AsFloat()) + "\")";
      break;
    case TJSValue::TKind::Pointer:
      out += v.PointerSet() ? "{}" : "null";
      break;
    case TJSValue::TKind::Handle: {
      TExtObject* h = v.AsHandle();
      if (!h) {
        out += "null";
        break;
      }
      out += h->JSName();
      DisposeIfTemporary(h);
      break;
    }
  }
}

// Removes one leading and one trailing double quote from the value that
// starts at position start of s.
void StripOuterQuotes(std::string& s, size_t start) {
  if (s.size() > start && s[start] == '"') s.erase(start, 1);
  if (s.size() > start && s.back() == '"') s.pop_back();
}

}  // namespace

std::string ParamsToString(const TJSValues& values, bool config, int maxParams, bool isUrlParam) {
  std::string out;
  out.reserve(values.size() * 8 + 8);
  AppendParams(out, values, config, maxParams, isUrlParam);
  return out;
}

void AppendParams(std::string& out, const TJSValues& values, bool config, int maxParams, bool isUrlParam) {
  const char itemSep = isUrlParam ? '&' : ',';
  const char nameSep = isUrlParam ? '=' : ':';
  const size_t begin = out.size();
  if (config) {
    if (values.size() % 2 != 0) throw ENorvaGUIException("Param count must be even");
    for (size_t i = 0; i < values.size(); i += 2) {
      if (!values[i].IsText()) throw ENorvaGUIException("Name parameter must be string");
    }
    for (size_t i = 0; i < values.size(); i += 2) {
      const std::string& name = values[i].AsText();
      if (name.empty()) {
        // The pair is left out; a temporary value handle is still released.
        if (values[i + 1].IsHandle()) DisposeIfTemporary(values[i + 1].AsHandle());
        continue;
      }
      if (!isUrlParam && name.find('-') != std::string::npos) {
        out += '"';
        out += name;
        out += '"';
      } else {
        out += name;
      }
      out += nameSep;
      const size_t start = out.size();
      AppendValue(out, values[i + 1]);
      if (isUrlParam) StripOuterQuotes(out, start);
      out += itemSep;
    }
  } else {
    size_t count = values.size();
    if (maxParams > 0 && static_cast<size_t>(maxParams) < count) count = static_cast<size_t>(maxParams);
    for (size_t i = 0; i < count; ++i) {
      const size_t start = out.size();
      AppendValue(out, values[i]);
      if (isUrlParam) StripOuterQuotes(out, start);
      out += itemSep;
    }
    // Values past the limit are not written; temporaries among them are released.
    for (size_t i = count; i < values.size(); ++i)
      if (values[i].IsHandle()) DisposeIfTemporary(values[i].AsHandle());
  }
  if (out.size() > begin && out.back() == itemSep) out.pop_back();
}

namespace {

// Appends one value by the wrapper-class rules; false when the value is left
// out (an absent handle after something was written).
bool AppendWrapperValue(std::string& out, const TJSValue& v, bool written) {
  if (!v.IsHandle()) {
    AppendValue(out, v);
    return true;
  }
  TExtObject* h = v.AsHandle();
  if (!h) {
    if (written) return false;
    out += "{}";
    return true;
  }
  std::string command = v.AsFunction() ? h->PopCommand() : std::string();
  if (!command.empty()) {
    out += h->WrapFunction(command);
    TExtThread& session = CheckSession();
    session.FlushConfigEntries();
    const size_t at = session.Response.rfind(command);
    if (at != std::string::npos) session.EraseScript(at, command.size());
  } else {
    out += h->JSName();
  }
  DisposeIfTemporary(h);
  return true;
}

}  // namespace

std::string EncodeValues(const TJSValues& values) {
  std::string out;
  bool written = false;
  for (const TJSValue& v : values) {
    if (!AppendWrapperValue(out, v, written)) continue;
    out += ',';
    written = true;
  }
  if (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

void AppendEncodedValue(std::string& out, const TJSValue& value) { AppendWrapperValue(out, value, false); }

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether the "%" at position at of text starts a percent-escape ("%" and
// two hexadecimal digits), as in a text that is already URL-encoded.
bool IsPercentEscape(std::string_view text, size_t at) {
  return at + 2 < text.size() && IsHexDigit(text[at + 1]) && IsHexDigit(text[at + 2]);
}

}  // namespace

std::string UrlParamValue(const std::string& text) {
  // "%" before the last character starts a script expression: with a digit
  // after it the whole text is one (%1, _gkp_(%0, %1)), otherwise the text
  // after it (%this.getValue()). A text whose every such "%" starts a
  // percent-escape is an encoded value instead ("%25" is a percent sign,
  // "%C3%A9" an accented letter): made script, it would not even parse.
  size_t expressionAt = std::string::npos;
  for (size_t pct = text.find('%'); pct != std::string::npos && pct + 1 < text.size(); pct = text.find('%', pct + 1)) {
    if (IsPercentEscape(text, pct)) continue;
    expressionAt = text.find('%');
    break;
  }
  if (expressionAt != std::string::npos) {
    if (IsDigit(text[expressionAt + 1])) return "\"+" + text + "+\"";
    return "\"+" + text.substr(expressionAt + 1) + "+\"";
  }
  // A plain value, written into a double-quoted script string: escaped so
  // that a quote or a line break cannot end the string, and with "%" before
  // a digit written as \x25, which listener bodies would otherwise take for
  // a parameter (%25 for P25). The browser sends the same text.
  const std::string escaped = EscapeJSText(text, false);
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%' && i + 1 < escaped.size() && IsDigit(escaped[i + 1]))
      out += "\\x25";
    else
      out += escaped[i];
  }
  return out;
}

std::string UrlParams(const TJSValues& values, TExtObject* emitter, const std::string& methodName) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    const TJSValue& v = values[i];
    if (i % 2 == 0) {
      if (!v.IsText()) {
        if (emitter)
          emitter->JSCode("Ext.Msg.show({title:\"Error\",msg:\"Ajax method: " + methodName +
                          " has an invalid parameter name in place #" + std::to_string(i + 1) +
                          "\",icon:Ext.Msg.ERROR,buttons:Ext.Msg.OK});");
        // Temporary handles that will not be written are still released.
        for (size_t j = i; j < values.size(); ++j)
          if (values[j].IsHandle()) DisposeIfTemporary(values[j].AsHandle());
        break;
      }
      if (i > 0) out += '&';
      out += v.AsText() + "=";
      continue;
    }
    switch (v.Kind()) {
      case TJSValue::TKind::Text:
        out += UrlParamValue(v.AsText());
        break;
      case TJSValue::TKind::Handle: {
        TExtObject* h = v.AsHandle();
        if (!h) {
          out += "null";
          break;
        }
        out += "\"+" + (h->FHasStatement ? h->JSName() : h->TakeCommand()) + "+\"";
        DisposeIfTemporary(h);
        break;
      }
      case TJSValue::TKind::Date:
        out += FormatDateStamp(v.AsFloat());
        break;
      default:
        AppendValue(out, v);
        break;
    }
  }
  return out;
}

std::pair<std::string, std::string> FunctionParams(const std::string& body, bool addReturn) {
  // "return " goes after the last ";" that is not the final character, or in
  // front; replacing "%" by "P" keeps every position, so it is found in body.
  size_t returnAt = std::string::npos;
  if (addReturn) {
    const size_t semicolon = body.size() >= 2 ? body.rfind(';', body.size() - 2) : std::string::npos;
    returnAt = semicolon == std::string::npos ? 0 : semicolon + 1;
  }
  std::string text;
  text.reserve(body.size() + 8);
  int highest = -1;
  // Copies body[from, to) in runs between the "%" characters.
  const auto copy = [&](size_t from, size_t to) {
    while (from < to) {
      const void* hit = std::memchr(body.data() + from, '%', to - from);
      const size_t percent = hit ? static_cast<size_t>(static_cast<const char*>(hit) - body.data()) : to;
      text.append(body, from, percent - from);
      if (percent == to) return;
      const char next = percent + 1 < body.size() ? body[percent + 1] : '\0';
      if (next >= '0' && next <= '9') {
        text += 'P';
        highest = std::max(highest, next - '0');
      } else {
        text += '%';
      }
      from = percent + 1;
    }
  };
  if (returnAt == std::string::npos) {
    copy(0, body.size());
  } else {
    copy(0, returnAt);
    text.append("return ");
    copy(returnAt, body.size());
  }
  std::string params;
  for (int k = 0; k <= highest; ++k) {
    if (k > 0) params += ',';
    params += 'P';
    params += static_cast<char>('0' + k);
  }
  return {params, text};
}

std::string MakeJSFunction(const std::string& body) {
  auto [params, text] = FunctionParams(body, true);
  std::string out;
  out.reserve(params.size() + text.size() + 12);
  out.append("function(").append(params).append("){").append(text).append("}");
  return out;
}

}  // namespace norva
