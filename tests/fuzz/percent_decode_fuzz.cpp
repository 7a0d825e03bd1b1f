// Percent decoding and form parameters: the URI decoder in every character
// set the server knows, and the parameter index of a request over the same
// bytes (form body and query).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/http_request_info.h"
#include "http/http_text.h"
#include "http/uri.h"

using namespace norva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: character set, piece limit and where the text goes.
  static const char* const kCharSets[] = {"", "utf-8", "iso-8859-1", "us-ascii", "windows-1252", "koi8-r"};
  const uint8_t control = data[0];
  const std::string_view charSet = kCharSets[control % 6];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string bytes = TIdURI::PercentDecodeBytes(text);
  FUZZ_CHECK(bytes.size() <= text.size());
  FUZZ_CHECK(TIdURI::PercentDecodeBytes(TIdURI::ParamsEncode(text)) == text);
  for (bool plus : {false, true}) {
    const std::string decoded = TIdURI::URLDecode(text, charSet, plus);
    FUZZ_CHECK(httptext::IsValidUtf8(decoded));
  }

  // The same bytes as a form body, as a query, or split between both.
  TIdHTTPRequestInfo request;
  request.SetCharSet(std::string(charSet));
  const size_t split = (control & 0x40) ? text.size() / 2 : ((control & 0x20) ? 0 : text.size());
  request.SetQueryParams(text.substr(split));
  const size_t maxPieces = (control & 0x80) ? 4 : 0;
  if (!request.SetParamText(text.substr(0, split), maxPieces)) {
    FUZZ_CHECK(maxPieces != 0);
    FUZZ_CHECK(request.ParamCount() == 0);
    return 0;
  }
  const std::string& all = request.UnparsedParams();
  FUZZ_CHECK(request.FormParams() == std::string_view(text).substr(0, split));
  for (size_t i = 0; i < request.ParamCount(); ++i) {
    const std::string_view raw = request.RawParam(i);
    FUZZ_CHECK(!raw.empty() && raw.find('&') == std::string_view::npos);
    FUZZ_CHECK(httptext::IsValidUtf8(request.Param(i)));
    FUZZ_CHECK(httptext::IsValidUtf8(request.DecodeAppParam(raw)));
    // The indexed lookup and the lookup over plain text agree.
    const std::string_view name = raw.substr(0, raw.find('='));
    for (bool ignoreCase : {false, true}) {
      const std::string_view indexed = request.RawParamValue(name, ignoreCase);
      const std::string_view scanned = TIdHTTPRequestInfo::FindRawParam(all, name, ignoreCase);
      FUZZ_CHECK(indexed == scanned);
    }
    (void)request.ParamValue(request.Param(i).substr(0, request.Param(i).find('=')));
  }
  return 0;
}
