/*
 * Parses a Range header into its units and a list of start, end and suffix values, skipping
 * malformed pieces rather than failing.
 */
#include "http/entity_ranges.h"

#include "http/http_text.h"

namespace norva {

using namespace httptext;

void TIdEntityRanges::SetText(std::string_view Header) {
  FText.assign(Header);
  FUnits.clear();
  FRanges.clear();
  std::string_view H = Trim(Header);
  if (H.empty()) return;
  std::size_t Eq = H.find('=');
  std::string_view List = H;
  // Text before the first '=' is the units; without '=' the whole header is the range list and the
  // units become "bytes".
  if (Eq != std::string_view::npos) {
    FUnits.assign(Trim(H.substr(0, Eq)));
    List = H.substr(Eq + 1);
  } else {
    FUnits = "bytes";
  }
  std::size_t I = 0;
  while (I <= List.size()) {
    std::size_t Comma = List.find(',', I);
    if (Comma == std::string_view::npos) Comma = List.size();
    std::string_view Piece = Trim(List.substr(I, Comma - I));
    I = Comma + 1;
    std::size_t Dash = Piece.find('-');
    if (Piece.empty() || Dash == std::string_view::npos) continue;
    std::string_view A = Trim(Piece.substr(0, Dash)), B = Trim(Piece.substr(Dash + 1));
    TIdEntityRange R;
    std::int64_t V;
    if (A.empty()) {
      // Explicit sign characters are refused, so "-+5" or "--5" is skipped.
      if (!ParseInt64(B, V) || V < 0 || B[0] == '-' || B[0] == '+') continue;
      R.SuffixLength = V;
    } else {
      if (!ParseInt64(A, V) || V < 0 || A[0] == '-' || A[0] == '+') continue;
      R.StartPos = V;
      if (!B.empty()) {
        // An end below the start drops the piece. Example: "bytes=0-99, -500, 5-3, x-" keeps {0,
        // 99} and the suffix 500 only.
        if (!ParseInt64(B, V) || V < R.StartPos || B[0] == '-' || B[0] == '+') continue;
        R.EndPos = V;
      }
    }
    FRanges.push_back(R);
  }
}

}  // namespace norva
