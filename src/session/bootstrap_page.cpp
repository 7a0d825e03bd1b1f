/*
 * Builds a session's HTML bootstrap page. Start resolves the language, theme, custom meta and CSS,
 * and favicon from the main and server modules. RegisterLibrary and RequireLibrary collect library
 * entries tagged with prefix flags. Build then calls BuildLists and EntryAddress to turn those
 * entries into link and script tags, Ext.Loader calls and the Ext.application launch script.
 * AddConfiguration feeds settings to the page through the session's custom JS. Build calls Start
 * only if it has not run yet. After Build, RequireLibrary adds nothing.
 */
#include "session/bootstrap_page.h"

#include <sys/stat.h>

#include <cstdio>

#include "http/http_response_info.h"
#include "http/http_text.h"
#include "platform/date_time.h"
#include "server/folders.h"
#include "server/js_text.h"
#include "server/server_module.h"
#include "session/gui_session.h"
#include "session/main_module.h"

namespace norva {

using httptext::StartsText;

namespace {

constexpr const char* kCRLF = "\r\n";
constexpr const char* kDefaultTheme = "classic";
// Ext.Ajax's own timeout; only another value is sent to the page.
constexpr int kDefaultAjaxTimeout = 30000;
// kNoColor and kTransparentColor are the two values PageColor maps to "none" and to a transparent
// rgba. kWhite is the login color that gets no script.
constexpr int kNoColor = -1;
constexpr int kTransparentColor = 0x1FFFFFFF;
constexpr int kWhite = 16777215;

// Only regular files count, so a directory at the theme or sheet path is treated as missing.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A case-sensitive prefix test: rfind searching from position 0 can only match at the start.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The text of a string list as one block of lines.
std::string ListText(const std::vector<std::string>& lines) {
  // Every line, the last one included, gets a trailing CRLF, which is why callers trim the result.
  std::string text;
  for (const std::string& l : lines) text += l + kCRLF;
  return text;
}

// Viewport scales are written with one decimal, so 1 becomes "1.0".
std::string Scale(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// True when the last path segment of an address has an extension.
bool HasExtension(const std::string& address) {
  // Only a dot after the last slash counts. "a/b.c/d" has no extension, "a/b/c.js" has one.
  const size_t slash = address.find_last_of('/');
  const size_t dot = address.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Base is the session's method URI. Each of the other prefixes is Base followed by a versioned
// folder, the Ext folder, or "files/".
struct TPrefixes {
  std::string Base, Ext, ExtRoot, Framework, Packages, Mobile, Files;

  // The prefix of a library or loader entry: the first prefix flag that is set.
  std::string For(unsigned flags) const {
    // The order sets precedence when several flags are set. pfExt returns ExtRoot rather than its
    // "build/" subfolder.
    if (flags & pfExt) return ExtRoot;
    if (flags & pfFramework) return Framework;
    if (flags & pfPackages) return Packages;
    if (flags & pfMobileFiles) return Mobile;
    if (flags & pfFiles) return Files;
    return "";
  }
};

TPrefixes Prefixes(TNorvaGUISession& session) {
  TNorvaGUIServerModule& m = session.Module();
  TPrefixes p;
  p.Base = session.MethodURI("");
  std::string ext = m.ExtURLPrefix();
  // The leading slash is dropped because the Ext prefix is appended to Base.
  if (!ext.empty() && ext[0] == '/') ext.erase(0, 1);
  p.ExtRoot = p.Base + ext;
  p.Ext = p.ExtRoot + "build/";
  p.Framework = p.Base + "norva-" + m.NorvaGUIVersion() + "/";
  p.Packages = p.Base + "norvapackages-" + m.ExtJSVersion() + "-" + m.PackagesVersion() + "/";
  p.Mobile = p.Base + "norvam-" + m.NorvaGUIVersion() + "/";
  p.Files = p.Base + "files/";
  return p;
}

// Sessions of this server are desktop sessions (no mobile session class exists).
bool Applies(unsigned flags) { return (flags & (pfAlways | pfDesktop)) != 0; }

}  // namespace

// An empty item clears the list. An item starting with "<" is copied as a raw tag. Anything else
// becomes a stylesheet link or a script tag, each ending with CRLF.
void SetLibrary(TExtThread& session, const std::string& item, bool styleSheet, bool defer, bool async) {
  if (item.empty()) {
    session.FLibraries.clear();
  } else if (item[0] == '<') {
    session.FLibraries += item + kCRLF;
  } else if (styleSheet) {
    session.FLibraries += "<link rel=stylesheet href=\"" + item + "\" />" + kCRLF;
  } else {
    session.FLibraries +=
        "<script src=\"" + item + "\"" + (async ? " async" : "") + (defer ? " defer" : "") + "></script>" + kCRLF;
  }
}

void SetCustomJS(TExtThread& session, const std::string& statement) {
  // An empty statement clears the script. A statement already found anywhere in the current text,
  // even as part of a longer one, is not added again, so repeated calls do not duplicate settings.
  if (statement.empty())
    session.FCustomJS.clear();
  else if (session.FCustomJS.find(statement) == std::string::npos)
    session.FCustomJS += statement;
}

// The low byte is red, so 0x0000FF gives "#FF0000" and kWhite gives "#FFFFFF". The buffer holds
// exactly "#RRGGBB" plus the terminator.
std::string PageColor(int color) {
  if (color == kNoColor) return "none";
  if (color == kTransparentColor) return "rgba(0,0,0,0)";
  const unsigned c = static_cast<unsigned>(color);
  char b[8];
  std::snprintf(b, sizeof b, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return b;
}

void TNorvaBootstrapPage::Start(TNorvaGUISession& session, const TNorvaGUIMainModule* mainModule,
                                const std::string& rememberedTheme) {
  TNorvaGUIServerModule& m = session.Module();
  FStarted = true;
  FRTL = mainModule && mainModule->RTL();
  // An "[Auto]" locale in the main module falls back to the server module's locale. Only a
  // concrete, non-empty result replaces the session language.
  std::string locale = mainModule ? httptext::TrimStr(mainModule->ExtLocale()) : std::string("[Auto]");
  if (locale == "[Auto]") locale = httptext::TrimStr(m.ExtLocale());
  if (locale != "[Auto]" && !locale.empty()) session.FLanguage = locale;

  // The control panel keeps the default theme, whatever the application's.
  std::string theme = mainModule && !session.IsControlPanel() ? mainModule->Theme() : std::string();
  // A remembered theme replaces the chosen one whenever the main module recalls the last theme,
  // control panel included.
  if (mainModule && mainModule->RecallLastTheme() && !rememberedTheme.empty()) theme = rememberedTheme;
  ChooseTheme(session, theme);

  session.FCustomMeta = httptext::TrimStr(ListText(m.CustomMeta()));
  std::string css = httptext::TrimStr(ListText(m.CustomCSS()));
  // Plain CSS text is wrapped in a style element. Text that already starts with "<style" is kept
  // as it is.
  if (!css.empty() && !StartsText("<style", css)) css = "<style type=\"text/css\">" + css + "</style>";
  session.FCustomCSS = css;
  FFaviconLink.clear();
  if (m.FaviconOptions().count(TNorvaFaviconOption::foVisible))
    FFaviconLink =
        "<link REL=\"SHORTCUT ICON\" HREF=\"" + m.Folders().LocalCacheURL(session.MethodURI("")) + "favicon.ico\">";
}

void TNorvaBootstrapPage::ChooseTheme(TNorvaGUISession& session, const std::string& requested) {
  TNorvaFolders& folders = session.Module().Folders();
  std::string name = requested;
  FThemeVariant.clear();
  // The part from the first dot on is a variant. "gray.dark" gives theme "gray" and variant
  // ".dark".
  if (size_t dot = name.find('.'); dot != std::string::npos) {
    FThemeVariant = name.substr(dot);
    name.erase(dot);
  }
  if (name.empty() || name == "default") name = kDefaultTheme;
  // A "norva_" name is a package theme, whose sheet lives under the packages root. Other themes
  // use the Ext build folder.
  FPackageTheme = StartsWith(name, "norva_");
  const std::string sheet =
      FPackageTheme
          ? folders.NorvaPackagesRootPath() + "themes/ext-theme-" + name + "/resources/ext-theme-" + name + "-all.css"
          : folders.ExtRootPath() + "build/classic/theme-" + name + "/resources/theme-" + name + "-all.css";
  // A theme without its main sheet falls back to the default classic theme. The variant is kept,
  // so "foo.dark" then looks for "norva-xtheme-classic.dark.css".
  if (!FileExists(sheet)) {
    name = kDefaultTheme;
    FPackageTheme = false;
  }
  FTheme = name;

  RegisterLibrary("@css/norva-xtheme-common.css", pfFramework | pfDesktop);
  const std::string own = "norva-xtheme-" + FTheme + FThemeVariant + ".css";
  const std::string ownFile =
      FPackageTheme ? folders.NorvaPackagesRootPath() + "themes/css/" + own : folders.NorvaRootPath() + "css/" + own;
  if (FPackageTheme) RegisterLibrary("@css/norva-xtheme.css", pfFramework | pfDesktop);
  // A missing theme-specific file is only logged. The common sheets registered above still load.
  if (!FileExists(ownFile)) {
    session.Module().Log(session.LogAddress(), "Requested Theme File not found:" + ownFile);
    return;
  }
  if (FPackageTheme)
    RegisterLibrary("@themes/css/" + own, pfPackages | pfDesktop);
  else
    RegisterLibrary("@css/" + own, pfFramework | pfDesktop);
}

void TNorvaBootstrapPage::AddConfiguration(TNorvaGUISession& session, const TNorvaGUIMainModule* mainModule) const {
  TNorvaGUIServerModule& m = session.Module();
  SetCustomJS(session, "norvaVars._extVer=\"" + m.ExtJSVersion().substr(0, 5) + "\";");
  SetCustomJS(session, "_S_ID=\"_S_ID=" + session.SessionIdentifier() + "\";");
  SetCustomJS(session, "Ext.appUri=" + QuoteJSText(session.MethodURI("HandleEvent")) + ";");
  if (m.AjaxTimeout() != kDefaultAjaxTimeout)
    SetCustomJS(session, "Ext.Ajax.setTimeout(" + std::to_string(m.AjaxTimeout()) + ");");
  if (!m.AsyncRequest()) SetCustomJS(session, "norvaVars._norvaAsync=false;");
  if (mainModule && mainModule->DesktopViewport().MaskScrollable)
    SetCustomJS(session, "norvaVars._maskScrollable=true;");
  const TNorvaConnectionFailureRecovery& r = m.ConnectionFailureRecovery();
  // The detailed log mode needs recovery, logging and detailed logging all enabled.
  if (r.Enabled && r.LogEnabled && r.DetailedLog) SetCustomJS(session, "norvaSyncObj.fModeAdvLog=true;");
  if (r.Enabled) {
    SetCustomJS(session, std::string("norvaSyncObj.errShow=") + (r.ShowMessage ? "true" : "false") + ";");
    SetCustomJS(session, "norvaSyncObj.errText=" + QuoteJSText(r.ErrorMessage) + ";");
    SetCustomJS(session, "norvaSyncObj.errRetryText=" + QuoteJSText(r.RetryMessage) + ";");
    SetCustomJS(session, "norvaSyncObj.errTextColor=" + QuoteJSText(PageColor(r.TextColor)) + ";");
    SetCustomJS(session, "norvaSyncObj.errAfterRetry=" + std::to_string(r.ShowMaskAfterErrorCount) + ";");
  } else {
    SetCustomJS(session, "norvaSyncObj.fMode=false;");
  }
  SetCustomJS(session, "norvaSyncObj.errLogTry=0x7ef4f2fa;");
}

void TNorvaBootstrapPage::SetPageHeaders(TNorvaGUISession& session, TIdHTTPResponseInfo& response) {
  const TDateTime now = NowLocal();
  // The page carries the session identifier in a header and in its script, so every caching header
  // forbids storing or reusing it.
  response.SetCacheControl("max-age=0, no-cache, no-store, must-revalidate, proxy-revalidate");
  response.SetPragma("no-cache");
  response.SetExpires(now - 365);
  response.SetLastModified(now);
  response.CustomHeaders().SetValues("session_id", session.SessionIdentifier());
}

std::string TNorvaBootstrapPage::EntryAddress(TNorvaGUISession& session, const TNorvaPageEntry& entry,
                                              bool& styleSheet) const {
  const TPrefixes p = Prefixes(session);
  std::string text = entry.Name;
  styleSheet = false;
  // A leading "@" marks a stylesheet and is removed before the rest is resolved.
  if (!text.empty() && text[0] == '@') {
    styleSheet = true;
    text.erase(0, 1);
  }
  text = httptext::ReplaceAllText(text, "{!rtl!}", FRTL ? "-rtl" : "");
  // For Ext and package entries, the themed file must exist under its local root, or else the
  // default theme's file is used. Entries with other flags are never checked.
  if (text.find("{!theme!}") != std::string::npos) {
    std::string withTheme = httptext::ReplaceAllText(text, "{!theme!}", FTheme);
    const std::string root = entry.Flags & pfExt        ? session.Module().Folders().ExtRootPath()
                             : entry.Flags & pfPackages ? session.Module().Folders().NorvaPackagesRootPath()
                                                        : std::string();
    if (!root.empty() && !FileExists(root + withTheme))
      withTheme = httptext::ReplaceAllText(text, "{!theme!}", kDefaultTheme);
    text = withTheme;
  }
  if (!text.empty() && text[0] == '*') {
    text.erase(0, 1);
    if (!text.empty() && text.back() == '*') text.pop_back();
    if (!text.empty() && text[0] == '/') {
      std::string base = p.Base;
      if (!base.empty() && base.back() == '/') base.pop_back();
      text = base + text;
    }
    return text;
  }
  const std::string prefix = p.For(entry.Flags);
  // Absolute http and https addresses keep no prefix. An address without an extension gets ".js",
  // or ".css" for a stylesheet, so framework entry "ext-norvagui-min" becomes the Framework prefix
  // plus "ext-norvagui-min.js".
  if (!StartsText("http:", text) && !StartsText("https:", text)) text = prefix + text;
  if (!HasExtension(text)) text += styleSheet ? ".css" : ".js";
  return text;
}

// Returns true when the library is already registered or can still be registered. Returns false
// once Build has emitted the page, since a later entry would not reach it.
bool TNorvaBootstrapPage::RequireLibrary(const std::string& name, unsigned flags) {
  for (const TNorvaPageEntry& e : FLibraries)
    if (e.Name == name) return true;
  if (FBuilt) return false;
  RegisterLibrary(name, flags);
  return true;
}

std::string TNorvaBootstrapPage::LibraryAddress(TNorvaGUISession& session, const std::string& name,
                                                unsigned flags) const {
  bool styleSheet = false;
  return EntryAddress(session, {name, flags}, styleSheet);
}

void TNorvaBootstrapPage::BuildLists(TNorvaGUISession& session) {
  TNorvaGUIServerModule& m = session.Module();
  SetLibrary(session, "", false);
  std::vector<TNorvaPageEntry> libraries;
  // The order of the tags is fixed: the server module's page libraries, then the registered
  // entries, and always ext-norvagui-min last.
  for (const std::string& lib : m.PageLibraries()) libraries.push_back({lib, pfFramework | pfAlways});
  libraries.insert(libraries.end(), FLibraries.begin(), FLibraries.end());
  libraries.push_back({"ext-norvagui-min", pfFramework | pfDesktop});
  for (const TNorvaPageEntry& e : libraries) {
    if (!Applies(e.Flags)) continue;
    bool css = false;
    const std::string address = EntryAddress(session, e, css);
    SetLibrary(session, address, css);
  }

  std::vector<std::string> custom = m.CustomFiles();
  custom.insert(custom.end(), FCustomFiles.begin(), FCustomFiles.end());
  for (const std::string& raw : custom) {
    std::string line = httptext::TrimStr(raw);
    // Lines without a dot are skipped because the stylesheet-or-script choice below depends on the
    // extension after the last dot.
    if (line.empty() || line.find('.') == std::string::npos) continue;
    if (line[0] == '<') {
      SetLibrary(session, line, false);
      continue;
    }
    line = httptext::ReplaceAllText(line, "\\", "/");
    // Relative paths are rooted so that the "*" form below joins them to Base. Absolute addresses
    // pass through unchanged, because their first character is not "/".
    if (line[0] != '/' && !StartsText("http:", line) && !StartsText("https:", line)) line = "/" + line;
    const size_t dot = line.find_last_of('.');
    const bool css = StartsText(".css", line.substr(dot));
    bool unused = false;
    SetLibrary(session, EntryAddress(session, {"*" + line, pfAlways}, unused), css);
  }

  const TPrefixes p = Prefixes(session);
  std::string paths, requireList, syncRequires;
  session.FScriptLoader.clear();
  for (const TNorvaPageEntry& e : FLoaderEntries) {
    if (!Applies(e.Flags)) continue;
    const std::string prefix = p.For(e.Flags);
    const std::string& n = e.Name;
    // "@@" names are listed for Ext.syncRequire and "@" names for Ext.require. "#name=value" maps
    // a namespace to a prefixed path, with a leading slash dropped from the value, so "#App=/app"
    // maps App to the prefix followed by "app".
    if (StartsWith(n, "@@")) {
      syncRequires += (syncRequires.empty() ? "" : ",") + QuoteJSText(n.substr(2));
    } else if (StartsWith(n, "@")) {
      // Quoted like the synchronous list: Ext.require takes class names as strings.
      requireList += (requireList.empty() ? "" : ",") + QuoteJSText(n.substr(1));
    } else if (StartsWith(n, "#")) {
      const size_t eq = n.find('=');
      std::string name = n.substr(1, eq == std::string::npos ? std::string::npos : eq - 1);
      std::string value = eq == std::string::npos ? std::string() : n.substr(eq + 1);
      if (!value.empty() && value[0] == '/') value.erase(0, 1);
      paths += (paths.empty() ? "" : ",") + QuoteJSText(name) + ":" + QuoteJSText(prefix + value);
    } else if (!n.empty()) {
      session.FScriptLoader += "Ext.Loader.loadScript(" + QuoteJSText(prefix + n.substr(1) + ".js") + ");";
    }
  }
  session.FDependencies.clear();
  // The block is emitted only when there is at least one path or require. It switches caching off
  // while these files load and back on at the end.
  if (!paths.empty() || !requireList.empty() || !syncRequires.empty()) {
    session.FDependencies = "<script type=\"text/javascript\">\n\r";
    if (!paths.empty())
      session.FDependencies += "Ext.Loader.setConfig({disableCaching:false,enabled:true,paths:{" + paths + "}});";
    if (!requireList.empty()) session.FDependencies += "Ext.require([" + requireList + "]);";
    if (!syncRequires.empty()) session.FDependencies += "Ext.syncRequire([" + syncRequires + "]);";
    session.FDependencies += "Ext.Loader.setConfig({disableCaching:true})\n\r</script>\n\r";
  }
}

std::string TNorvaBootstrapPage::LoginBackgroundScript(TNorvaGUISession& session,
                                                       const TNorvaGUIMainModule* mainModule) const {
  // The script is empty outside login mode.
  if (!LoginMode) return "";
  std::string script, url;
  if (mainModule) {
    // An exception from the image URL is recorded as an error line and the page is built without
    // an image. The dereference on the Fit check is reached only with a URL, and a URL can come
    // only from a main module.
    try {
      url = mainModule->LoginBackground().ImageUrl();
    } catch (const std::exception& e) {
      session.AddErrorLine(std::string("FNorvaMainModule.LoginBackground.ImageUrl : ") + e.what());
    }
  }
  if (!url.empty() && mainModule->LoginBackground().Fit) script += "document.body.style.backgroundSize=\"100% 100vh\";";
  if (!url.empty()) script += "document.body.style.backgroundImage=\"url(" + url + ")\";";
  const int color = session.Module().BGColorLogin();
  if (color != kWhite) script += "document.body.style.backgroundColor=\"" + PageColor(color) + "\";";
  return script;
}

std::string TNorvaBootstrapPage::Build(TNorvaGUISession& session, const TNorvaGUIMainModule* mainModule,
                                       const std::string& initialScript) {
  if (!FStarted) Start(session, mainModule);
  // FBuilt is set before the lists are built, so any RequireLibrary call from here on returns
  // false.
  FBuilt = true;
  BuildLists(session);
  TNorvaGUIServerModule& m = session.Module();
  const TPrefixes p = Prefixes(session);
  const std::string rtl = FRTL ? "-rtl" : "";
  const std::string& lang = session.FLanguage;
  const TNorvaServerMessages& messages = mainModule ? mainModule->ServerMessages() : m.ServerMessages();
  std::string title = mainModule ? mainModule->Title() : std::string();
  // A title that is blank after trimming falls back to the server module's title.
  if (httptext::Trim(title).empty()) title = m.Title();
  const TNorvaDesktopViewport viewport = mainModule ? mainModule->DesktopViewport() : TNorvaDesktopViewport();
  const std::string& T = FTheme;

  std::string h;
  h.reserve(4096 + initialScript.size());
  // Quirks mode gets a plain HTML5 doctype. Otherwise the page is declared XHTML Strict.
  if (session.HTMLQuirksMode)
    h += "<!DOCTYPE html>\r\n<html lang=\"" + lang + "\">";
  else
    h += "<?xml version=1.0?><!DOCTYPE html public \"-//W3C//DTD XHTML 1.0 Strict//EN\">\r\n<html "
         "xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"" +
         lang + "\" >";
  h += "\r\n<head>\r\n<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\r\n";
  h += "<title>" + title + "</title>\r\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=" + Scale(viewport.InitialScale) +
       ", maximum-scale=" + Scale(viewport.MaximumScale) + ", user-scalable=" + (viewport.UserScalable ? "yes" : "no") +
       "\">\r\n";
  h += "<meta http-equiv=\"content-type\" content=\"charset=" + session.CharSet + "\" />\r\n";
  h += "<meta http-equiv=\"cache-control\" content=\"no-cache\">\r\n<meta http-equiv=\"pragma\" "
       "content=\"no-cache\">\r\n<meta http-equiv=\"expires\" content=\"-1\">\r\n";
  if (!FFaviconLink.empty()) h += FFaviconLink + kCRLF;
  h += session.FCustomMeta + kCRLF;
  // The order of the head matters because later scripts depend on earlier ones. It is: the
  // framework CSS, the theme sheet, the Ext build, the theme script, the common and sync scripts,
  // the locale, the loader block and finally the libraries.
  h += "<link rel=stylesheet href=\"" + p.Framework + "css/norva-ext.css\" />\r\n";
  const std::string sheet = FPackageTheme ? p.Packages + "themes/ext-theme-" + T + "/resources/ext-theme-" + T + "-all"
                                          : p.Ext + "classic/theme-" + T + "/resources/theme-" + T + "-all";
  h += "<link rel=stylesheet href=\"" + sheet + rtl + ".css\" />\r\n";
  h += "<script src=\"" + p.Ext + session.ExtBuild + rtl + ".js\"></script>\r\n";
  h += FPackageTheme ? "<script src=\"" + p.Packages + "themes/ext-theme-" + T + "/ext-theme-" + T + ".js\"></script>"
                     : "<script src=\"" + p.Ext + "classic/theme-" + T + "/theme-" + T + ".js\"></script>";
  h += kCRLF;
  h += "<script src=\"" + p.Framework + "ext-norvacommon-min.js\"></script>\r\n";
  h += "<script src=\"" + p.Framework + "ext-sync-min.js\"></script>\r\n";
  // Without a language (no Accept-Language) there is no locale file to load.
  if (!lang.empty() && lang != "en")
    h += "<script src=\"" + p.Ext + "classic/locale/locale-" + lang + ".js\"></script>\r\n";
  h += session.FDependencies;
  // Session styles precede the libraries, and the custom CSS comes last, so custom CSS can
  // override both.
  if (!session.FStyle.empty()) h += "<style>" + session.FStyle + "</style>\r\n";
  h += session.FLibraries;
  // The viewport positioning rule is added only for a scrollable viewport whose main form is shown
  // as a window.
  if (viewport.Scrollable && m.MainFormDisplayMode() == TNorvaMainFormDisplayMode::mfWindow)
    h += "<style type=\"text/css\">.x-viewport > .x-body {position:relative !important;}</style>\r\n";
  if (mainModule && mainModule->BrowserOptions().count(TNorvaBrowserOption::boDisableChromeRefresh))
    h += "<style type=\"text/css\">body {overflow-y: hidden !important;}</style>\r\n";
  h += session.FCustomCSS + "\r\n</head>\r\n<script>\r\n";
  if (!session.FCustomJS.empty()) h += session.FCustomJS + kCRLF;
  // At launch, the loader calls run and the loading mask is removed after 250 ms. The Ajax error
  // settings and the login background are set before the initial script runs.
  h += "Ext.application({name:\"norvaApplication\",launch: function(){" + session.FScriptLoader +
       "setTimeout(function(){Ext.get(\"loading\").remove();Ext.get(\"loading-mask\").fadeOut({remove:true});},250);"
       "Ext.BLANK_IMAGE_URL=\"" +
       p.Ext + "classic/theme-classic/resources/images/tree/s.gif\";\r\n" +
       "Ext.BLANK_IMAGE_SRC=\"<img src=\"+Ext.BLANK_IMAGE_URL+\">\";\r\n" +
       "TextMetrics=new Ext.util.TextMetrics(Ext.getBody());\r\n" + "var _ajxerr=false;_ifrm_(\"FRM_" +
       session.SessionIdentifier() + "\");" +
       (m.SuppressErrors().count(TNorvaSuppressError::errAjax) ? "" : "_showAjaxErr=true;") +
       "_ajxflerr=" + QuoteJSText(messages.UnavailableErrMsg) + ";" + LoginBackgroundScript(session, mainModule) +
       "Download=Ext.DomHelper.append(document.body,{tag:\"iframe\",cls:\"x-hidden\"});" + "try{" + initialScript +
       "}catch(e){throw e;alert(e.message)}}});\r\n";
  // With no main module, closing the browser also ends the session.
  if (!mainModule || mainModule->TerminateOnBrowserClose()) h += "window.onunload=function(){_cunld_()};\r\n";
  if (mainModule && mainModule->BackButtonAction() == TNorvaBackButtonAction::bbaWarnUser)
    h += "window.onbeforeunload=function(e){if(e){e.returnValue=\" \";}return \" \"};\r\n";
  // Custom HTML follows the closing body tag and comes right before the closing html tag.
  h += "</script>\r\n<body>\r\n<div id=\"loading-mask\"></div><div id=\"loading\"><div class=\"loading-indicator\">" +
       messages.LoadingMessage +
       "</div></div>\r\n<div id=body></div><noscript>This web application requires JavaScript enabled</noscript>"
       "</body>\r\n" +
       session.FCustomHTML + "</html>";
  return h;
}

}  // namespace norva
