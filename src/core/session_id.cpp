/*
 * Builds session identifiers: SecureRandomBytes fills a buffer from getrandom, or from
 * /dev/urandom when that fails. RandomSessionIdChars maps the bytes onto the alphabet by rejection
 * sampling, and FormatSessionId adds an optional node prefix and a hex timestamp.
 */
#include "core/session_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace norva {

namespace {

void SecureRandomBytes(unsigned char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = getrandom(buf + got, len - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    // EINTR is retried; any other error, or a zero return, reads the rest from /dev/urandom.
    if (n < 0 && errno == EINTR) continue;
    // getrandom unavailable: fall back to the kernel's random device.
    std::ifstream dev("/dev/urandom", std::ios::binary);
    if (!dev.read(reinterpret_cast<char*>(buf + got), static_cast<std::streamsize>(len - got)))
      throw std::runtime_error("Secure random source unavailable");
    return;
  }
}

}  // namespace

std::string RandomSessionIdChars() {
  std::string out;
  out.reserve(10);
  // Rejection sampling keeps the draw uniform: only bytes below 244 (= 4 * 61)
  // are used.
  unsigned char buf[32];
  while (out.size() < 10) {
    SecureRandomBytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= 4 * kSessionIdAlphabetSize) continue;
      out.push_back(kSessionIdAlphabet[b % kSessionIdAlphabetSize]);
      if (out.size() == 10) break;
    }
  }
  return out;
}

std::string FormatSessionId(const std::string& randomChars, double localDays, int nodeNumber) {
  char hex[32];
  // The timestamp is written as hundred-thousandths of a day in hex: 2.5 days gives 250000,
  // "3d090", and node 3 adds the prefix "3_".
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(std::llround(localDays * 100000.0)));
  std::string id;
  if (nodeNumber >= 0) id = std::to_string(nodeNumber) + "_";
  id += randomChars;
  id += hex;
  return id;
}

}  // namespace norva
