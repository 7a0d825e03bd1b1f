#pragma once
// Base64 encoding of event answers that the browser asked to receive wrapped.
#include <string>
#include <string_view>

namespace norva {

// Standard Base64 (with "=" padding, no line breaks).
std::string Base64Encode(std::string_view bytes);

// Percent-encodes text for a URI path: every byte except letters, digits and
// "-._~!$&'()*+,;=:@/" becomes %XX (upper-case hexadecimal).
std::string PercentEncodePath(std::string_view text);

// The wrapped answer: "___BASE64___" + Base64(PercentEncodePath(body)); an
// empty body stays empty.
std::string WrapBase64Answer(std::string_view body);

}  // namespace norva
