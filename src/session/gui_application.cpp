/*
 * Keeps the per-session application state: the forms it owns, the non-owning main and login form
 * pointers, the URL parameters and the browser facts. Forms come from the class registry through
 * CreateForm or are handed over through AddForm, and FForms owns them all. ReleaseForm only queues
 * a form. FreeReleasedForms, called later, destroys the queued forms that are no longer waiting
 * and clears the main or login pointer that named them. ReadClientInfo turns the client's numeric
 * bit fields into names and a combined flag word.
 */
#include "session/gui_application.h"

#include <algorithm>

#include "http/http_text.h"
#include "session/gui_session.h"

namespace norva {

namespace {

// The trimmed text is parsed as a 64-bit number; text that is not a number gives 0.
int IntValue(const std::string& s) {
  int64_t v = 0;
  return httptext::ParseInt64(httptext::Trim(s), v) ? static_cast<int>(v) : 0;
}

// Browser bit of "br" (lowest set bit decides) -> name and flag word.
struct TBrowserBit {
  int Bit;
  const char* Name;
  uint32_t Flag;
};
// Each table is scanned in order and the first matching bit wins. For example, br=6 with bv=3
// gives "gecko" and flags 0x80|0x200 = 0x280.
constexpr TBrowserBit kBrowsers[] = {{1, "chrome", 0x800}, {2, "gecko", 0x80},     {4, "ie", 0x1},
                                     {8, "opera", 0},      {16, "safari", 0x1000}, {32, "webkit", 0x10000}};
struct TOsBit {
  int Bit;
  const char* Name;
  uint32_t Flag;
};
constexpr TOsBit kSystems[] = {{1, "linux", 0x20000}, {2, "mac", 0x80000}, {4, "windows", 0x40000}};

// The version bits of the browsers that have them.
uint32_t VersionFlag(const std::string& browser, int version) {
  // Only gecko, ie and safari have version flags; an unlisted version adds nothing.
  if (browser == "gecko") return version == 2 ? 0x100 : version == 3 ? 0x200 : 0;
  if (browser == "ie") {
    switch (version) {
      case 6:
        return 0x2;
      case 7:
        return 0x4;
      case 8:
        return 0x8;
      case 9:
        return 0x10;
      case 10:
        return 0x20;
      case 11:
        return 0x40;
      default:
        return 0;
    }
  }
  if (browser == "safari") return version == 2 ? 0x2000 : version == 3 ? 0x4000 : version == 4 ? 0x8000 : 0;
  return 0;
}

}  // namespace

TNorvaGUIApplication::TNorvaGUIApplication(TNorvaGUISession& session)
    : FSession(session), FRemoteAddress(session.RemoteHost()) {}

TNorvaGUIApplication::~TNorvaGUIApplication() {
  // The raw pointers are cleared before the owning list empties, so they never point at a form
  // that is being destroyed.
  FMainForm = FLoginForm = nullptr;
  while (!FForms.empty()) FForms.pop_back();
}

TNorvaGUIApplication* TNorvaGUIApplication::Current() {
  // Null when the thread's bound object is not a GUI session.
  auto* session = dynamic_cast<TNorvaGUISession*>(TExtThread::Current());
  return session && session->Application() ? session->Application()->ApplicationObject() : nullptr;
}

std::string TNorvaGUIApplication::URLParam(const std::string& name) const {
  for (const std::string& p : FURLParams) {
    const size_t eq = p.find('=');
    // Matching the length first makes "ab" never match a parameter "abc=..."; the comparison
    // ignores case, and the first match wins.
    if (eq != std::string::npos && eq == name.size() && httptext::SameText(std::string_view(p).substr(0, eq), name))
      return p.substr(eq + 1);
  }
  return "";
}

void TNorvaGUIApplication::ReadClientInfo(const std::string& ci) {
  int br = 0, os = 0;
  // Pairs without '=' are skipped, and a later duplicate overwrites an earlier one. A non-positive
  // ww or wh keeps the previous size.
  for (const std::string& pair : httptext::SplitText(ci, ';')) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = httptext::TrimStr(pair.substr(0, eq)), value = pair.substr(eq + 1);
    if (name == "br")
      br = IntValue(value);
    else if (name == "os")
      os = IntValue(value);
    else if (name == "bv")
      FBrowser.Version = IntValue(value);
    else if (name == "ww" && IntValue(value) > 0)
      FBrowser.ScreenWidth = IntValue(value);
    else if (name == "wh" && IntValue(value) > 0)
      FBrowser.ScreenHeight = IntValue(value);
  }
  // Browser, OS and Flags are rebuilt on each call, so br=0 leaves the browser name empty.
  FBrowser.Flags = 0;
  FBrowser.Browser.clear();
  for (const auto& b : kBrowsers)
    if (br & b.Bit) {
      FBrowser.Browser = b.Name;
      FBrowser.Flags |= b.Flag | VersionFlag(b.Name, FBrowser.Version);
      break;
    }
  FBrowser.OS.clear();
  for (const auto& s : kSystems)
    if (os & s.Bit) {
      FBrowser.OS = s.Name;
      FBrowser.Flags |= s.Flag;
      break;
    }
}

void TNorvaGUIApplication::ViewportResized(int width, int height) {
  if (width > 0) FBrowser.ScreenWidth = width;
  if (height > 0) FBrowser.ScreenHeight = height;
}

TNorvaFormHost* TNorvaGUIApplication::CreateForm(const std::string& className) {
  const TNorvaFormFactory* factory = FindFormClass(className);
  // An unknown class and an empty std::function both give nullptr.
  if (!factory || !*factory) return nullptr;
  return AddForm((*factory)(FSession));
}

void TNorvaGUIApplication::ReleaseForm(TNorvaFormHost* form) {
  // A form already queued is not queued twice.
  if (!form || std::find(FReleased.begin(), FReleased.end(), form) != FReleased.end()) return;
  FReleased.push_back(form);
}

void TNorvaGUIApplication::FreeReleasedForms() {
  std::vector<TNorvaFormHost*> pending;
  // The queue is swapped out first, so forms released while another form is destroyed land in a
  // fresh queue for the next call.
  pending.swap(FReleased);
  for (TNorvaFormHost* form : pending) {
    if (form->Waiting()) {
      FReleased.push_back(form);
      continue;
    }
    auto it = std::find_if(FForms.begin(), FForms.end(), [form](const auto& f) { return f.get() == form; });
    // A form this application does not own is dropped from the queue.
    if (it == FForms.end()) continue;
    if (FMainForm == form) FMainForm = nullptr;
    if (FLoginForm == form) FLoginForm = nullptr;
    // Out of the list before it is destroyed: its destruction (OnDestroy)
    // may release or create other forms.
    std::unique_ptr<TNorvaFormHost> owned = std::move(*it);
    FForms.erase(it);
    owned.reset();
  }
}

TNorvaFormHost* TNorvaGUIApplication::AddForm(std::unique_ptr<TNorvaFormHost> form) {
  // The returned pointer stays valid until the form is freed.
  if (!form) return nullptr;
  FForms.push_back(std::move(form));
  return FForms.back().get();
}

}  // namespace norva
