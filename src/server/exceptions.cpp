/*
 * Turns any exception into the class name and message that log lines show.
 */
#include "server/exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace norva {

std::string ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const ENorvaGUIException*>(&e)) return own->ClassName();
  const char* raw = typeid(e).name();
  int status = 0;
  // The runtime allocates the demangled text with malloc, so it is freed with std::free; if
  // demangling fails, the raw type name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : raw;
  // Drop namespaces and template arguments: "std::runtime_error" -> "runtime_error".
  if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string ExceptionMessage(std::exception_ptr e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace norva
