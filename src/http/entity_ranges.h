#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

// One range of a "Range" header: "a-b" (StartPos a, EndPos b), "a-" (EndPos
// -1) or the suffix form "-n" (StartPos -1, SuffixLength n).
struct TIdEntityRange {
  std::int64_t StartPos = -1;
  std::int64_t EndPos = -1;
  std::int64_t SuffixLength = -1;
  bool operator==(const TIdEntityRange&) const = default;
};

// Parsed "Range" header: units and the list of ranges. Pieces that are not
// numbers are skipped.
class TIdEntityRanges {
public:
  TIdEntityRanges() = default;
  explicit TIdEntityRanges(std::string_view Header) { SetText(Header); }

  void SetText(std::string_view Header);
  const std::string& Text() const { return FText; }
  const std::string& Units() const { return FUnits; }
  const std::vector<TIdEntityRange>& Ranges() const { return FRanges; }
  int Count() const { return static_cast<int>(FRanges.size()); }
  bool Empty() const { return FRanges.empty(); }

private:
  std::string FText, FUnits;
  std::vector<TIdEntityRange> FRanges;
};

}  // namespace norva
