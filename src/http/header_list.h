#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva {

// Ordered list of header lines "Name: Value". Name lookups ignore letter case
// and find the first match; setting a value replaces the first line of that
// name in place (or appends one); Add always appends. Lines are never folded.
class TIdHeaderList {
public:
  using TLine = std::pair<std::string, std::string>;

  int Count() const { return static_cast<int>(FCount); }
  bool Empty() const { return FCount == 0; }
  void Clear() {
    FLines.clear();
    FCount = 0;
  }
  // Empties the list for reuse: the lines' texts keep their room for the
  // next request's lines, unless a line or the list grew unusually large.
  void Reset();
  // Room for Count lines without further allocation.
  void Reserve(int Count) { FLines.reserve(static_cast<std::size_t>(Count)); }

  const std::string& Name(int Index) const { return Line(Index).first; }
  const std::string& ValueFromIndex(int Index) const { return Line(Index).second; }
  std::span<const TLine> Lines() const { return {FLines.data(), FCount}; }

  // Index of the first line named Name (letter case ignored), -1 when none.
  int IndexOfName(std::string_view Name) const;
  bool Has(std::string_view Name) const { return IndexOfName(Name) >= 0; }
  // Value of the first line named Name; empty when there is none.
  std::string Values(std::string_view Name) const;
  // Replaces the value of the first line named Name, or appends a line.
  // An empty value removes the first line of that name.
  void SetValues(std::string_view Name, std::string_view Value);
  // Appends a line.
  void AddValue(std::string_view Name, std::string_view Value);
  void Delete(int Index);
  // All values of lines named Name, in order.
  std::vector<std::string> AllValues(std::string_view Name) const;

  // Adds one raw line "Name: Value" (or "Name:Value"); returns false when the
  // line has no ':' (nothing is added).
  bool AddRawLine(std::string_view Line);
  // Appends a continuation to the value of the last line (folded input).
  void AppendToLast(std::string_view Text);

  // The lines as "Name: Value" each followed by CR LF.
  std::string Text() const;

private:
  const TLine& Line(int Index) const;
  // A line at the end, reusing the room of a line kept by Reset.
  void Append(std::string_view Name, std::string_view Value);

  // The first FCount lines are the list; the ones after them are kept empty
  // for their room.
  std::vector<TLine> FLines;
  std::size_t FCount = 0;
};

}  // namespace norva
