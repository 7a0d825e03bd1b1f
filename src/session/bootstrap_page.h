// The bootstrap page: the one HTML document a browser gets when it opens the
// application. It loads Ext JS, the theme and the runtime files, sets the
// runtime's configuration globals and runs the session's initial script
// inside Ext.application.
#pragma once

#include <string>
#include <vector>

namespace norva {

class TExtThread;
class TIdHTTPResponseInfo;
class TNorvaGUISession;
class TNorvaGUIMainModule;

// Flags of a registered library or loader entry: which sessions load it and
// which URL prefix is put in front of it (the first prefix flag that is set).
enum TNorvaPageEntryFlag : unsigned {
  pfExt = 0x01,          // the Ext JS root
  pfFiles = 0x02,        // the files folder
  pfFramework = 0x04,    // the runtime root
  pfPackages = 0x08,     // the add-on packages root
  pfMobileFiles = 0x10,  // the mobile runtime root
  pfDesktop = 0x20,      // desktop sessions only
  pfMobile = 0x40,       // mobile sessions only
  pfAlways = 0x80,       // every session
};

struct TNorvaPageEntry {
  // "@" in front: style sheet; "*" in front: literal address; "{!rtl!}" and
  // "{!theme!}" are filled in when the page is built.
  std::string Name;
  unsigned Flags = 0;
};

// Adds one line to the session's library list: an item beginning with "<" as
// it is, else a style sheet link or a script element. An empty item clears it.
void SetLibrary(TExtThread& session, const std::string& item, bool styleSheet, bool defer = false, bool async = false);
// Appends a configuration statement unless the list already contains it (so
// that repeated page requests of a session add each statement once). An empty
// statement clears the list.
void SetCustomJS(TExtThread& session, const std::string& statement);

// "#RRGGBB" for a colour value (red in the low byte); "none" for -1 and
// "rgba(0,0,0,0)" for the transparent value.
std::string PageColor(int color);

class TNorvaBootstrapPage {
public:
  // Session start: theme (with its style sheets), RTL, custom meta and style
  // text and the favicon link. mainModule may be nullptr; rememberedTheme is
  // the theme cookie's value when the main module recalls the last theme.
  void Start(TNorvaGUISession& session, const TNorvaGUIMainModule* mainModule,
             const std::string& rememberedTheme = std::string());
  bool Started() const { return FStarted; }
  // Forgets the session start (a reload starts the page afresh).
  void Reset() { *this = TNorvaBootstrapPage(); }

  void RegisterLibrary(const std::string& name, unsigned flags) { FLibraries.push_back({name, flags}); }
  void RegisterLoaderEntry(const std::string& name, unsigned flags) { FLoaderEntries.push_back({name, flags}); }
  // A library that a control needs (the chart package), registered once.
  // True when the page carries it; false when the page was built without
  // it: the caller then loads it into the running page (LibraryAddress).
  bool RequireLibrary(const std::string& name, unsigned flags);
  // The address under which the page loads a library entry.
  std::string LibraryAddress(TNorvaGUISession& session, const std::string& name, unsigned flags) const;
  // The session's own custom files (after the server module's).
  void AddCustomFile(const std::string& line) { FCustomFiles.push_back(line); }

  // The configuration statements of a page request.
  void AddConfiguration(TNorvaGUISession& session, const TNorvaGUIMainModule* mainModule) const;
  // The response headers of a page request.
  static void SetPageHeaders(TNorvaGUISession& session, TIdHTTPResponseInfo& response);
  // The whole document around the initial script.
  std::string Build(TNorvaGUISession& session, const TNorvaGUIMainModule* mainModule, const std::string& initialScript);

  const std::string& Theme() const { return FTheme; }
  const std::string& ThemeVariant() const { return FThemeVariant; }
  bool PackageTheme() const { return FPackageTheme; }
  bool RTL() const { return FRTL; }
  // While the session shows its login form (the login background applies).
  bool LoginMode = false;

private:
  void ChooseTheme(TNorvaGUISession& session, const std::string& requested);
  void BuildLists(TNorvaGUISession& session);
  std::string EntryAddress(TNorvaGUISession& session, const TNorvaPageEntry& entry, bool& styleSheet) const;
  std::string LoginBackgroundScript(TNorvaGUISession& session, const TNorvaGUIMainModule* mainModule) const;

  bool FStarted = false;
  bool FBuilt = false;
  std::string FTheme = "classic";
  std::string FThemeVariant;
  bool FPackageTheme = false;
  bool FRTL = false;
  std::string FFaviconLink;
  std::vector<TNorvaPageEntry> FLibraries;
  std::vector<TNorvaPageEntry> FLoaderEntries;
  std::vector<std::string> FCustomFiles;
};

}  // namespace norva
