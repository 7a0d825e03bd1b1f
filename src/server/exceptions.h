// The framework's exception classes. Every exception that the framework
// raises on purpose derives from ENorvaGUIException; a session refusal is an
// ENorvaSessionException; EAbort is the silent kind that is never logged.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace norva {

class ENorvaGUIException : public std::runtime_error {
public:
  explicit ENorvaGUIException(const std::string& message)
      : std::runtime_error(message), address_(reinterpret_cast<uintptr_t>(__builtin_return_address(0))) {}
  // Class name as written in log lines.
  virtual const char* ClassName() const { return "ENorvaGUIException"; }
  // Code address where the exception was raised (the caller of the constructor).
  uintptr_t Address() const { return address_; }

private:
  uintptr_t address_;
};

class ENorvaSessionException : public ENorvaGUIException {
public:
  using ENorvaGUIException::ENorvaGUIException;
  const char* ClassName() const override { return "ENorvaSessionException"; }
};

// Raised by the registry when a node has purged itself and takes no sessions.
class ENorvaNodePurgedException : public ENorvaGUIException {
public:
  using ENorvaGUIException::ENorvaGUIException;
  const char* ClassName() const override { return "ENorvaNodePurgedException"; }
};

// The silent exception: unwinds a request without an error report or log line.
class EAbort : public std::exception {
public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The class name of any exception as written in log lines: the framework's
// own name, else the demangled type name without namespaces.
std::string ExceptionClassName(const std::exception& e);

// The message of any exception ("" for none, "Unknown exception" for a value
// that is not an exception object).
std::string ExceptionMessage(std::exception_ptr e);

}  // namespace norva
