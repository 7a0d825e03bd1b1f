/*
 * Makes and checks the control panel's password hashes with OpenSSL's PBKDF2.
 * MakeMonitorPasswordHash draws a random salt, derives 32 bytes, and joins scheme, count, salt and
 * hash with '$'. Parse splits such a text back and rejects it unless all four parts are sound.
 * VerifyMonitorPassword derives again with the stored salt and count and compares the bytes.
 */
#include "monitor/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "http/http_text.h"

namespace norva {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string Encode(const unsigned char* data, size_t size) {
  // Sized at four characters per three input bytes, padded. Example: the 16-byte salt takes 24
  // characters and the 32-byte hash takes 44.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Derive(const std::string& password, const std::string& salt, int iterations, unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(kHashBytes), out) == 1;
}

struct TParsedHash {
  int iterations = 0;
  std::string salt, hash;
};

bool Parse(const std::string& stored, TParsedHash& parsed) {
  const std::vector<std::string> parts = httptext::SplitText(httptext::TrimStr(stored), '$');
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int64_t n = 0;
  // The count is bounded before it is narrowed to int, so a huge or negative value in the setting
  // is rejected rather than wrapped.
  if (!httptext::ParseInt64(parts[1], n) || n < 1 || n > kMonitorHashMaxIterations) return false;
  parsed.iterations = static_cast<int>(n);
  parsed.salt = httptext::Base64Decode(parts[2]);
  parsed.hash = httptext::Base64Decode(parts[3]);
  // An empty salt, or a hash of any length but kHashBytes, marks the text as malformed.
  return !parsed.salt.empty() && parsed.hash.size() == kHashBytes;
}

}  // namespace

std::string MakeMonitorPasswordHash(const std::string& password, int iterations) {
  // Refuses the same counts that Parse rejects, so every hash made here parses back.
  if (iterations < 1 || iterations > kMonitorHashMaxIterations) throw std::invalid_argument("iteration count");
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random bytes for the salt");
  unsigned char hash[kHashBytes];
  if (!Derive(password, std::string(reinterpret_cast<char*>(salt), sizeof salt), iterations, hash))
    throw std::runtime_error("PBKDF2 failed");
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Encode(salt, sizeof salt) + "$" +
         Encode(hash, sizeof hash);
}

bool IsMonitorPasswordHash(const std::string& stored) {
  TParsedHash parsed;
  return Parse(stored, parsed);
}

bool VerifyMonitorPassword(const std::string& password, const std::string& stored) {
  TParsedHash parsed;
  if (!Parse(stored, parsed)) return false;
  unsigned char hash[kHashBytes];
  if (!Derive(password, parsed.salt, parsed.iterations, hash)) return false;
  // Parse has ensured that parsed.hash holds exactly kHashBytes, so the comparison stays within
  // it.
  return CRYPTO_memcmp(hash, parsed.hash.data(), kHashBytes) == 0;
}

}  // namespace norva
