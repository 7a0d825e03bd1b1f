// Back-off for wrong control-panel passwords, per client address. After the
// n-th failure in a row an address must wait 2^(n-1) seconds (at most
// kMaxBackOff) before its next attempt is even checked; an attempt inside
// that wait is refused at once. Nothing sleeps: a worker thread is never held
// by a guesser, and the hash (which is slow on purpose) is not computed for
// refused attempts.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace norva {

class TNorvaLoginThrottle {
public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kMaxBackOff{60};
  // An address whose last failure is this old starts afresh.
  static constexpr std::chrono::minutes kForgetAfter{15};
  // Addresses kept at most; the oldest quiet entries go first.
  static constexpr size_t kMaxAddresses = 10000;

  // How long the address must still wait (zero: it may try now).
  std::chrono::milliseconds Wait(const std::string& address, TClock::time_point now = TClock::now());
  // Records a wrong password; returns the wait it earned.
  std::chrono::milliseconds Failed(const std::string& address, TClock::time_point now = TClock::now());
  void Succeeded(const std::string& address);

private:
  struct TEntry {
    int failures = 0;
    TClock::time_point last{};
    TClock::time_point until{};
  };
  void Prune(TClock::time_point now);

  std::mutex FLock;
  std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace norva
