/*
 * Builds and drives the client side of a server form. TNorvaJSForm writes the window, form panel
 * and optional viewport script in Construct and BuildConfig, maps client events onto the facade's
 * handlers in HandleControlEvent, and applies posted field values to controls. TNorvaForm is the
 * facade the application uses: Render takes every control through layout, configuration, follow-up
 * and bounds steps in a fixed order, while DoShow, Close and CloseQuery manage visibility and
 * release. The message, prompt and modal methods either return at once and report through a
 * callback, or block the worker thread in Wait, which pumps the session's event queue until the
 * browser answers. The flags FShown, FShownOnce, FWaiting, FAnswered and FModalResult tie these
 * paths together.
 */
#include "script/form.h"

#include <algorithm>
#include <optional>

#include "script/form_control.h"
#include "script/js_encode.h"
#include "session/ext_thread.h"
#include "server/exceptions.h"
#include "server/script_marks.h"
#include "core/session_worker_thread.h"
#include "session/base64.h"
#include "session/gui_session.h"
#include "session/main_module.h"

namespace norva {

namespace {

// The window icon as a data URL of the stored icon file.
std::string IconUrl(const std::string& bytes) { return "data:image/x-icon;base64," + Base64Encode(bytes); }

// Returns -1 for any character that is not a hexadecimal digit, which PercentDecodeInto treats as
// no escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte-wise percent-decoding into out; a "%" without two hexadecimal digits stays.
void PercentDecodeInto(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Text between '%' signs is copied in single appends. Tracing "a%41%zz": "a" is copied, "%41"
    // becomes 'A', "%z" is not hexadecimal so '%' is kept, and "zz" follows, giving "aA%zz".
    const size_t pct = text.find('%', i);
    const size_t run = pct == std::string_view::npos ? text.size() : pct;
    out.append(text, i, run - i);
    if (run == text.size()) break;
    // Both digits must be present: in "ab%4" the check fails at the end, and "%4" stays as text.
    if (run + 2 < text.size()) {
      const int hi = HexDigit(text[run + 1]), lo = HexDigit(text[run + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i = run + 3;
        continue;
      }
    }
    out += '%';
    i = run + 1;
  }
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  PercentDecodeInto(text, out);
  return out;
}

void RemoveZeroWidthSpaces(std::string& s) {
  // These are the UTF-8 bytes of U+200B. After an erase, the search restarts at the same position
  // because the string has shrunk there.
  static const std::string kZwsp = "\xE2\x80\x8B";
  for (size_t at = s.find(kZwsp); at != std::string::npos; at = s.find(kZwsp, at)) s.erase(at, kZwsp.size());
}

// One "&"-separated piece of the posted field values: the name (the whole
// piece when it has no "="), the value decoded a second time, and whether the
// piece still takes part (it leaves when it was applied, deferred or taken).
struct TPostedLine {
  std::string_view Name;
  bool HasValue = false;
  bool Live = true;
  std::string Value;
  // A line counts as empty once it is taken, or when it had neither '=' nor a name, as the empty
  // piece between "&&" does.
  bool Empty() const { return !Live || (!HasValue && Name.empty()); }
};

// Whether name, written with the (invisible) name marks of a client name,
// equals plain.
bool EqualsWithoutMarks(std::string_view name, std::string_view plain) {
  // Mark characters in name are skipped; every other character must match plain in order, and
  // plain must be used up. With one mark between 'A' and 'B' in name, "AB" matches.
  size_t j = 0;
  for (char c : name) {
    if (c == kNameMark) continue;
    if (j == plain.size() || plain[j] != c) return false;
    ++j;
  }
  return j == plain.size();
}

void Emit(const std::string& statement) { CheckSession().JSCode(statement); }

// Applies posted lines to the form controls under container, taking each
// line that was used out of the list.
void ApplyLines(TNorvaContainer& container, std::vector<TPostedLine>& lines) {
  // Each value slot of each form control takes the first live line whose name matches its object's
  // client name. That line is retired even when the field refuses input, so it is never applied to
  // another control. Containers recurse over the same list.
  for (TNorvaControl* child : container.Children()) {
    if (auto* field = child->AsFormControl()) {
      for (int slot = 0; slot < field->ValueSlotCount(); ++slot) {
        TExtObject* object = field->ValueObject(slot);
        if (!object) continue;
        auto it = std::find_if(lines.begin(), lines.end(), [&](const TPostedLine& l) {
          return l.Live && l.HasValue && EqualsWithoutMarks(object->JSName(), l.Name);
        });
        if (it == lines.end()) continue;
        it->Live = false;
        if (field->AcceptsInput()) field->SetValueFromClient(slot, it->Value);
      }
    } else if (auto* inner = child->AsContainer()) {
      ApplyLines(*inner, lines);
    }
  }
}

// The controls under container, children before their container.
void PostOrder(TNorvaControl* control, std::vector<TNorvaControl*>& out) {
  // Children are pushed before their container, so in Render a container's step runs after all of
  // its children's.
  if (auto* container = control->AsContainer())
    for (TNorvaControl* child : container->Children()) PostOrder(child, out);
  out.push_back(control);
}

void NumberTabs(TNorvaContainer& container, int& next) {
  std::vector<TNorvaControl*> children = container.Children();
  // stable_sort keeps the declaration order among equal TabOrder values. For example, orders 2, 0,
  // 1 are visited as 0, 1, 2.
  std::stable_sort(children.begin(), children.end(),
                   [](const TNorvaControl* a, const TNorvaControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (TNorvaControl* child : children) {
    // Focusable tab stops with a non-negative order get 1, 2, 3 and so on across the whole form,
    // depth-first, with a container numbered before its children. Every other control gets 0.
    const bool numbered = child->CanFocus() && child->TabStop() && child->TabOrder() >= 0;
    child->AssignTabIndex(numbered ? next++ : 0);
    if (auto* inner = child->AsContainer()) NumberTabs(*inner, next);
  }
}

// The form panel's property that keeps the runtime from reporting viewport
// resizes (web/src/gui/10_layout.js reads it).
constexpr const char* kNoScreenResize = "noScrRes";
// The pseudo field under which the runtime posts the client name of the
// focused control with the field values (_gv_ in web/src/gui/00_registry.js),
// and the form panel's property that asks it to (forms without an
// ActiveControl post nothing more than their fields).
constexpr const char* kActiveControlField = "_ac_=";
constexpr const char* kPostActiveControl = "postAc";

// Counts owned components at every depth. Render compares this count before and after a pass to
// notice components created while rendering.
size_t CountComponents(const TNorvaGUIBaseComponent& c) {
  size_t n = c.Components().size();
  for (const TNorvaGUIBaseComponent* child : c.Components()) n += CountComponents(*child);
  return n;
}

}  // namespace

// --- script form ---------------------------------------------------------------------

TNorvaJSForm::TNorvaJSForm(TNorvaForm& facade) : TNorvaContainer(&facade, "", 320, 240), FFacade(facade) {
  // The form is its own FForm and starts hidden; page mode applies only to a main form whose
  // settings ask for it.
  FForm = this;
  SetClassColor(clBtnFace);
  StoreVisible(false);
  FPageMode = facade.Settings().MainForm && facade.Settings().PageMode;
  SetClientClass("window", "Ext.window.Window");
  SetClientClass("form", "Ext.form.Panel");
  SetClientClass("viewport", "Ext.container.Viewport");
  // Script is written only on a session thread. Without one, Construct is skipped and the facade's
  // Waiter is null too.
  if (TExtThread::Current()) Construct();
}

void TNorvaJSForm::Construct() {
  const TNorvaFormSettings& settings = FFacade.Settings();
  TNorvaJSHelper& h = JSHelper();
  TExtObject* window = Window();
  // The window's retfalse object holds the beforeclose flag, which DoShow sets to 1 and the
  // destructor sets to 0.
  h.SetConfigRaw("retfalse", "{}", window);
  TExtObject* panel = Panel();
  h.SetConfig("border", {false}, panel);
  h.SetConfig("uActive", {false}, panel);
  h.SetConfigRaw("tabItems", "new Ext.util.MixedCollection()", panel);
  // Events of the window reach the form through HandleControlEvent; the
  // listeners only have to send them.
  auto send = [this](const std::string& method) {
    return TNorvaEventHandler{[](TExtObject*, const std::string&, const TNorvaStrings*) {}, this, method};
  };
  // In page mode the panel fills the page and reports afterrender. Otherwise the panel is added to
  // the window, which reports close, activate and deactivate; activate carries "_saf_(P0)" as an
  // extra option.
  if (FPageMode) {
    h.SetConfig("width", {"100%"}, panel);
    h.SetConfig("height", {"100%"}, panel);
    h.AddServerEvent("afterrender", {"this", "%0.nm"}, send("afterrender"), TServerEventOptions{"", "", panel, {}});
  } else {
    h.CallMethod("add", {panel}, window);
    h.AddServerEvent("beforeclose", {}, send("beforeclose"), TServerEventOptions{"", "", window, {}});
    h.AddServerEvent("activate", {"this", "%0.nm"}, send("activate"), TServerEventOptions{"", "", window, "_saf_(P0)"});
    h.AddServerEvent("deactivate", {}, send("deactivate"), TServerEventOptions{"", "", window, {}});
    h.SetConfigRaw("onEsc", "Ext.emptyFn", window);
    h.SetConfig("layout", {"fit"}, window);
    h.SetConfigRaw("norvaFMask", "{beforeclose:true}", window);
  }
  // The main or first form publishes its panel as norvaVars._mFrm_.
  if (settings.MainForm || settings.FirstForm) Emit("norvaVars._mFrm_=" + panel->JSName() + ";");
  h.AddClientListener("deactivate", h.MakeRawObject("function(f){_sdf_(f)}"), window);
  if (settings.FirstForm) {
    // The first form asks once for client information; the "cinfo" answer is routed in
    // HandleControlEvent. It also keeps message boxes on top, with a separate RTL box when the
    // settings say so.
    Emit("ajaxRequest(" + window->JSName() + ",\"cinfo\",{ci:_gci_()});");
    if (settings.RightToLeft) {
      Emit("Ext.RtlMsg=new Ext.window.MessageBox({rtl:true});Ext.RtlMsg.buttonText=Ext.Msg.buttonText;");
      Emit("Ext.RtlMsg.setAlwaysOnTop(10000000);");
    }
    Emit("Ext.Msg.setAlwaysOnTop(10000000);");
  }
}

TNorvaJSForm::~TNorvaJSForm() {
  // The idle runner is freed only while its alive token still reads true.
  if (FIdleRunner && FIdleRunnerAlive && *FIdleRunnerAlive) TExtObject::Free(FIdleRunner);
  TExtThread* session = TExtThread::Current();
  // Client script is written only for a rendered form whose client window is not already gone. The
  // beforeclose flag set by DoShow is reset to 0 before the close call.
  if (session && Rendered() && !FClientWindowDestroyed) {
    if (FPageMode) {
      JSHelper().CallMethod("destroy", {}, Panel());
    } else {
      JSHelper().SetProperty("retfalse.beforeclose", {0}, Window());
      JSHelper().CallMethod("close", {}, Window());
    }
    FNoDestroyScript = true;
  }
}

void TNorvaJSForm::ComputeLayout() {
  TNorvaContainer::ComputeLayout();  // places aligned children first
  // After the base layout, page mode gives up position and size, because Construct sized the panel
  // to 100% of the page.
  if (FPageMode) FOwnsX = FOwnsY = FOwnsWidth = FOwnsHeight = false;
}

void TNorvaJSForm::RegisterForm() {
  TExtObject* panel = Panel();
  // This is the form's script name, or the panel's plain name plus "_C" (a panel "P3" gives
  // "P3_C"); IdleTimer uses the same rule. An empty application path becomes "/".
  const std::string name = Name().empty() ? panel->PlainName() + "_C" : Name();
  std::string path = FFacade.Settings().AppPath;
  if (path.empty()) path = "/";
  InsertAfterCreation(panel, "_cdo_(" + QuoteJS(name) + ");" + name + ".ajxS=AjaxSuccess;" + name +
                                 ".ajxF=AjaxFailure;" + panel->JSName() + ".rootObj=true;" + name +
                                 ".appRoot=" + QuoteJS(path) + ";");
}

void TNorvaJSForm::RenumberTabOrder() {
  // Numbering runs only while FTabOrderValid is false and starts at 1, leaving 0 for controls
  // outside the tab order.
  if (FTabOrderValid) return;
  FTabOrderValid = true;
  int next = 1;
  NumberTabs(*this, next);
}

void TNorvaJSForm::WindowConfig() {
  TNorvaJSHelper& h = JSHelper();
  TExtObject* window = Window();
  const TNorvaForm& f = FFacade;
  const TNorvaFormSettings& settings = f.Settings();
  if (f.FormStyle() == TFormStyle::fsStayOnTop) h.SetConfig("alwaysOnTop", {true}, window);
  // Centering happens only when both viewport sizes are known. A 1000×800 viewport and a 320×240
  // form give x=(1000-320)/2=340 and y=(800-240)/2=280.
  if ((f.Position() == TFormPosition::poScreenCenter || f.Position() == TFormPosition::poDesktopCenter) &&
      settings.ViewportWidth > 0 && settings.ViewportHeight > 0)
    SetBounds((settings.ViewportWidth - Width()) / 2, (settings.ViewportHeight - Height()) / 2, Width(), Height());
  h.SetConfig("closeToolText", {""}, window);
  // A form freed on close is closed on the client. Any other form is hidden, and its hide event is
  // reported so that HandleControlEvent clears FShown.
  if (f.FreeOnClose()) {
    h.SetConfig("closeAction", {"close"}, window);
  } else {
    h.SetConfig("closeAction", {"hide"}, window);
    h.AddServerEvent("hide", {"this", "%0.nm"},
                     TNorvaEventHandler{[](TExtObject*, const std::string&, const TNorvaStrings*) {}, this, "hide"},
                     TServerEventOptions{"", "", window, {}});
  }
}

void TNorvaJSForm::MainFormConfig() {
  TNorvaJSHelper& h = JSHelper();
  FViewportMade = true;
  TExtObject* viewport = ClientObject("viewport");
  const bool clientAligned = EffectiveAlignmentControl() == TNorvaAlignmentControl::norvaAlignmentClient;
  // The "fit" layout is used only for a page-mode form with client alignment; every other case
  // gets "border".
  h.SetConfig("layout", {FPageMode && clientAligned ? "fit" : "border"}, viewport);
  if (!FPageMode) h.SetConfig("scrollable", {true}, viewport);
  const TNorvaFormSettings& settings = FFacade.Settings();
  // In page mode the viewport has no background. Otherwise it gets the settings' colour, an
  // optional image, and "cover" sizing when asked.
  std::string style = "background:none";
  if (!FPageMode) {
    style = "background:" + ColorToCSS(settings.BGColor) + ";";
    if (!settings.BackgroundUrl.empty()) {
      style += "background-image: url(" + settings.BackgroundUrl + ");";
      if (settings.BackgroundFit) style += "background-size: cover";
    }
  }
  h.SetConfig("style", {style}, viewport);
  Emit("norvaVars._vport=" + viewport->JSName() + ";");
}

void TNorvaJSForm::IdleTimer() {
  const int seconds = FFacade.Settings().IdleTimeoutSecs;
  // No runner is made without a positive timeout, and a form never has more than one.
  if (seconds <= 0 || FIdleRunner) return;
  TExtObject* runner = TExtObject::JSCreate<TExtObject>("Ext.util.TaskRunner");
  FIdleRunner = runner;
  FIdleRunnerAlive = runner->AliveToken();
  runner->JSCode("interval:1000");
  const std::string name = runner->JSName();
  const std::string form = Name().empty() ? PanelName() + "_C" : Name();
  // The poll interval is half the timeout in whole seconds: 45 gives 45/2=22, so 22000 ms.
  // HandleControlEvent fires OnSessionIdle only once idle time exceeds the full 45000 ms, so it is
  // noticed at most one poll late.
  Emit(name + ".start({interval:" + std::to_string(seconds / 2 * 1000) + ",run:function(){ajaxRequest(" + form +
       ",\"timer\",{idle:1,notSeq:1});}});");
  Emit(name + ".norvaStop=function(){this.stopAll()};");
  // The runner is registered in norvaVars._timers under its plain name.
  Emit("norvaVars._timers[\"" + runner->PlainName() + "\"]=" + name + ";");
}

void TNorvaJSForm::KeyHandling() {
  const TNorvaFormSettings& settings = FFacade.Settings();
  const TNorvaNavigateKeys& navigate = FFacade.FNavigateKeys;
  const TNorvaMonitoredKeys& monitored = FFacade.FMonitoredKeys;
  if (settings.FirstForm) {
    // The first form sets up document-wide key handling. The application's key sets go global only
    // when this form does not enable its own.
    Emit("_cwk_();");
    Emit("_dko_(" + settings.DocumentKeyOptions + ");");
    // The application's keys; a form with keys of its own carries them on its
    // panel, which the runtime prefers while they are enabled.
    if (!navigate.Enabled) Emit("norvaVars.gNavigate=" + NavigateKeysScript(settings.NavigateKeys) + ";");
    if (!monitored.Enabled) Emit("norvaVars.mKeys=" + MonitoredKeysScript(settings.MonitoredKeys) + ";");
  }
  TNorvaJSHelper& h = JSHelper();
  if (navigate.Enabled) h.SetPropertyRaw("gNavigate", NavigateKeysScript(navigate), Panel());
  if (monitored.Enabled) h.SetPropertyRaw("mKeys", MonitoredKeysScript(monitored), Panel());
  // With KeyPreview the panel is flagged, and key events are sent only for the handlers the facade
  // actually has.
  if (FFacade.KeyPreview()) {
    h.SetProperty("keyprv", {true}, Panel());
    // The runtime fires previewed key events as the panel's own events.
    auto send = [this](const std::string& method) {
      return TNorvaEventHandler{[](TExtObject*, const std::string&, const TNorvaStrings*) {}, this, method};
    };
    const TServerEventOptions onPanel{"", "", Panel(), {}};
    if (FFacade.OnKeyPress)
      h.AddServerEvent("keypress", {"this", "%0.nm", "char", "_gkp_(%0, %1)"}, send("keypress"), onPanel);
    if (FFacade.OnKeyDown)
      h.AddServerEvent("keydown", {"this", "%0.nm", "key", "_gkc_(%0, %1)", "ss", "_pss_(%0, %1)"}, send("keydown"),
                       onPanel);
    if (FFacade.OnKeyUp)
      h.AddServerEvent("keyup", {"this", "%0.nm", "key", "_gkc_(%0, %1)", "ss", "_pss_(%0, %1)"}, send("keyup"),
                       onPanel);
  }
}

void TNorvaJSForm::BuildConfig() {
  const TNorvaFormSettings& settings = FFacade.Settings();
  TNorvaJSHelper& h = JSHelper();
  TExtObject* window = Window();
  TExtObject* panel = Panel();
  if (FFacade.OnAjaxEvent) OnAjaxEvent = FFacade.OnAjaxEvent;
  // Registration comes first, so the form's name exists before the statements below use it.
  RegisterForm();
  if (settings.FirstForm) {
    Emit("Ext.util.Format.decimalSeparator=" + QuoteJS(settings.DecimalSeparator) + ";");
    Emit("Ext.util.Format.thousandSeparator=" + QuoteJS(settings.ThousandSeparator) + ";");
  }
  if (settings.MainForm) IdleTimer();
  if (!FPageMode) WindowConfig();
  // A login form hooks its resize; every other form clears the client's login form reference.
  if (settings.LoginForm)
    Emit("addLoginResizeEvent(" + window->JSName() + ");");
  else
    Emit("norvaVars._loginFrm=null;");
  if (RTL()) {
    h.SetConfig("rtl", {true}, window);
    h.SetConfig("rtl", {true}, panel);
  }
  if (settings.MainForm) MainFormConfig();
  if (!FPageMode) {
    const TFormBorderStyle bs = FFacade.BorderStyle();
    // Tracing bsNoneSizeable: it is not framed, so no max/min buttons are set; it is headless,
    // losing header and border; and it stays resizable.
    const bool framed =
        bs != TFormBorderStyle::bsNone && bs != TFormBorderStyle::bsDialog && bs != TFormBorderStyle::bsNoneSizeable;
    if (framed) {
      h.SetConfig("maximizable", {FFacade.FBorderIcons.Maximize}, window);
      h.SetConfig("minimizable", {FFacade.FBorderIcons.Minimize}, window);
    }
    if (!FFacade.FBorderIcons.SystemMenu) h.SetConfig("closable", {false}, window);
    if (!FFacade.Movable()) h.SetConfig("draggable", {false}, window);
    const bool headless = bs == TFormBorderStyle::bsNone || bs == TFormBorderStyle::bsNoneSizeable;
    if (headless) {
      h.SetConfig("header", {false}, window);
      h.SetConfig("border", {false}, window);
    }
    const bool sizeable = bs == TFormBorderStyle::bsSizeable || bs == TFormBorderStyle::bsSizeToolWin ||
                          bs == TFormBorderStyle::bsNoneSizeable;
    h.SetConfig("resizable", {sizeable}, window);
    if (settings.ConstrainForms) h.SetConfig("constrain", {true}, window);
  }
  KeyHandling();
  // With server alignment outside page mode, window size, position and state changes are sent to
  // the server, and so is a viewport resize when there is a viewport.
  if (!FPageMode && EffectiveAlignmentControl() == TNorvaAlignmentControl::norvaAlignmentServer) {
    auto send = [this](const std::string& method) {
      return TNorvaEventHandler{[](TExtObject*, const std::string&, const TNorvaStrings*) {}, this, method};
    };
    const TServerEventOptions onWindow{"", "", window, {}};
    h.AddServerEvent("resize", {"this", "%0.nm", "w", "%1", "h", "%2"}, send("resize"), onWindow);
    h.AddServerEvent("move", {"this", "%0.nm", "x", "%1", "y", "%2"}, send("move"), onWindow);
    h.AddServerEvent("maximize", {}, send("maximize"), onWindow);
    h.AddServerEvent("minimize", {}, send("minimize"), onWindow);
    h.AddServerEvent("restore", {}, send("restore"), onWindow);
    if (TExtObject* viewport = Viewport())
      h.AddServerEvent("resize", {"this", "%0.nm", "w", "%1", "h", "%2"}, send("vresize"),
                       TServerEventOptions{"", "", viewport, {}});
  }
  // An active control set before building makes the client post its focused control along with the
  // field values.
  if (FFacade.FActiveControl) FFacade.AskForActiveControl();
  // The runtime reports viewport resizes to the main form unless it opts out.
  if (settings.MainForm && !FFacade.MonitorScreenResize()) h.SetProperty(kNoScreenResize, {true}, panel);
  // An empty caption is written as "&#160;", as SetCaption also does.
  if (FFacade.Caption().empty())
    h.SetConfig("title", {"&#160;"}, window);
  else
    h.SetConfig("title", {FFacade.Caption()}, window);
  // The container's own configuration comes after all of the form's entries.
  TNorvaContainer::BuildConfig();
}

void TNorvaJSForm::HandleControlEvent(const std::string& eventName, const TNorvaStrings& params) {
  std::string e = eventName;
  // Event names are matched case-insensitively, so "Activate" takes the activate branch.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  TNorvaForm& f = FFacade;
  if (e == "beforeclose") {
    // Close runs CloseQuery, so OnClose can still refuse.
    f.Close();
  } else if (e == "activate") {
    if (f.OnActivate) f.OnActivate(&f);
  } else if (e == "deactivate") {
    if (f.OnDeactivate) f.OnDeactivate(&f);
  } else if (e == "show" || e == "afterrender") {
    if (f.OnAfterShow) f.OnAfterShow(&f);
  } else if (e == "hide") {
    FShown = false;
    StoreVisible(false);
  } else if (e == "resize") {
    RunListener("resize", params);  // stores the size without sending it back
    if (f.OnResize) f.OnResize(&f);
  } else if (e == "move") {
    RunListener("enddrag", params);
  } else if (e == "timer") {
    auto* session = dynamic_cast<TNorvaGUISession*>(TExtThread::Current());
    const int seconds = f.Settings().IdleTimeoutSecs;
    // The 1000LL keeps the multiplication in long long.
    if (params.Values("idle") == "1" && session && seconds > 0 && session->IdleMs() > seconds * 1000LL &&
        f.OnSessionIdle)
      f.OnSessionIdle(&f);
  } else if (e == "ready") {
    // Once: a reload of the page builds new forms.
    if (f.FReady) return;
    f.FReady = true;
    if (f.OnReady) f.OnReady(&f);
  } else if (e == "uresize" || e == "cinfo" || e == "bclose") {
    // uresize is dropped unless screen resizes are monitored and w+h is positive. cinfo and bclose
    // always reach SessionEvent, and OnScreenResize runs for uresize and cinfo but not bclose.
    if (e == "uresize" && !f.MonitorScreenResize()) return;
    if (e == "uresize" && params.GetParam("w").AsInteger(0) + params.GetParam("h").AsInteger(0) <= 0) return;
    if (f.SessionEvent) f.SessionEvent(e, params);
    if (e != "bclose" && f.OnScreenResize) f.OnScreenResize(&f);
  } else if (e == "callback" || e == "promptcallback") {
    f.Answer(e == "promptcallback", params);
  } else if (e == "keydown" || e == "keyup") {
    // Monitored keys and previewed key events.
    auto& handler = e == "keydown" ? f.OnKeyDown : f.OnKeyUp;
    int key = params.GetParam("key").AsInteger(0);
    // Only the low three bits of the shift state are kept.
    const int shift = params.GetParam("ss").AsInteger(0) & 7;
    if (handler) handler(&f, key, shift);
  } else if (e == "keypress") {
    const std::string text = params.GetParam("char").AsString();
    // Only the first byte of the posted character is used; an empty one gives '\0'.
    char key = text.empty() ? '\0' : text[0];
    if (f.OnKeyPress) f.OnKeyPress(&f, key);
  } else if (e == "submit") {
    if (f.OnSubmit) f.OnSubmit(&f);
  } else if (e == "cancel") {
    if (f.OnCancel) f.OnCancel(&f);
  }
}

// --- posted values ----------------------------------------------------------------------

void TNorvaJSForm::ApplyPostedValues(const std::string& postText) {
  // The lines' names are views into the text decoded once.
  std::string decoded;
  // The lines' names are views into decoded, which lives until the end of this method.
  PercentDecodeInto(postText, decoded);
  std::vector<TPostedLine> lines;
  // One line per '&' plus one, so the vector never reallocates and the views stay put.
  lines.reserve(static_cast<size_t>(std::count(decoded.begin(), decoded.end(), '&')) + 1);
  for (size_t start = 0;;) {
    const size_t amp = decoded.find('&', start);
    const std::string_view piece =
        std::string_view(decoded).substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    // A piece starts out entirely as the Name. "a=1&b&" splits into "a=1", "b" and an empty piece.
    lines.push_back(TPostedLine{piece, false, true, {}});
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  std::vector<TPostedLine> deferred;
  for (size_t i = lines.size(); i-- > 0;) {
    TPostedLine& line = lines[i];
    const size_t eq = line.Name.find('=');
    // A piece without '=' keeps HasValue false, and no field ever matches it.
    if (eq == std::string_view::npos) continue;
    const std::string_view rawValue = line.Name.substr(eq + 1);
    line.Name = line.Name.substr(0, eq);
    line.HasValue = true;
    // This compares against the pseudo field name without its trailing '='. The line is used up
    // here, and its value is decoded once more for TakeActiveControl.
    if (line.Name == std::string_view(kActiveControlField, std::char_traits<char>::length(kActiveControlField) - 1)) {
      FFacade.TakeActiveControl(PercentDecode(rawValue));
      line.Live = false;
      continue;
    }
    // The value is decoded a second time, so a posted "%2541" first becomes "%41" and then "A".
    PercentDecodeInto(rawValue, line.Value);
    RemoveZeroWidthSpaces(line.Value);
    // Values wrapped in chr(3) go after all others (they depend on them,
    // such as a selection that refers to a list posted beside it). Only a
    // value that holds a chr(3) can be one.
    if (line.Value.find(kPostedTypeMark) == std::string::npos) continue;
    const TNorvaPostedValue posted = ParsePostedValue(line.Value);
    // A negative Error selects the parsed Value; otherwise the raw value is checked for the
    // wrapping marks.
    const std::string& bare = posted.Error < 0 ? posted.Value : line.Value;
    // A value is deferred only when it is longer than one character and starts and ends with the
    // mark.
    if (bare.size() > 1 && bare.front() == kPostedTypeMark && bare.back() == kPostedTypeMark) {
      deferred.push_back(std::move(line));
      // The moved-from line stays in the list but is no longer live, so the first pass skips it.
      line.Live = false;
    }
  }
  auto apply = [this](std::vector<TPostedLine>& list) {
    // Value-change handlers must not block: they run while values are applied
    // (unless the application chose the less safe synchronous mode).
    std::optional<TNorvaBlockingGuard> guard;
    // The guard lives for one pass, and each pass gets its own.
    if (!FFacade.Settings().LessSafeSync) guard.emplace();
    // A pass in which every line is empty or is the session id applies nothing.
    const bool onlySessionId = std::all_of(
        list.begin(), list.end(), [](const TPostedLine& l) { return l.Empty() || (l.HasValue && l.Name == "_S_ID"); });
    if (onlySessionId) return;
    ApplyLines(*this, list);
    // Containers owned by the form but without a parent take whatever lines the child tree left
    // over.
    for (TNorvaGUIBaseComponent* c : FFacade.Components())
      if (auto* floating = c->AsContainer(); floating && floating != this && !floating->Parent())
        ApplyLines(*floating, list);
  };
  apply(lines);
  // The deferred values are applied only after every other value.
  if (!deferred.empty()) apply(deferred);
}

// --- waiting --------------------------------------------------------------------------------

namespace {

// Counts the waits in progress on this thread, nested ones included. MustWait refuses to block
// while it is above zero.
thread_local int tWaits = 0;

class TSessionWaiter : public TNorvaModalWaiter {
public:
  explicit TSessionWaiter(TNorvaGUISession& session) : FSession(session) {}
  // The waiter blocks only when the application enables synchronous operations.
  bool Blocking() override { return FSession.Application() && FSession.Application()->EnableSynchronousOperations(); }
  bool CanWait() override { return FSession.FWorker && FSession.FWorker->IsOwnThread(); }
  // Each step handles queued browser requests, so answers and closes can end the wait.
  void WaitStep() override { FSession.ProcessEventQueue(); }

private:
  TNorvaGUISession& FSession;
};

}  // namespace

std::shared_ptr<TNorvaModalWaiter> SessionModalWaiter() {
  auto* session = dynamic_cast<TNorvaGUISession*>(TExtThread::Current());
  // Without a GUI session there is no waiter, and MustWait then returns false.
  if (!session) return nullptr;
  return std::make_shared<TSessionWaiter>(*session);
}

bool TNorvaForm::MustWait(const char* method) {
  // A false result sends the caller down the non-blocking path.
  if (!Waiter || !Waiter->Blocking()) return false;
  // Not on the worker thread, while posted values are applied, while an
  // exception is being handled or inside another wait: the thread must not block.
  if (!Waiter->CanWait() || TNorvaBlockingGuard::Active() || std::current_exception() || tWaits > 0)
    throw ENorvaGUIException(std::string("Blocking method ") + method + " can not be called here.");
  return true;
}

void TNorvaForm::Wait(const std::function<bool()>& done) {
  struct TWaiting {
    bool& flag;
    int& depth;
    // The flag, the depth and the thread counter are restored on every exit, an exception
    // included.
    TWaiting(bool& f, int& d) : flag(f), depth(d) {
      flag = true;
      ++depth;
      ++tWaits;
    }
    ~TWaiting() {
      flag = false;
      --depth;
      --tWaits;
    }
  } waiting(FWaiting, FWaitDepth);
  // WaitStep raises EAbort when the session ends: the thread leaves at once.
  while (FWaiting && !done()) Waiter->WaitStep();
}

TNorvaMessageBox TNorvaForm::MessageBox() const {
  TNorvaMessageBox box;
  // Message boxes are bound to the form's main client object.
  box.FormObject = FJSForm->MainObject()->JSName();
  box.Title = FSettings.Title;
  box.RightToLeft = FSettings.RightToLeft;
  box.Captions = Captions;
  return box;
}

int TNorvaForm::ShowModal() {
  // An already shown form is not shown again, and the call returns mrNone.
  if (FJSForm->FShown) return mrNone;
  FModalCallback = nullptr;
  FModalResult = mrNone;
  DoShow(true);
  // When it cannot block, this returns mrNone right after showing. The result then arrives only
  // through SetModalResult or Close.
  if (!MustWait("ShowModal()")) return mrNone;
  // After Close has cleared FWaiting, this returns whatever FModalResult holds, possibly mrNone.
  Wait([this] { return FModalResult != mrNone; });
  return FModalResult;
}

void TNorvaForm::ShowModal(TNorvaModalCallback callback) {
  if (FJSForm->FShown) return;
  FModalResult = mrNone;
  FModalCallback = std::move(callback);
  DoShow(true);
}

void TNorvaForm::ShowMessage(const std::string& msg) {
  // MustWait runs before any state changes, so if it throws, the previous answer state is left as
  // it was.
  const bool wait = MustWait("ShowMessage()");
  FAnswered = false;
  FMessageCallback = nullptr;
  CheckSession().JSCode(MessageBox().ShowMessage(msg, wait));
  if (wait) Wait([this] { return FAnswered; });
}

void TNorvaForm::ShowMessage(const std::string& msg, TNorvaModalCallback callback) {
  FMessageCallback = std::move(callback);
  // The presence of a callback decides whether the client asks for an answer.
  CheckSession().JSCode(MessageBox().ShowMessage(msg, static_cast<bool>(FMessageCallback)));
}

int TNorvaForm::MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons) {
  const bool wait = MustWait("MessageDlg()");
  FAnswered = false;
  FMessageCallback = nullptr;
  CheckSession().JSCode(MessageBox().MessageDlg(msg, type, buttons, wait));
  if (!wait) return mrNone;
  Wait([this] { return FAnswered; });
  return FLastButton;
}

void TNorvaForm::MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                            TNorvaModalCallback callback) {
  FMessageCallback = std::move(callback);
  CheckSession().JSCode(MessageBox().MessageDlg(msg, type, buttons, static_cast<bool>(FMessageCallback)));
}

void TNorvaForm::Prompt(const std::string& msg, const std::string& value, TMsgDlgType type,
                        const TMsgDlgButtons& buttons, TNorvaPromptCallback callback, bool multiline) {
  FPromptCallback = std::move(callback);
  CheckSession().JSCode(MessageBox().Prompt(msg, value, type, buttons, multiline));
}

int TNorvaForm::Prompt(const std::string& msg, const std::string& value, TMsgDlgType type,
                       const TMsgDlgButtons& buttons, bool multiline) {
  const bool wait = MustWait("Prompt()");
  FAnswered = false;
  FPromptCallback = nullptr;
  CheckSession().JSCode(MessageBox().Prompt(msg, value, type, buttons, multiline));
  if (!wait) return mrNone;
  Wait([this] { return FAnswered; });
  return FLastButton;
}

void TNorvaForm::ShowToast(const std::string& msg) { CheckSession().JSCode(TNorvaMessageBox::Toast(msg)); }

void TNorvaForm::Answer(bool prompt, const TNorvaStrings& params) {
  // The button id is mapped to a result before any callback runs.
  FLastButton = ButtonResult(params.Values("ButtonID"));
  if (prompt) {
    FLastPromptText = params.GetParam("text").AsString();
    if (FPromptCallback) FPromptCallback(this, FLastButton, FLastPromptText);
  } else {
    // Emptied first: the callback may show the next message box.
    TNorvaModalCallback callback = std::move(FMessageCallback);
    FMessageCallback = nullptr;
    if (callback) callback(this, FLastButton);
  }
  // Set after the callbacks, so a blocking Wait only sees the answer once they are done.
  FAnswered = true;
}

// --- facade ---------------------------------------------------------------------------------

TNorvaForm::TNorvaForm(const std::string& className, const TNorvaFormSettings& settings)
    : TNorvaGUIBaseComponent(nullptr),
      FClassName(className.empty() ? "TNorvaGUIForm" : className),
      FSettings(settings) {
  FJSForm = new TNorvaJSForm(*this);
  Waiter = SessionModalWaiter();
}

TNorvaForm::~TNorvaForm() {
  // Set first, so Close does nothing while OnDestroy runs.
  FDestroying = true;
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      // Errors from OnDestroy are reported and never leave the destructor.
      ReportError(Name(), std::current_exception());
    }
  }
}

void TNorvaForm::ReportError(const std::string& component, std::exception_ptr error) {
  // An ErrorReport handler takes over completely. Otherwise the text comes from std::exception or
  // stays "unknown error", and it is added to a GUI session's error lines.
  if (ErrorReport) {
    ErrorReport(component, error);
    return;
  }
  std::string text = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  if (auto* session = dynamic_cast<TNorvaGUISession*>(TExtThread::Current()))
    session->AddErrorLine(component + ": " + text);
}

void TNorvaForm::Render() {
  if (!TExtThread::Current()) return;
  size_t before = 0;
  // The loop repeats while the component count changes. Controls created during a pass, for
  // example by OnNewComponent, are rendered in the next pass, and the tab order is renumbered
  // again.
  do {
    before = CountComponents(*this);
    FJSForm->RenumberTabOrder();
    // Controls outside the child tree (floating ones) first, then the tree
    // with every container after its children, the form last.
    std::vector<TNorvaControl*> order;
    order.reserve(before + 1);
    for (TNorvaGUIBaseComponent* c : Components())
      if (auto* control = c->AsControl(); control && control != FJSForm && !control->Parent())
        PostOrder(control, order);
    PostOrder(FJSForm, order);
    AnnounceNewControls(order);
    // Each step runs over every control before the next step starts. An exception in one control
    // is reported, and the remaining controls continue.
    static constexpr void (TNorvaControl::*kSteps[])() = {&TNorvaControl::ComputeLayout, &TNorvaControl::ConfigStep,
                                                          &TNorvaControl::CreationFollowUp, &TNorvaControl::BoundsStep};
    for (auto step : kSteps) {
      for (TNorvaControl* control : order) {
        try {
          (control->*step)();
        } catch (...) {
          ReportError(control->Name().empty() ? control->ClassName() : control->Name(), std::current_exception());
        }
      }
    }
  } while (CountComponents(*this) != before);
}

void TNorvaForm::AnnounceNewControls(const std::vector<TNorvaControl*>& order) {
  auto* session = dynamic_cast<TNorvaGUISession*>(TExtThread::Current());
  TNorvaSessionApplication* application = session ? session->Application() : nullptr;
  TNorvaGUIMainModule* module = application ? application->MainModule() : nullptr;
  if (!module || !module->OnNewComponent) return;
  // A control is new until its configuration step has run.
  for (TNorvaControl* control : order) {
    // A control is skipped when it is the form itself or has already rendered.
    if (control == FJSForm || control->Rendered()) continue;
    try {
      module->OnNewComponent(control);
    } catch (...) {
      ReportError(control->Name().empty() ? control->ClassName() : control->Name(), std::current_exception());
    }
  }
}

void TNorvaForm::SetCaption(const std::string& v) {
  // An unchanged caption writes no script. A change after rendering outside page mode is sent with
  // setTitle.
  if (v == FCaption) return;
  FCaption = v;
  if (FJSForm->Rendered() && !FJSForm->PageMode())
    FJSForm->JSHelper().CallMethod("setTitle", {v.empty() ? std::string("&#160;") : v}, FJSForm->Window());
}

void TNorvaForm::DoShow(bool modal) {
  TNorvaJSForm& js = *FJSForm;
  // For a visible form, only the modal flag is added, and only while the window's configuration is
  // open.
  if (js.Visible()) {
    if (modal && js.Window()->IsConfigAvailable()) js.JSHelper().SetConfig("modal", {true}, js.Window());
    return;
  }
  if (OnBeforeShow) {
    try {
      OnBeforeShow(this);
    } catch (...) {
      ReportError(Name(), std::current_exception());
    }
  }
  js.StoreVisible(true);
  Render();
  TNorvaJSHelper& h = js.JSHelper();
  if (js.PageMode()) {
    TExtObject* panel = js.Panel();
    // Page mode places the panel in the viewport under client alignment, and renders it into the
    // page body otherwise.
    if (js.EffectiveAlignmentControl() == TNorvaAlignmentControl::norvaAlignmentClient && js.Viewport())
      h.SetConfigOrCallText("items", "[" + panel->JSName() + "]", "add", js.Viewport());
    else
      h.CallMethodText("render", "Ext.getBody()", panel);
    h.CallGlobal("_saf_", {panel});
  } else {
    TExtObject* window = js.Window();
    if (modal && window->IsConfigAvailable()) h.SetConfig("modal", {true}, window);
    h.CallMethod("show", {""}, window);
    h.SetProperty("retfalse.beforeclose", {1}, window);
    h.CallGlobal("_axy_", {window});
  }
  // The screen mask and the initial maximize happen on the first show only.
  if (!js.FShownOnce) {
    if (js.ScreenMask().Enabled)
      Emit("_shmask_(" + (js.PageMode() ? js.Panel() : js.Window())->JSName() + ", false, true);");
    if (FWindowState == TFormWindowState::wsMaximized && !js.PageMode()) h.CallMethod("maximize", {}, js.Window());
  }
  FocusActiveControl();
  if (OnShow) {
    try {
      OnShow(this);
    } catch (...) {
      ReportError(Name(), std::current_exception());
    }
  }
  if (!js.FShownOnce) {
    // The icon and the ready request are also first-show only, and HandleControlEvent runs OnReady
    // only once.
    if (!FIcon.empty() && !js.PageMode()) h.CallMethod("setIcon", {IconUrl(FIcon)}, js.Window());
    // The browser answers once the form is on screen (OnReady).
    if (OnReady) Emit("ajaxRequest(" + js.MainObject()->JSName() + ",\"ready\",{});");
  }
  js.FShownOnce = true;
  js.FShown = true;
}

void TNorvaForm::SetIcon(std::string bytes) {
  FIcon = std::move(bytes);
  // Before the first show, DoShow applies the icon. After it, empty bytes send an empty icon.
  if (FJSForm->FShownOnce && !FJSForm->PageMode())
    FJSForm->JSHelper().CallMethod("setIcon", {FIcon.empty() ? std::string() : IconUrl(FIcon)}, FJSForm->Window());
}

TNorvaControl* TNorvaForm::ActiveControl() const {
  if (!FActiveControl) return nullptr;
  const auto& owned = Components();
  // The stored control is returned only while the form still owns it.
  return std::find(owned.begin(), owned.end(), FActiveControl) == owned.end() ? nullptr : FActiveControl;
}

void TNorvaForm::SetActiveControl(TNorvaControl* control) {
  FActiveControl = control;
  // The client is asked only after rendering, since BuildConfig asks for a control set earlier.
  if (FJSForm->Rendered() && control) AskForActiveControl();
  if (FJSForm->FShown) FocusActiveControl();
}

void TNorvaForm::AskForActiveControl() {
  // The request is written once per form.
  if (FActiveControlPosted) return;
  FActiveControlPosted = true;
  FJSForm->JSHelper().SetProperty(kPostActiveControl, {true}, FJSForm->Panel());
}

void TNorvaForm::TakeActiveControl(const std::string& clientName) {
  for (TNorvaGUIBaseComponent* c : Components())
    if (TNorvaControl* control = c->AsControl(); control && control != FJSForm && control->MainName() == clientName) {
      FActiveControl = control;  // the browser has the focus there already
      return;
    }
}

void TNorvaForm::FocusActiveControl() {
  TNorvaControl* control = ActiveControl();
  if (!control || !control->CanFocus() || !TExtThread::Current()) return;
  // Delayed: the window's show has to finish before a field takes the focus.
  control->JSHelper().CallMethod("focus", {false, true}, control->MainObject());
}

void TNorvaForm::Close() {
  // Close returns early while the form is being destroyed, is already closing, or has been
  // released.
  if (Destroying() || FJSForm->FClosing || FReleased) return;
  FWaiting = false;  // a blocking ShowModal returns
  if (!CloseQuery()) return;
  // Released last, outside the closing mark: Release may free this form.
  if (FReleased && Release) Release(this);
}

bool TNorvaForm::CloseQuery() {
  TNorvaJSForm& js = *FJSForm;
  struct TClosing {
    bool& flag;
    explicit TClosing(bool& f) : flag(f) { flag = true; }
    ~TClosing() { flag = false; }
  } closing(js.FClosing);
  // OnClose runs only for a shown form. A refusal resets the modal result and leaves the form as
  // it is.
  if (js.FShown && OnClose) {
    bool canClose = true;
    OnClose(this, canClose);
    if (!canClose) {
      FModalResult = mrNone;
      return false;
    }
  }
  // The main and login forms never survive closing.
  const bool free = FSettings.MainForm || FSettings.LoginForm || FFreeOnClose;
  // The form is marked hidden before the callback runs, so a callback that shows it again is not
  // undone.
  js.FShown = false;
  js.StoreVisible(false);
  // The modal callback gets the result whether the form is kept or freed:
  // a freed dialog would otherwise never report it.
  if (TNorvaModalCallback callback = std::move(FModalCallback)) {
    FModalCallback = nullptr;
    callback(this, FModalResult);
  }
  // A form that is to be freed is only flagged here, and Close calls Release after the closing
  // mark is gone. Any other form is hidden on the client.
  if (free && Release) {
    FReleased = true;
    return true;
  }
  if (js.Rendered() && !js.PageMode()) js.JSHelper().CallMethod("hide", {}, js.Window());
  return true;
}

void TNorvaForm::SetModalResult(int v) {
  FModalResult = v;
  // Any result other than mrNone closes a shown form, which also ends a blocking ShowModal.
  if (v != mrNone && FJSForm->FShown) Close();
}

}  // namespace norva
