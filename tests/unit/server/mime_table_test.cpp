/*
 * Checks the table that maps file extensions to MIME types. Lookup by file name ignores case and
 * uses the text after the last dot of the last path component, so "/srv/a.b/file.pdf" gives the
 * PDF type. Names with no extension, a trailing dot or an unknown extension get the default type.
 * The built-in list is checked for size, order and unique entries. The server and
 * session-recording additions are appended after it, and the first registration of an extension is
 * kept.
 */
#include "server/mime_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace norva {
namespace {

TEST(MimeTable, TypesByFileName) {
  TNorvaMimeTable table;
  // AddServerTypes has to run before these lookups because it appends types that are not built in,
  // such as ".json" (see the second test). It cannot change svg or webm, because Add refuses an
  // extension that is already present.
  table.AddServerTypes();
  struct Case {
    const char* file;
    const char* type;
  };
  const Case cases[] = {
      {"ext-all.js", "text/javascript"},
      {"a.css", "text/css"},
      {"index.htm", "text/html"},
      {"INDEX.HTML", "text/html"},
      {"x.png", "image/x-png"},
      {"x.gif", "image/gif"},
      {"photo.JPG", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"x.svg", "image/svg+xml"},  // the later "text/plain" addition has no effect
      {"read.me.txt", "text/plain"},
      {"x.xml", "text/xml"},
      {"clip.mp4", "video/mpeg"},
      {"clip.webm", "video/webm"},  // likewise "video/webmedia"
      {"x.woff2", "text/plain"},
      {"x.json", "application/json"},
      {"x.csv", "text/csv"},
      {"app.manifest", "text/cache-manifest"},
      {"x.appcache", "text/cache-manifest"},
      {"x.m4v", "video/mp4"},
      {"x.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"/srv/a.b/file.pdf", "application/pdf"},
      {"C:\\dir.x\\noext", "application/octet-stream"},
      {"data.bin", "application/octet-stream"},
      {"x.urc", "application/octet-stream"},  // only with session recording
      {"trailingdot.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(table.GetFileMIMEType(c.file), c.type) << c.file;
}

TEST(MimeTable, BuiltInListOrderAndFirstRegistrationWins) {
  TNorvaMimeTable table;
  // 372 is the size of the built-in list before any addition, and Entry indexes that list in
  // registration order.
  ASSERT_EQ(table.Count(), 372u);
  EXPECT_EQ(table.Entry(0).first, ".nml");
  EXPECT_EQ(table.Entry(1).first, ".aac");
  EXPECT_EQ(table.Entry(371).first, ".mht");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < table.Count(); ++i) {
    const auto& [ext, type] = table.Entry(i);
    EXPECT_TRUE(seen.insert(ext).second) << "duplicate " << ext;
    EXPECT_NE(type.find('/'), std::string::npos) << ext;
    EXPECT_NE(type, TNorvaMimeTable::DefaultType) << ext << " would be refused by the file server";
  }

  // The comparison ignores case, so ".JS" counts as already registered: Add returns false and the
  // built-in javascript type stays.
  EXPECT_FALSE(table.Add(".JS", "application/x-other"));
  // TypeOfExtension accepts the extension with or without its leading dot, as "js" here and ".urc"
  // below show.
  EXPECT_EQ(table.TypeOfExtension("js"), "text/javascript");
  table.AddServerTypes();
  EXPECT_EQ(table.Entry(372).first, ".json") << "server additions follow the built-in list in order";
  table.AddSessionRecordingType();
  EXPECT_EQ(table.TypeOfExtension(".urc"), "text/record");
  EXPECT_EQ(table.Entry(table.Count() - 1).first, ".urc");
}

}  // namespace
}  // namespace norva
