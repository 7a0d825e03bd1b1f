/*
 * Reads event request parameters. A TNorvaStrings either holds name=value lines or, when made by
 * OfCurrentRequest, asks the session for single values until some call needs every line. GetParam
 * fills one shared TNorvaParam, which strips a type tag and converts the payload to a boolean,
 * date, integer or float, falling back to a default when the text is unreadable.
 */
#include "script/norva_strings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "script/ext_object.h"
#include "server/script_marks.h"
#include "session/ext_thread.h"
#include "session/gui_session.h"

namespace norva {

namespace {

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

bool AllDigits(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int Digits(const std::string& s, size_t from, size_t count) { return std::atoi(s.substr(from, count).c_str()); }

// Days since 1899-12-30 of a civil date (proleptic Gregorian).
double DaysOf(int y, int m, int d) {
  // Years are counted from March so that a leap day falls at the end of the year. Adding 25569
  // moves day 0 from 1970-01-01 to 1899-12-30: for 1970-01-01, unixDays is 0 and the result is
  // 25569.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return static_cast<double>(unixDays + 25569);
}

// Floating-point reading with "." as the separator; false when unreadable.
bool ReadDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  if (*b == '+') ++b;
  auto r = std::from_chars(b, e, out);
  // The whole text must be consumed, so "1.5x" is unreadable rather than 1.5.
  return r.ec == std::errc() && r.ptr == e;
}

template <class T>
T ReadInteger(const std::string& text, T def) {
  // Text with a "." is read as a float and truncated toward zero: "3.9" gives 3 and "-3.9" gives
  // -3.
  if (text.find('.') != std::string::npos) {
    double d = 0;
    if (!ReadDouble(text, d)) return def;
    return static_cast<T>(std::trunc(d));
  }
  T v{};
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  // Empty text, trailing characters or an out-of-range value give def.
  if (r.ec != std::errc() || r.ptr != e || b == e) return def;
  return v;
}

}  // namespace

char TNorvaParam::Tag() const {
  // The text needs at least four characters, the mark, the tag letter, the mark and some payload;
  // anything shorter counts as untagged.
  if (FRaw.size() > 3 && FRaw[0] == kPostedTypeMark && FRaw[2] == kPostedTypeMark) return FRaw[1];
  return 0;
}

std::string TNorvaParam::Payload() const { return Tag() ? FRaw.substr(3) : FRaw; }

TNorvaParam::TKind TNorvaParam::VariantKind() const {
  switch (Tag()) {
    case 'b':
      return TKind::Boolean;
    case 'd':
      return TKind::Date;
    default:
      return TKind::Text;
  }
}

std::string TNorvaParam::AsString() const {
  switch (VariantKind()) {
    case TKind::Boolean:
      return EqualsNoCase(Payload(), "true") ? "True" : "False";
    default:
      return Payload();
  }
}

bool TNorvaParam::AsBoolean() const { return EqualsNoCase(AsString(), "true"); }

double TNorvaParam::AsDateTime() const {
  const std::string s = Payload();
  // Only a 14-character stamp with a digit-only date is read; the time part is added only when its
  // last six characters are digits.
  if (s.size() != 14 || !AllDigits(s, 0, 8)) return 0;
  double days = DaysOf(Digits(s, 0, 4), Digits(s, 4, 2), Digits(s, 6, 2));
  if (AllDigits(s, 8, 6)) days += (Digits(s, 8, 2) * 3600 + Digits(s, 10, 2) * 60 + Digits(s, 12, 2)) / 86400.0;
  return days;
}

int32_t TNorvaParam::AsInteger(int32_t def) const { return ReadInteger<int32_t>(AsString(), def); }
uint32_t TNorvaParam::AsCardinal(uint32_t def) const { return ReadInteger<uint32_t>(AsString(), def); }
int64_t TNorvaParam::AsInt64(int64_t def) const { return ReadInteger<int64_t>(AsString(), def); }

double TNorvaParam::AsDouble(double def) const {
  double d = 0;
  return ReadDouble(AsString(), d) ? d : def;
}

TExtObject* TNorvaParam::AsObject() const {
  TExtThread* session = TExtThread::Current();
  // Returns nullptr outside a session thread or for an empty value.
  if (!session || FRaw.empty()) return nullptr;
  return dynamic_cast<TExtObject*>(session->FindObject(AsString()));
}

TNorvaStrings TNorvaStrings::OfCurrentRequest(const TNorvaGUISession& session) {
  // A prvalue: a copy would read all the lines at once.
  return TNorvaStrings(&session);
}

void TNorvaStrings::Materialize() const {
  if (!FRequestOf) return;
  // Every line is read once, and FRequestOf is then cleared so that later calls use FLines only.
  FLines = FRequestOf->EventParams();
  FRequestOf = nullptr;
}

int TNorvaStrings::IndexOfName(const std::string& name) const {
  Materialize();
  for (size_t i = 0; i < FLines.size(); ++i) {
    const std::string& line = FLines[i];
    // A line matches as "name=value" or as the bare name; "name" does not match "namex=1" because
    // the character after the name must be "=".
    if (line.size() > name.size() && line[name.size()] == '=' && line.compare(0, name.size(), name) == 0)
      return static_cast<int>(i);
    if (line == name) return static_cast<int>(i);
  }
  return -1;
}

std::string TNorvaStrings::Values(const std::string& name) const {
  // While the request is still linked, one value is looked up there without reading every line.
  if (FRequestOf) {
    std::string value;
    FRequestOf->FindEventParam(name, value);
    return value;
  }
  const int i = IndexOfName(name);
  if (i < 0) return std::string();
  const std::string& line = FLines[static_cast<size_t>(i)];
  return line.size() > name.size() ? line.substr(name.size() + 1) : std::string();
}

TNorvaParam& TNorvaStrings::GetParam(const std::string& name) const {
  // The shared FParam is overwritten, so a reference kept from an earlier GetParam now shows this
  // value.
  FParam.Assign(Values(name));
  return FParam;
}

}  // namespace norva
