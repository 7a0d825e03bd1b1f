#pragma once
// The decoded parameters of the event request being processed, read by
// handlers by name with typed accessors.
#include <cstdint>
#include <string>
#include <vector>

namespace norva {

class TExtObject;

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
  TNorvaStrings(const TNorvaStrings& other) : FLines(other.FLines) {}
  TNorvaStrings& operator=(const TNorvaStrings& other) {
    FLines = other.FLines;
    return *this;
  }

  // Value of the first line named name ("" when absent).
  std::string Values(const std::string& name) const;
  int IndexOfName(const std::string& name) const;
  TNorvaParam& GetParam(const std::string& name) const;
  std::vector<std::string>& Lines() { return FLines; }
  const std::vector<std::string>& Lines() const { return FLines; }

private:
  std::vector<std::string> FLines;
  mutable TNorvaParam FParam;
};

}  // namespace norva
