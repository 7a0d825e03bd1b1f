#pragma once
// Session identifiers: ten characters of a 61-character alphabet, then the
// creation time in lower-case hexadecimal, with "<node>_" in front on nodes.
#include <string>

namespace norva {

// The alphabet; only its first 61 characters are ever drawn.
inline constexpr char kSessionIdAlphabet[] = "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";
inline constexpr int kSessionIdAlphabetSize = 61;

// Ten characters drawn uniformly from the alphabet. They come from the
// operating system's cryptographically secure source: a clock-seeded
// generator would let one user predict the identifiers of sessions created
// around the same time and take them over.
std::string RandomSessionIdChars();

// Builds an identifier from the random part, a local date-time in days since
// 1899-12-30 and the node number (-1 = no node prefix).
std::string FormatSessionId(const std::string& randomChars, double localDays, int nodeNumber);

}  // namespace norva
