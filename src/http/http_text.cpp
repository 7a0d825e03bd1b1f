/*
 * Converts text between UTF-8 and single bytes, checks UTF-8 and decodes Base64. One shared
 * decoder, Utf8Seq, reads one sequence at a time and rejects overlong forms, surrogates and code
 * points above 0x10FFFF. Utf8ToLatin1 and IsValidUtf8 walk the text with that decoder. EncodeText
 * changes the text only when the charset is empty or Latin-1-like and some byte is 0x80 or above.
 */
#include "http/http_text.h"

namespace norva::httptext {

namespace {
// Length of the valid UTF-8 sequence at S[I], 0 when invalid; Cp gets the
// code point.
std::size_t Utf8Seq(std::string_view S, std::size_t I, std::uint32_t& Cp) {
  unsigned char C = static_cast<unsigned char>(S[I]);
  std::size_t Len;
  if (C < 0x80) {
    Cp = C;
    return 1;
  }
  // A lead byte of the form 110xxxxx; for example C3 A9 gives Cp = 0x03, then (0x03 << 6) | 0x29 =
  // 0xE9.
  if ((C >> 5) == 6) {
    Len = 2;
    Cp = C & 0x1F;
  } else if ((C >> 4) == 14) {
    Len = 3;
    Cp = C & 0x0F;
  } else if ((C >> 3) == 30) {
    Len = 4;
    Cp = C & 0x07;
  } else
    return 0;
  // A sequence cut off by the end of the text counts as invalid.
  if (I + Len > S.size()) return 0;
  for (std::size_t K = 1; K < Len; ++K) {
    unsigned char D = static_cast<unsigned char>(S[I + K]);
    if ((D >> 6) != 2) return 0;
    Cp = (Cp << 6) | (D & 0x3F);
  }
  // Overlong forms are refused, so C0 80 (Cp 0 with Len 2) returns 0, as do surrogate code points.
  if ((Len == 2 && Cp < 0x80) || (Len == 3 && Cp < 0x800) || (Len == 4 && (Cp < 0x10000 || Cp > 0x10FFFF)) ||
      (Cp >= 0xD800 && Cp <= 0xDFFF))
    return 0;
  return Len;
}
}  // namespace

std::string Utf8ToLatin1(std::string_view S) {
  std::string R;
  R.reserve(S.size());
  for (std::size_t I = 0; I < S.size();) {
    std::uint32_t Cp;
    std::size_t Len = Utf8Seq(S, I, Cp);
    if (Len == 0) {
      // An invalid byte is copied unchanged, and the next byte is tried as a new lead.
      R.push_back(S[I]);
      ++I;
      continue;
    }
    // Code points above 0xFF have no single byte, so E2 82 AC (0x20AC) becomes '?'.
    R.push_back(Cp <= 0xFF ? static_cast<char>(Cp) : '?');
    I += Len;
  }
  return R;
}

std::string Latin1ToUtf8(std::string_view S) {
  std::string R;
  R.reserve(S.size());
  for (unsigned char C : S) {
    if (C < 0x80) {
      R.push_back(static_cast<char>(C));
    } else {
      // Bytes 0x80 to 0xFF need two UTF-8 bytes; 0xE9 gives 0xC3 then 0xA9.
      R.push_back(static_cast<char>(0xC0 | (C >> 6)));
      R.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
  }
  return R;
}

bool IsValidUtf8(std::string_view S) {
  for (std::size_t I = 0; I < S.size();) {
    std::uint32_t Cp;
    std::size_t Len = Utf8Seq(S, I, Cp);
    if (Len == 0) return false;
    I += Len;
  }
  return true;
}

std::string EncodeText(std::string_view Text, std::string_view CharSet) {
  if (CharSet.empty() || IsLatin1CharSet(CharSet)) {
    bool Ascii = true;
    for (char C : Text)
      if (static_cast<unsigned char>(C) >= 0x80) {
        Ascii = false;
        break;
      }
    // Pure ASCII text is the same in both encodings, so it is returned unchanged.
    if (!Ascii) return Utf8ToLatin1(Text);
  }
  return std::string(Text);
}

std::string Base64Decode(std::string_view S) {
  std::string R;
  R.reserve(S.size() * 3 / 4);
  std::uint32_t Acc = 0;
  int Bits = 0;
  for (char C : S) {
    int V;
    // '-' and '_' are also accepted, so the URL-safe alphabet decodes too.
    if (C >= 'A' && C <= 'Z')
      V = C - 'A';
    else if (C >= 'a' && C <= 'z')
      V = C - 'a' + 26;
    else if (C >= '0' && C <= '9')
      V = C - '0' + 52;
    else if (C == '+' || C == '-')
      V = 62;
    else if (C == '/' || C == '_')
      V = 63;
    else if (C == '=')
      break;
    else
      continue;
    Acc = (Acc << 6) | static_cast<std::uint32_t>(V);
    Bits += 6;
    // For example, "TQ" gives Acc = 19 << 6 | 16 = 1232 with 12 bits, and (1232 >> 4) & 0xFF = 77
    // ('M'). Bits left over at the end are dropped.
    if (Bits >= 8) {
      Bits -= 8;
      R.push_back(static_cast<char>((Acc >> Bits) & 0xFF));
    }
  }
  return R;
}

}  // namespace norva::httptext
