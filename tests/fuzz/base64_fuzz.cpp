// Base64: the decoder reads request text ("--EXECURL--" values, credentials);
// the encoder wraps event answers, which the browser runtime unwraps again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/http_text.h"
#include "http/uri.h"
#include "session/base64.h"

using namespace norva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string decoded = httptext::Base64Decode(bytes);
  FUZZ_CHECK(decoded.size() <= bytes.size() * 3 / 4);
  (void)httptext::Base64Decode(TIdURI::PercentDecodeBytes(bytes));

  const std::string encoded = Base64Encode(bytes);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(httptext::Base64Decode(encoded) == bytes);

  // What the runtime does with a wrapped answer: drop the prefix, decode the
  // Base64, then the percent-escapes.
  const std::string wrapped = WrapBase64Answer(bytes);
  if (bytes.empty()) {
    FUZZ_CHECK(wrapped.empty());
  } else {
    constexpr std::string_view kPrefix = "___BASE64___";
    FUZZ_CHECK(wrapped.compare(0, kPrefix.size(), kPrefix) == 0);
    const std::string path = httptext::Base64Decode(std::string_view(wrapped).substr(kPrefix.size()));
    for (char c : path)
      FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("%-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos);
    FUZZ_CHECK(TIdURI::PercentDecodeBytes(path) == bytes);
  }
  return 0;
}
