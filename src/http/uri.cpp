/*
 * Converts between URL text and strings. Decoding turns percent escapes into bytes and then maps
 * those bytes to UTF-8 by charset; encoding escapes every byte outside the unreserved set.
 */
#include "http/uri.h"

#include "http/http_text.h"

namespace norva {

namespace {
// -1 marks a non-hex character, which makes Decode keep the escape as literal text.
int HexVal(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view Text, bool PlusAsBlank) {
  std::string R;
  R.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    // An escape needs two characters after '%': "%41" becomes 'A', while "%4" at the end or "%4G"
    // stays as written.
    if (C == '%' && I + 2 < Text.size()) {
      int A = HexVal(Text[I + 1]), B = HexVal(Text[I + 2]);
      if (A >= 0 && B >= 0) {
        R.push_back(static_cast<char>(A * 16 + B));
        I += 2;
        continue;
      }
    }
    // Only a literal '+' becomes a blank; "%2B" has already been decoded to '+' above and keeps
    // it.
    R.push_back(PlusAsBlank && C == '+' ? ' ' : C);
  }
  return R;
}
}  // namespace

std::string TIdURI::PercentDecodeBytes(std::string_view Text) { return Decode(Text, false); }

std::string TIdURI::URLDecode(std::string_view Text, std::string_view CharSet, bool PlusAsBlank) {
  std::string Bytes = Decode(Text, PlusAsBlank);
  if (httptext::IsLatin1CharSet(CharSet)) return httptext::Latin1ToUtf8(Bytes);
  if (!httptext::IsValidUtf8(Bytes)) return httptext::Latin1ToUtf8(Bytes);
  return Bytes;
}

std::string TIdURI::ParamsEncode(std::string_view Text) {
  static const char* Hex = "0123456789ABCDEF";
  std::string R;
  for (unsigned char C : Text) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '_' ||
        C == '.' || C == '~') {
      R.push_back(static_cast<char>(C));
    } else {
      R.push_back('%');
      // High nibble first, then low: a blank (0x20) becomes "%20", and each byte of a multi-byte
      // UTF-8 character is escaped on its own.
      R.push_back(Hex[C >> 4]);
      R.push_back(Hex[C & 15]);
    }
  }
  return R;
}

}  // namespace norva
