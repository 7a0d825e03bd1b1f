#include "session/form_host.h"

#include <map>
#include <mutex>

namespace norva {

namespace {

// Filled at start-up, read by every session: the lock keeps a late
// registration (a test, a plug-in) from racing with a lookup.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}

std::map<std::string, TNorvaFormFactory>& Registry() {
  static std::map<std::string, TNorvaFormFactory> r;
  return r;
}

}  // namespace

void RegisterFormClass(const std::string& className, TNorvaFormFactory factory) {
  std::lock_guard<std::mutex> g(RegistryLock());
  Registry()[className] = std::move(factory);
}

const TNorvaFormFactory* FindFormClass(const std::string& className) {
  std::lock_guard<std::mutex> g(RegistryLock());
  auto it = Registry().find(className);
  // Entries are never erased, so the pointer stays valid after the lock.
  return it == Registry().end() ? nullptr : &it->second;
}

}  // namespace norva
