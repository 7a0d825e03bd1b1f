#pragma once
// The decoded parameters of the event request being processed, read by
// handlers by name with typed accessors.
#include <cstdint>
#include <string>
#include <vector>

namespace norva {

class TExtObject;
class TNorvaGUISession;

// One parameter. Filled by TNorvaStrings::GetParam; the same object is
// refilled by the next GetParam call, so read it before asking for another.
class TNorvaParam {
public:
  // The text after "=" exactly as in the list.
  const std::string& AsRawValue() const { return FRaw; }
  // Decoded by type tag: chr(3) + tag + chr(3) + rest ("b" Boolean, "d" date).
  enum class TKind { Text, Boolean, Date };
  TKind VariantKind() const;
  std::string AsString() const;
  std::string Value() const { return AsString(); }
  bool AsBoolean() const;
  // Date-time as days since 1899-12-30 (0 when not a 14-digit stamp).
  double AsDateTime() const;
  int32_t AsInteger(int32_t def = 0) const;
  uint32_t AsCardinal(uint32_t def = 0) const;
  int64_t AsInt64(int64_t def = 0) const;
  double AsDouble(double def = 0) const;
  // The client object of the current session named by the text, or nullptr.
  TExtObject* AsObject() const;

  void Assign(std::string raw) { FRaw = std::move(raw); }

private:
  // Tag and payload of a typed value (tag 0 for plain text).
  char Tag() const;
  std::string Payload() const;
  std::string FRaw;
};

// A string list of name=value lines.
class TNorvaStrings {
public:
  TNorvaStrings() = default;
  explicit TNorvaStrings(std::vector<std::string> lines) : FLines(std::move(lines)) {}
  // The parameters of the request that session is processing, read from the
  // request as handlers ask for them: a handler that reads two values decodes
  // two values, not the whole request. The lines are made on the first call
  // that needs them all (Lines, IndexOfName, a copy). Valid only while the
  // request is being processed, so only for handlers that run within it.
  static TNorvaStrings OfCurrentRequest(const TNorvaGUISession& session);
  // A copy always holds its own lines.
  TNorvaStrings(const TNorvaStrings& other) : FLines(other.Lines()) {}
  TNorvaStrings& operator=(const TNorvaStrings& other) {
    if (this != &other) {
      FLines = other.Lines();
      FRequestOf = nullptr;
    }
    return *this;
  }

  // Value of the first line named name ("" when absent).
  std::string Values(const std::string& name) const;
  int IndexOfName(const std::string& name) const;
  TNorvaParam& GetParam(const std::string& name) const;
  std::vector<std::string>& Lines() {
    Materialize();
    return FLines;
  }
  const std::vector<std::string>& Lines() const {
    Materialize();
    return FLines;
  }

private:
  explicit TNorvaStrings(const TNorvaGUISession* requestOf) : FRequestOf(requestOf) {}
  void Materialize() const;
  mutable std::vector<std::string> FLines;
  // Set while the lines are still to be read from this session's request.
  mutable const TNorvaGUISession* FRequestOf = nullptr;
  mutable TNorvaParam FParam;
};

}  // namespace norva
