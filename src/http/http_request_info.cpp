/*
 * Fills and queries a request record. ProcessHeaders reads the raw header lines into the record's
 * fields in one pass, SetCommand and SetVersion parse the parts of the request line, and
 * SetParamText indexes the form and query text into pieces. Reset returns the record to the state
 * of a new one for reuse, keeping the room of its small texts. Pieces are offsets into
 * FUnparsedParams, so they are valid only until that text is set again, and Param decodes a piece
 * anew on each call.
 */
#include "http/http_request_info.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

#include "http/http_date.h"
#include "http/http_text.h"
#include "http/uri.h"

namespace norva {

using namespace httptext;

namespace {
// The local time now, for requests without a Date header (nearly all): the
// local time of the current whole second is worked out once per second per
// thread, and the fraction of the second is added to it.
TDateTime NowLocalForRequest() {
  using namespace std::chrono;
  const std::int64_t Micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // This is floor division, so a negative count rounds down: Micros -1 gives Second -1, not 0, and
  // the fraction added below stays within [0, 1) second.
  const std::int64_t Second = Micros >= 0 ? Micros / 1000000 : (Micros - 999999) / 1000000;
  // INT64_MIN matches no real second, so the first call in each thread always computes the local
  // time.
  thread_local std::int64_t LastSecond = INT64_MIN;
  thread_local TDateTime LastLocal = 0;
  if (Second != LastSecond) {
    LastLocal = UnixToLocalDateTime(static_cast<double>(Second));
    LastSecond = Second;
  }
  // The remaining microseconds become a fraction of a day: 500000 µs adds 0.5 / 86400.
  return LastLocal + static_cast<double>(Micros - Second * 1000000) / 1e6 / 86400.0;
}
}  // namespace

TIdHTTPRequestInfo::TIdHTTPRequestInfo() = default;
TIdHTTPRequestInfo::~TIdHTTPRequestInfo() = default;

void TIdHTTPRequestInfo::Reset() {
  ResetEntityFields();
  for (std::string* S : {&FAccept, &FAcceptCharSet, &FAcceptEncoding, &FAcceptLanguage, &FHost, &FFrom, &FReferer,
                         &FUserAgent, &FMethodOverride, &FCommand, &FRawHTTPCommand, &FURI, &FDocument, &FQueryParams,
                         &FUnparsedParams, &FRemoteIP, &FVersion, &FAuthUsername, &FAuthPassword})
    ClearText(*S);
  // The Range text keeps its room unless it grew past kKeptCapacity; in that case the object is
  // replaced by a new one.
  if (FRanges.Text().capacity() > kKeptCapacity)
    FRanges = TIdEntityRanges();
  else
    FRanges.SetText({});
  FRawHeaders.Reset();
  FCommandType = THTTPCommandType::hcUnknown;
  // A form of many fields leaves many pieces: their room goes with the text.
  if (FPieces.capacity() * sizeof(TPiece) > kKeptCapacity)
    std::vector<TPiece>().swap(FPieces);
  else
    FPieces.clear();
  FFormLength = 0;
  FCookies.Clear();
  FPostStream.reset();
  // -1 means not parsed, the same value that SetVersion leaves for a missing or bad part.
  FVersionMajor = FVersionMinor = -1;
  FAuthExists = false;
}

// The lookup ignores case; "OPTIONS" maps to hcOPTION, and any method not in the table, such as
// PATCH, gives hcUnknown.
THTTPCommandType TIdHTTPRequestInfo::CommandTypeOf(std::string_view Command) {
  static const struct {
    const char* Name;
    THTTPCommandType Type;
  } kTable[] = {{"HEAD", THTTPCommandType::hcHEAD},     {"GET", THTTPCommandType::hcGET},
                {"POST", THTTPCommandType::hcPOST},     {"DELETE", THTTPCommandType::hcDELETE},
                {"PUT", THTTPCommandType::hcPUT},       {"TRACE", THTTPCommandType::hcTRACE},
                {"OPTIONS", THTTPCommandType::hcOPTION}};
  for (const auto& E : kTable)
    if (SameText(Command, E.Name)) return E.Type;
  return THTTPCommandType::hcUnknown;
}

void TIdHTTPRequestInfo::SetCommand(std::string Value) {
  // The command is stored upper-cased, so "get" is kept as "GET", and its type is looked up from
  // that.
  FCommand = UpperCase(Value);
  FCommandType = CommandTypeOf(FCommand);
}

void TIdHTTPRequestInfo::SetVersion(std::string Value) {
  FVersion = std::move(Value);
  FVersionMajor = FVersionMinor = -1;
  std::string_view V = FVersion;
  // "HTTP/1.1" gives 1 and 1. "HTTP/2" gives major 2 and minor -1, because with no dot the whole
  // rest is parsed as the major. Text without a slash, parts that are not numbers, and values of
  // 1000 or more leave -1.
  std::size_t Slash = V.find('/');
  if (Slash == std::string_view::npos) return;
  V = V.substr(Slash + 1);
  std::size_t Dot = V.find('.');
  std::int64_t N;
  if (ParseInt64(V.substr(0, Dot), N) && N >= 0 && N < 1000) FVersionMajor = static_cast<int>(N);
  if (Dot != std::string_view::npos && ParseInt64(V.substr(Dot + 1), N) && N >= 0 && N < 1000)
    FVersionMinor = static_cast<int>(N);
}

void TIdHTTPRequestInfo::SetAuth(std::string Username, std::string Password) {
  // The flag is set even when both the username and the password are empty.
  FAuthExists = true;
  FAuthUsername = std::move(Username);
  FAuthPassword = std::move(Password);
}

namespace {
// Whether the piece "name=value" (or "name") is named Name.
bool PieceNamed(std::string_view Piece, std::string_view Name, bool IgnoreCase) {
  // The key is the piece up to its first "=": it is Name when the piece
  // starts with Name followed by "=" or by its end, and Name holds no "="
  // (no key does). Tested in that order, most pieces are passed over by
  // their length or one character, without a search for their "=".
  if (Piece.size() < Name.size() || (Piece.size() > Name.size() && Piece[Name.size()] != '=')) return false;
  // For Name "id": "id=5" and "id" match, "idx=1" fails on the character test above, and "ID=5"
  // matches only when IgnoreCase is set.
  const std::string_view Key = Piece.substr(0, Name.size());
  if (!(IgnoreCase ? SameText(Key, Name) : Key == Name)) return false;
  return Name.find('=') == std::string_view::npos;
}

// The value is everything after the first '='. A piece with no '=' gives an empty value, the same
// as a missing parameter.
std::string_view PieceValue(std::string_view Piece) {
  std::size_t Eq = Piece.find('=');
  return Eq == std::string_view::npos ? std::string_view() : Piece.substr(Eq + 1);
}
}  // namespace

bool TIdHTTPRequestInfo::SetParamText(std::string Form, std::size_t MaxPieces) {
  FPieces.clear();
  // FFormLength keeps the length of the form alone, before the query text is joined to it.
  FFormLength = Form.size();
  FUnparsedParams = std::move(Form);
  // Form "a=1" and query "b=2" are joined as "a=1&b=2"; when either one is empty, no '&' is added.
  if (!FUnparsedParams.empty() && !FQueryParams.empty()) FUnparsedParams += '&';
  FUnparsedParams += FQueryParams;
  const std::string_view Text = FUnparsedParams;
  if (Text.empty()) return true;
  // Counted before anything is indexed, so a refused text costs nothing more.
  const std::size_t Pieces = static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '&')) + 1;
  if ((MaxPieces > 0 && Pieces > MaxPieces) || Text.size() > UINT32_MAX) return false;
  std::size_t I = 0;
  // The loop runs while I <= size so that the piece after the last '&' is read. Empty pieces are
  // skipped, so "a=1&&b=2" stores {0,3} and {5,3}.
  while (I <= Text.size()) {
    std::size_t Amp = Text.find('&', I);
    if (Amp == std::string_view::npos) Amp = Text.size();
    if (Amp > I) FPieces.push_back({static_cast<std::uint32_t>(I), static_cast<std::uint32_t>(Amp - I)});
    I = Amp + 1;
  }
  return true;
}

std::string TIdHTTPRequestInfo::Param(std::size_t Index) const {
  return TIdURI::URLDecode(RawParam(Index), FCharSet, true);
}

std::vector<std::string> TIdHTTPRequestInfo::Params() const {
  std::vector<std::string> All;
  All.reserve(FPieces.size());
  for (std::size_t I = 0; I < FPieces.size(); ++I) All.push_back(Param(I));
  return All;
}

std::string_view TIdHTTPRequestInfo::RawParamValue(std::string_view Name, bool IgnoreCase) const {
  for (std::size_t I = 0; I < FPieces.size(); ++I)
    if (PieceNamed(RawParam(I), Name, IgnoreCase)) return PieceValue(RawParam(I));
  return {};
}

std::string TIdHTTPRequestInfo::ParamValue(std::string_view Name) const {
  // Names are compared decoded: an escaped name still finds its parameter.
  for (std::size_t I = 0; I < FPieces.size(); ++I) {
    // The whole piece is decoded before the name test, so a name written with escapes is still
    // found under its plain name, and its value is returned decoded.
    std::string Entry = Param(I);
    if (PieceNamed(Entry, Name, false)) return std::string(PieceValue(Entry));
  }
  return {};
}

std::string TIdHTTPRequestInfo::DecodeAppParam(std::string_view Raw) const {
  // After URL decoding, every occurrence of the kZeroWidthSpace byte sequence is removed in place.
  // Kept bytes are copied down to Out and the text is then cut to that length.
  static constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
  std::string Text = TIdURI::URLDecode(Raw, FCharSet);
  std::size_t Out = 0;
  for (std::size_t I = 0; I < Text.size();) {
    if (Text.compare(I, kZeroWidthSpace.size(), kZeroWidthSpace) == 0) {
      I += kZeroWidthSpace.size();
      continue;
    }
    Text[Out++] = Text[I++];
  }
  Text.resize(Out);
  return Text;
}

// Works directly on any text, without FPieces, and returns the raw value of the first matching
// piece. It returns empty when nothing matches or the text is empty.
std::string_view TIdHTTPRequestInfo::FindRawParam(std::string_view Text, std::string_view Name, bool IgnoreCase) {
  std::size_t I = 0;
  while (I < Text.size()) {
    std::size_t Amp = Text.find('&', I);
    if (Amp == std::string_view::npos) Amp = Text.size();
    std::string_view Piece = Text.substr(I, Amp - I);
    if (!Piece.empty() && PieceNamed(Piece, Name, IgnoreCase)) return PieceValue(Piece);
    I = Amp + 1;
  }
  return {};
}

void TIdHTTPRequestInfo::ParseCookies() {
  FCookies.Clear();
  // Every Cookie line is read, not only the first one, so cookies sent on several lines all end up
  // in FCookies.
  for (const auto& L : FRawHeaders.Lines())
    if (SameText(L.first, "Cookie")) FCookies.AddClientCookies(L.second);
}

namespace {
// The request headers that fill a field of the record, looked up in one
// pass over the header lines.
enum TKnownHeader : int {
  khAccept,
  khAcceptCharset,
  khAcceptEncoding,
  khAcceptLanguage,
  khHost,
  khFrom,
  khReferer,
  khUserAgent,
  khRange,
  khMethodOverride,
  khCacheControl,
  khConnection,
  khContentVersion,
  khContentDisposition,
  khContentEncoding,
  khContentLanguage,
  khContentType,
  khETag,
  khPragma,
  khTransferEncoding,
  khContentLength,
  khContentRange,
  khDate,
  khLastModified,
  khExpires,
  khCount
};
constexpr std::string_view kKnownHeaderNames[khCount] = {"Accept",
                                                         "Accept-Charset",
                                                         "Accept-Encoding",
                                                         "Accept-Language",
                                                         "Host",
                                                         "From",
                                                         "Referer",
                                                         "User-Agent",
                                                         "Range",
                                                         "X-HTTP-Method-Override",
                                                         "Cache-control",
                                                         "Connection",
                                                         "Content-Version",
                                                         "Content-Disposition",
                                                         "Content-Encoding",
                                                         "Content-Language",
                                                         "Content-Type",
                                                         "ETag",
                                                         "Pragma",
                                                         "Transfer-Encoding",
                                                         "Content-Length",
                                                         "Content-Range",
                                                         "Date",
                                                         "Last-Modified",
                                                         "Expires"};
// Each known header has one bit in Seen; the 25 names fit in 32 bits.
static_assert(khCount <= 32, "the seen-set is a 32-bit mask");

// Most fields are missing from most requests: clearing is cheaper than
// assigning an empty text.
void SetField(std::string& Field, std::string_view Value) {
  if (Value.empty())
    Field.clear();
  else
    Field.assign(Value);
}

int KnownHeader(std::string_view Name) {
  for (int K = 0; K < khCount; ++K)
    if (kKnownHeaderNames[K].size() == Name.size() && SameText(kKnownHeaderNames[K], Name)) return K;
  return -1;
}
}  // namespace

void TIdHTTPRequestInfo::ProcessHeaders() {
  // The first line of each name gives its value (as a lookup by name
  // would); a missing header gives an empty one.
  std::string_view V[khCount];
  std::uint32_t Seen = 0;
  for (const auto& L : FRawHeaders.Lines()) {
    const int K = KnownHeader(L.first);
    // A repeated header is skipped once its bit is set, so with two Host lines the first one wins,
    // as IndexOfName would find it.
    if (K < 0 || (Seen & (1u << K))) continue;
    Seen |= 1u << K;
    V[K] = L.second;
  }
  SetField(FAccept, V[khAccept]);
  SetField(FAcceptCharSet, V[khAcceptCharset]);
  SetField(FAcceptEncoding, V[khAcceptEncoding]);
  SetField(FAcceptLanguage, V[khAcceptLanguage]);
  SetField(FHost, V[khHost]);
  SetField(FFrom, V[khFrom]);
  SetField(FReferer, V[khReferer]);
  SetField(FUserAgent, V[khUserAgent]);
  FRanges.SetText(V[khRange]);
  SetField(FMethodOverride, V[khMethodOverride]);
  SetField(FCacheControl, V[khCacheControl]);
  SetField(FConnection, V[khConnection]);
  SetField(FContentVersion, V[khContentVersion]);
  SetField(FContentDisposition, V[khContentDisposition]);
  SetField(FContentEncoding, V[khContentEncoding]);
  SetField(FContentLanguage, V[khContentLanguage]);
  // FCharSet is cleared before SetContentType, so a record reused from an earlier request does not
  // start with that request's charset.
  FCharSet.clear();
  SetContentType(V[khContentType]);
  SetField(FETag, V[khETag]);
  SetField(FPragma, V[khPragma]);
  SetField(FTransferEncoding, V[khTransferEncoding]);

  FContentLength = -1;
  FHasContentLength = false;
  // The length is taken only when the header is present and parses as a non-negative number; "-5"
  // or "abc" leaves -1 and false.
  if (Seen & (1u << khContentLength)) {
    std::int64_t N;
    if (ParseInt64(V[khContentLength], N) && N >= 0) {
      FContentLength = N;
      FHasContentLength = true;
    }
  }

  // Content-Range: "<units> <start>-<end>/<length>" with "*" for unknown parts.
  FContentRangeStart = FContentRangeEnd = FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  // "bytes 0-499/1234" gives units "bytes", start 0, end 499 and length 1234. A range part without
  // '-' leaves both start and end at -1.
  if (!V[khContentRange].empty()) {
    std::string_view R = Trim(V[khContentRange]);
    std::size_t Sp = R.find(' ');
    if (Sp != std::string_view::npos) {
      FContentRangeUnits.assign(R.substr(0, Sp));
      R = Trim(R.substr(Sp + 1));
    }
    std::size_t Slash = R.find('/');
    std::string_view Range = R.substr(0, Slash);
    std::int64_t N;
    if (Slash != std::string_view::npos && ParseInt64(R.substr(Slash + 1), N)) FContentRangeInstanceLength = N;
    std::size_t Dash = Range.find('-');
    if (Dash != std::string_view::npos) {
      if (ParseInt64(Range.substr(0, Dash), N)) FContentRangeStart = N;
      if (ParseInt64(Range.substr(Dash + 1), N)) FContentRangeEnd = N;
    }
  }

  TDateTime D;
  const std::string_view DateText = V[khDate], LM = V[khLastModified], Ex = V[khExpires];
  // A missing or unparsable Date header gives the current local time, taken from the per-thread
  // cache of the current second.
  FDate = (!DateText.empty() && HttpStrToLocalDateTime(DateText, D)) ? D : NowLocalForRequest();
  // A missing or unparsable Last-Modified header gives 0.
  FLastModified = (!LM.empty() && HttpStrToLocalDateTime(LM, D)) ? D : 0;
  FExpires = 0;
  if (!Ex.empty()) {
    std::int64_t Secs;
    // A number counts seconds from now, so "3600" gives now plus 1/24 day. Otherwise the text is
    // parsed as a date, and anything else sets the time one second before now.
    if (ParseInt64(Ex, Secs))
      FExpires = NowLocal() + static_cast<double>(Secs) / 86400.0;
    else if (HttpStrToLocalDateTime(Ex, D))
      FExpires = D;
    else
      FExpires = NowLocal() - 1.0 / 86400.0;
  }
}

}  // namespace norva
