#pragma once

// Small text helpers shared by the HTTP layer's sources.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norva::httptext {

inline char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }
inline char Upper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

inline bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (Lower(A[I]) != Lower(B[I])) return false;
  return true;
}

inline bool StartsText(std::string_view Prefix, std::string_view S) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

inline std::string LowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = Lower(C);
  return R;
}

inline std::string UpperCase(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = Upper(C);
  return R;
}

inline bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

inline std::string_view Trim(std::string_view S) {
  std::size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return S.substr(B, E - B);
}

// Parses a whole decimal 64-bit number (optional leading '-'); false when the
// text is empty, has other characters or overflows.
// Trim as an owned string.
inline std::string TrimStr(std::string_view S) { return std::string(Trim(S)); }

// Splits at every Sep; an empty text gives no pieces, "a&" gives "a" and "".
inline std::vector<std::string> SplitText(std::string_view Text, char Sep) {
  std::vector<std::string> Out;
  if (Text.empty()) return Out;
  std::size_t Pos = 0;
  for (;;) {
    std::size_t At = Text.find(Sep, Pos);
    Out.emplace_back(Text.substr(Pos, At == std::string_view::npos ? std::string_view::npos : At - Pos));
    if (At == std::string_view::npos) break;
    Pos = At + 1;
  }
  return Out;
}

// Appends a code point as UTF-8.
inline void AppendUtf8(std::string& Out, std::uint32_t Cp) {
  if (Cp < 0x80) {
    Out += static_cast<char>(Cp);
  } else if (Cp < 0x800) {
    Out += static_cast<char>(0xC0 | (Cp >> 6));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else if (Cp < 0x10000) {
    Out += static_cast<char>(0xE0 | (Cp >> 12));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Cp >> 18));
    Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  }
}

// Replaces every occurrence of From (not empty) by To.
inline std::string ReplaceAllText(std::string S, std::string_view From, std::string_view To) {
  std::size_t Pos = 0;
  while ((Pos = S.find(From, Pos)) != std::string::npos) {
    S.replace(Pos, From.size(), To);
    Pos += To.size();
  }
  return S;
}

// Escapes the characters that would end an HTML text or attribute value.
inline std::string HtmlEscape(std::string_view S) {
  std::string Out;
  Out.reserve(S.size());
  for (char C : S) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      default:
        Out += C;
    }
  }
  return Out;
}

inline bool ParseInt64(std::string_view S, std::int64_t& Value) {
  S = Trim(S);
  bool Neg = false;
  if (!S.empty() && (S[0] == '-' || S[0] == '+')) {
    Neg = S[0] == '-';
    S.remove_prefix(1);
  }
  if (S.empty()) return false;
  std::uint64_t V = 0;
  for (char C : S) {
    if (C < '0' || C > '9') return false;
    if (V > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<unsigned>(C - '0')) / 10) return false;
    V = V * 10 + static_cast<unsigned>(C - '0');
  }
  Value = Neg ? -static_cast<std::int64_t>(V) : static_cast<std::int64_t>(V);
  return true;
}

// UTF-16 code units of a UTF-8 text (bytes that are not valid UTF-8 count
// one unit each).
inline std::size_t Utf16Length(std::string_view S) {
  std::size_t N = 0;
  for (std::size_t I = 0; I < S.size();) {
    unsigned char C = static_cast<unsigned char>(S[I]);
    std::size_t Len = C < 0x80 ? 1 : (C >> 5) == 6 ? 2 : (C >> 4) == 14 ? 3 : (C >> 3) == 30 ? 4 : 1;
    if (I + Len > S.size()) Len = 1;
    N += Len == 4 ? 2 : 1;
    I += Len;
  }
  return N;
}

// Whether a character set name means ISO-8859-1 style single bytes.
inline bool IsLatin1CharSet(std::string_view CharSet) {
  return SameText(CharSet, "iso-8859-1") || SameText(CharSet, "latin1") || SameText(CharSet, "iso8859-1") ||
         SameText(CharSet, "us-ascii") || SameText(CharSet, "ascii") || SameText(CharSet, "windows-1252") ||
         SameText(CharSet, "iso_8859-1") || SameText(CharSet, "l1");
}

// UTF-8 text to single bytes (characters above 255 become '?'; bytes that
// are not valid UTF-8 pass through unchanged).
std::string Utf8ToLatin1(std::string_view S);
// Single bytes to UTF-8.
std::string Latin1ToUtf8(std::string_view S);
// Whether S is valid UTF-8.
bool IsValidUtf8(std::string_view S);
// Text encoded for sending in CharSet: UTF-8 stays as it is; ISO-8859-1 and
// friends (and an empty charset, the default code page) become single bytes.
std::string EncodeText(std::string_view Text, std::string_view CharSet);
// Standard Base64 decoding (invalid characters are skipped).
std::string Base64Decode(std::string_view S);

}  // namespace norva::httptext
