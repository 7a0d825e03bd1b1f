// The control panel's password setting: a salted PBKDF2-HMAC-SHA256 hash in
// the text form "pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>".
// The setting never holds the password itself; the program prints a hash for
// a password read from standard input ("--monitor-password-hash").
#pragma once

#include <string>

namespace norva {

// Iterations of new hashes (the OWASP figure for PBKDF2-HMAC-SHA256, 2023).
// Stored hashes carry their own count, so a change here keeps old ones valid.
inline constexpr int kMonitorHashIterations = 600000;
// Counts a stored hash may ask for: above this a mistyped setting would tie up
// a worker thread for minutes on every login.
inline constexpr int kMonitorHashMaxIterations = 10000000;

// A new hash of password with a random 16-byte salt.
std::string MakeMonitorPasswordHash(const std::string& password, int iterations = kMonitorHashIterations);
// Whether stored is a well-formed hash (scheme, count in range, salt, 32-byte hash).
bool IsMonitorPasswordHash(const std::string& stored);
// Whether password matches stored; false for a malformed stored text. The
// hashes are compared in constant time.
bool VerifyMonitorPassword(const std::string& password, const std::string& stored);

}  // namespace norva
