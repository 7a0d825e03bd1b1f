/*
 * Provides the two encodings behind a wrapped event answer. The body is percent-encoded first,
 * then Base64-encoded, and both steps produce plain ASCII.
 */
#include "session/base64.h"

#include <cstdint>

namespace norva {

std::string Base64Encode(std::string_view in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // This reserves the exact output length. Every group of up to three bytes becomes four
  // characters, so 5 bytes need 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // The loop takes whole three-byte groups and packs them into 24 bits, which become four 6-bit
  // indices. For example, "Man" gives "TWFu".
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v =
        (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) | static_cast<uint8_t>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes may be left over. "Ma" packs to 0x4D6100, whose indices are 19, 22 and 4, so
  // it encodes as "TWE=". A single byte gets two "=".
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string PercentEncodePath(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string WrapBase64Answer(std::string_view body) {
  if (body.empty()) return std::string();
  return "___BASE64___" + Base64Encode(PercentEncodePath(body));
}

}  // namespace norva
