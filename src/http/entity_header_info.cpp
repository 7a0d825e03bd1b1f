/*
 * Derives the default character set of a media type, returns an entity record's fields to their
 * new-record values while keeping text buffers, and splits a Content-Type value into the media
 * type and its charset.
 */
#include "http/entity_header_info.h"

#include "http/http_text.h"

namespace norva {

using namespace httptext;

std::string TIdEntityHeaderInfo::DefaultCharSet(std::string_view MediaType) {
  MediaType = Trim(MediaType);
  std::size_t Slash = MediaType.find('/');
  // Only a type whose part before '/' is "text", case-insensitively, gets a default;
  // "application/json" returns empty.
  if (Slash == std::string_view::npos || !SameText(MediaType.substr(0, Slash), "text")) return {};
  std::string_view Sub = MediaType.substr(Slash + 1);
  // Example: "text/svg+xml" ends in "+xml" and gives "us-ascii"; "text/html" gives "ISO-8859-1".
  if (SameText(Sub, "xml") || SameText(Sub, "xml-external-parsed-entity") ||
      (Sub.size() >= 4 && SameText(Sub.substr(Sub.size() - 4), "+xml")))
    return "us-ascii";
  return "ISO-8859-1";
}

void TIdEntityHeaderInfo::ResetEntityFields() {
  for (std::string* S :
       {&FCacheControl, &FConnection, &FContentVersion, &FContentDisposition, &FContentEncoding, &FContentLanguage,
        &FContentType, &FCharSet, &FContentRangeUnits, &FETag, &FPragma, &FTransferEncoding})
    ClearText(*S);
  // -1 with the flag false is the same "no length" state that SetContentLength produces for a
  // negative value.
  FContentLength = -1;
  FHasContentLength = false;
  FContentRangeStart = FContentRangeEnd = FContentRangeInstanceLength = -1;
  FDate = FLastModified = FExpires = 0;
  FCustomHeaders.Reset();
}

void TIdEntityHeaderInfo::SetContentType(std::string_view Value) {
  Value = Trim(Value);
  if (Value.empty()) {
    FContentType.clear();
    FCharSet.clear();
    return;
  }
  // Walk the ";"-separated parameters, take "charset" out, keep the rest.
  std::string Kept;
  std::string CharSet;
  bool HaveCharSet = false;
  std::size_t I = 0;
  bool First = true;
  while (I <= Value.size()) {
    std::size_t Semi = Value.find(';', I);
    if (Semi == std::string_view::npos) Semi = Value.size();
    std::string_view Piece = Trim(Value.substr(I, Semi - I));
    I = Semi + 1;
    // The first piece is the media type itself and is kept even when empty; later empty pieces are
    // dropped.
    if (First) {
      Kept.assign(Piece);
      First = false;
      continue;
    }
    if (Piece.empty()) continue;
    std::size_t Eq = Piece.find('=');
    if (Eq != std::string_view::npos && SameText(Trim(Piece.substr(0, Eq)), "charset")) {
      std::string_view V = Trim(Piece.substr(Eq + 1));
      // One pair of surrounding quotes is removed; with several charset parameters the last one
      // wins.
      if (V.size() >= 2 && V.front() == '"' && V.back() == '"') V = V.substr(1, V.size() - 2);
      CharSet.assign(V);
      HaveCharSet = true;
      continue;
    }
    Kept += "; ";
    Kept.append(Piece);
  }
  FContentType = std::move(Kept);
  // Example: 'text/html ; charset="utf-8"; level=1' gives ContentType "text/html; level=1" and
  // CharSet "utf-8".
  if (HaveCharSet) {
    FCharSet = std::move(CharSet);
  } else {
    std::string Default = DefaultCharSet(FContentType);
    if (!Default.empty()) FCharSet = std::move(Default);
  }
}

}  // namespace norva
