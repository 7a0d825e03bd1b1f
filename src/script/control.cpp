/*
 * Implements the base control that the layout, rendering and event code all build on. Free helpers
 * turn colours, borders, cursors and fonts into CSS, and turn client event lines into the script
 * calls that register them. Setters store each value and, once the control is rendered, either
 * send one browser call or set a flag that a later step consumes. Per control, ComputeLayout
 * decides which of x, y, width and height the server owns, and BoundsStep then sends only those.
 * ConfigStep builds the configuration on its first call and defers to UpdateStep on every later
 * call. Browser events arrive through ProcessEvent, which sets the thread's event record, applies
 * posted form values and dispatches to the server handlers and then RunEvent.
 */
#include "script/control.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "script/container.h"
#include "script/form.h"
#include "script/js_encode.h"
#include "server/exceptions.h"
#include "server/script_marks.h"
#include "session/ext_thread.h"
#include "session/gui_session.h"

namespace norva {

namespace {

// Compares ASCII letters case-insensitively, checking the lengths first. Each byte is cast to
// unsigned char because std::tolower is undefined for negative char values.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Takes its argument by value and lower-cases that copy in place.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Treats every byte up to and including space, control characters among them, as blank. For
// example "\t ab \n" gives "ab", and an all-blank string gives "".
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Only the low 8 bits of v are used. For example 171 gives "AB".
std::string Hex2(int v) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// RGB (0x00BBGGRR) of the system colours by index; the light theme's values.
int64_t SystemColor(int index) {
  static const int64_t table[] = {0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xF0F0F0, 0xFFFFFF, 0x000000, 0x000000,
                                  0x000000, 0xFFFFFF, 0xD4D0C8, 0xD4D0C8, 0x808080, 0xD77800, 0xFFFFFF, 0xF0F0F0,
                                  0xA0A0A0, 0x808080, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
                                  0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xD77800, 0xF0F0F0};
  // An index outside the table gives 0.
  return index >= 0 && index < static_cast<int>(std::size(table)) ? table[index] : 0;
}

// Parameter names are paired with placeholders, where %0.nm is the source object's name and %1
// onward are the event's arguments. The names must match the ones RunListener reads: X, Y and B
// for the mouse buttons, w and h for resize, x and y for enddrag.
TJSValues BaseListenerParams(const std::string& event) {
  if (event == "mousedown") return {"This", "%0.nm", "X", "%1", "Y", "%2", "B", "%3"};
  if (event == "mouseup") return {"this", "%0.nm", "X", "%1", "Y", "%2", "B", "%3"};
  if (event == "resize") return {"this", "%0.nm", "w", "%1", "h", "%2"};
  if (event == "enddrag") return {"this", "%0.nm", "x", "%1", "y", "%2"};
  return {"this", "%0.nm"};
}

// Swaps the browser's button codes 1 and 2, and maps any other code to 0. For example B=1 gives 2,
// B=2 gives 1, and a missing B or B=3 gives 0.
int MouseButton(const TNorvaStrings& params) {
  const int b = params.GetParam("B").AsInteger(0);
  return b == 1 ? 2 : b == 2 ? 1 : 0;
}

// Restores the thread's event record when a dispatch ends (a nested dispatch
// inside a modal wait gives the outer one back).
class TEventRecordScope {
public:
  // The current record is saved before the new one replaces it.
  explicit TEventRecordScope(TNorvaEventRecord record) : FSaved(CurrentEventRecord()) {
    CurrentEventRecord() = std::move(record);
  }
  // Runs on unwinding too, so a handler that throws still hands the outer record back.
  ~TEventRecordScope() { CurrentEventRecord() = FSaved; }
  TEventRecordScope(const TEventRecordScope&) = delete;
  TEventRecordScope& operator=(const TEventRecordScope&) = delete;

private:
  TNorvaEventRecord FSaved;
};

}  // namespace

// --- free helpers -------------------------------------------------------------------

std::string ColorToCSS(TColor color) {
  // The two special values map to fixed CSS text before any byte handling.
  if (color == clNone) return "none";
  if (color == clTransparent) return "rgba(0,0,0,0)";
  int64_t rgb = color;
  // A negative colour, or one with any high-byte bit set, is a system colour whose low byte
  // indexes the table.
  if (color < 0 || (color & 0xFF000000) != 0) rgb = SystemColor(static_cast<int>(color & 0xFF));
  // Colours are stored as 0x00BBGGRR, so the low byte is red and comes out first. For example
  // 0x0000FF gives "#FF0000".
  return "#" + Hex2(static_cast<int>(rgb & 0xFF)) + Hex2(static_cast<int>((rgb >> 8) & 0xFF)) +
         Hex2(static_cast<int>((rgb >> 16) & 0xFF));
}

// Any style without a case gives "", which BuildConfig takes as "send no border".
std::string BorderCSS(TNorvaBorderStyle style) {
  switch (style) {
    case TNorvaBorderStyle::ubsNone:
      return "none";
    case TNorvaBorderStyle::ubsSingle:
    case TNorvaBorderStyle::ubsSolid:
      return "thin solid gray";
    case TNorvaBorderStyle::ubsInset:
      return "thin inset white";
    case TNorvaBorderStyle::ubsOutset:
      return "thin outset white";
    case TNorvaBorderStyle::ubsFrameLowered:
      return "2px groove white";
    case TNorvaBorderStyle::ubsFrameRaised:
      return "2px ridge white";
    default:
      return std::string();
  }
}

// Codes without a case return false and leave name untouched, so UpdateStep sends nothing for
// them. Two codes return true with an empty name, which clears the cursor style.
bool CursorCSS(int cursor, std::string& name) {
  switch (cursor) {
    case 0:
    case -1:
    case -2:
      name = "default";
      return true;
    case -3:
      name = "crosshair";
      return true;
    case -4:
      name = "text";
      return true;
    case -6:
    case -12:
    case -22:
      name = "move";
      return true;
    case -7:
      name = "s-resize";
      return true;
    case -8:
      name = "nwse-resize";
      return true;
    case -9:
      name = "w-resize";
      return true;
    case -10:
      name = "n-resize";
      return true;
    case -11:
    case -17:
      name = "wait";
      return true;
    case -13:
      name = "no-drop";
      return true;
    case -14:
      name = "col-resize";
      return true;
    case -15:
      name = "row-resize";
      return true;
    case -16:
    case -18:
      name.clear();
      return true;
    case -19:
      name = "progress";
      return true;
    case -20:
      name = "help";
      return true;
    case -21:
      name = "pointer";
      return true;
    default:
      return false;
  }
}

// Folds a multi-line function into one line of script. Line comments become block comments closed
// at the line end. Newlines and tabs outside strings become spaces, and inside strings only tabs
// are changed.
std::string NormalizeEventFunction(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  char quote = 0;
  bool inComment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inComment) {
      if (c == '\r' || c == '\n') {
        out += "*/ ";
        inComment = false;
      } else {
        out += c;
      }
      continue;
    }
    if (quote) {
      out += c == '\t' ? ' ' : c;
      // A backslash copies the next character as well, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      out += c;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/' && (i == 0 || text[i - 1] != ':')) {
      out += "/*";
      ++i;
      inComment = true;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  // A comment still open at the end of the text is closed here.
  if (inComment) out += "*/";
  // Drops whatever lies between the first "function" and the next '('. For example "function foo
  // (a)" becomes "function(a)".
  const size_t f = out.find("function");
  if (f != std::string::npos) {
    const size_t from = f + 8;
    const size_t paren = out.find('(', from);
    if (paren != std::string::npos) out.erase(from, paren - from);
  }
  return out;
}

// Reads lines of the form "[key.]name=function", where the key defaults to "@". For example
// "window.OnShow=function f(){}" gives Key "window", Event "\"show\"" and Function "function(){}".
// A line without '=' keeps the whole text as the name and gets an empty function. Only blank lines
// return false.
bool ParseClientEventLine(const std::string& line, TNorvaClientEventLine& out) {
  const std::string trimmed = Trim(line);
  if (trimmed.empty()) return false;
  const size_t eq = trimmed.find('=');
  std::string name = Trim(trimmed.substr(0, eq));
  const std::string function = eq == std::string::npos ? std::string() : trimmed.substr(eq + 1);
  out.Key = "@";
  if (const size_t dot = name.find('.'); dot != std::string::npos) {
    out.Key = name.substr(0, dot);
    name = name.substr(dot + 1);
  }
  // The prefix test is case-insensitive, so "onClick" and "ONCLICK" both give "click".
  if (name.size() >= 2 && EqualsNoCase(name.substr(0, 2), "on")) name = name.substr(2);
  out.Event = "\"" + Lower(name) + "\"";
  out.Function = NormalizeEventFunction(function);
  return true;
}

// Converts points to pixels, rounded, since 36 is half of 72. For example Size 9 at 96 pixels per
// inch gives (864+36)/72 = 12, returned as -12.
int TNorvaFont::Height() const { return -((Size * kPixelsPerInch + 36) / 72); }

void TNorvaFont::SetHeight(int height) {
  // A negative height is the character height in pixels; a positive one
  // includes the leading, which this server does not know: both give the size.
  const int pixels = height < 0 ? -height : height;
  // Rounds back to points. For example -12 at 96 pixels per inch gives (864+48)/96 = 9.
  Size = (pixels * 72 + kPixelsPerInch / 2) / kPixelsPerInch;
}

// Weight, style and decoration are always emitted so they override inherited values. The family is
// emitted only when a name is set.
std::vector<std::pair<std::string, std::string>> TNorvaFont::CSS() const {
  std::vector<std::pair<std::string, std::string>> css;
  if (!Name.empty()) css.emplace_back("font-family", Name);
  css.emplace_back("font-size", std::to_string(Size) + "pt");
  // The theme's text colour is left to the theme (disabled fields grey it).
  if (Color != kThemeColor && Color != clNone) css.emplace_back("color", ColorToCSS(Color));
  css.emplace_back("font-weight", Style & fsBold ? "bold" : "normal");
  css.emplace_back("font-style", Style & fsItalic ? "italic" : "normal");
  std::string decoration;
  if (Style & fsUnderline) decoration = "underline";
  // With both flags set the result is "underline line-through".
  if (Style & fsStrikeOut) decoration += decoration.empty() ? "line-through" : " line-through";
  css.emplace_back("text-decoration", decoration.empty() ? "none" : decoration);
  return css;
}

std::string TNorvaFont::CSSObject() const {
  std::string text = "{";
  // A length above 1 means an entry already follows the "{", so a comma is needed.
  for (const auto& [name, value] : CSS()) text += (text.size() > 1 ? "," : "") + QuoteJS(name) + ":" + QuoteJS(value);
  return text + "}";
}

std::string TNorvaFont::CSSText() const {
  std::string text;
  // Builds an inline style string such as "font-size:9pt;font-weight:bold".
  for (const auto& [name, value] : CSS()) text += (text.empty() ? "" : ";") + name + ":" + value;
  return text;
}

std::string TNorvaMask::ConfigText() const {
  std::string text = "{ldMask:" + std::string(Enabled ? "true" : "false");
  if (!Message.empty()) text += ",maskMsg:" + QuoteJS(Message);
  text += ",maskWaitData:" + std::string(WaitData ? "true" : "false");
  text += ",maskUseMsg:" + std::string(ShowMessage ? "true" : "false");
  // The attributes object is added only when the colour or the opacity differs from the values
  // compared here.
  if (Color != 13421772 || Opacity != 0.5)
    text += ",maskAttribs:{color:" + QuoteJS(ColorToCSS(Color)) + ",opacity:" + FloatToJS(Opacity) + "}";
  return text + "}";
}

TNorvaEventRecord& CurrentEventRecord() {
  // Each thread keeps its own record, so the request thread and the session worker do not
  // overwrite each other's record.
  static thread_local TNorvaEventRecord record;
  return record;
}

void TNorvaClientObject::HandleExtEvent(TNorvaGUISession& session, const std::string& eventName) {
  auto* control = static_cast<TNorvaControl*>(FAttachedComponent);
  // An object with no attached control has nothing to dispatch to.
  if (!control) return;
  // A handler on the session's worker may wait in a modal loop past the end
  // of this request: it gets its own lines. On the request's thread the
  // handlers read the request itself.
  if (session.OnOwnWorker())
    control->ProcessEvent(this, eventName, TNorvaStrings(session.EventParams()));
  else
    control->ProcessEvent(this, eventName, TNorvaStrings::OfCurrentRequest(session));
}

// --- construction -----------------------------------------------------------------------

TNorvaControl::TNorvaControl(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width, int height)
    : TNorvaGUIBaseComponent([owner] {
        // The check runs inside the base-class initialiser, so the base never receives a null
        // owner.
        if (!owner) throw ENorvaGUIException("Fatal Error: Control can not be created  with a nil Owner.");
        return owner;
      }()),
      FWidth(width),
      FHeight(height) {
  // Walks up the owner chain to the first form. FForm stays null when no owner is a form.
  for (TNorvaGUIBaseComponent* o = owner; o && !FForm; o = o->Owner())
    if (auto* form = dynamic_cast<TNorvaForm*>(o)) FForm = form->JSForm();
  FSession = TExtThread::Current();
  FInSession = FSession != nullptr;
  FHelper = std::make_unique<TNorvaJSHelper>(this);
  FObjects = std::make_unique<TJSObjectList>(FHelper.get());
  FObjects->FIsMobile = FSession && FSession->Mobile;
  FObjects->SetMainClass(extClass);
  // Outside a session the creation number stays unset. Inside one, the form's counter numbers the
  // controls in creation order, or gives 0 without a form.
  if (FSession) FCreationNumber = FForm ? FForm->NextCreationNumber() : 0;
}

TNorvaControl::~TNorvaControl() {
  *FAlive = false;
  FDestroying = true;
  // The parent's child list must not keep a dangling pointer.
  if (FParent) FParent->RemoveChild(this);
  // The browser objects go with the control only when it was sent and neither
  // its parent nor its form is going away (those take their children along),
  // and never while the session itself ends (no current session then).
  const bool parentGoing = (FParent && FParent->Destroying()) || (FForm && FForm != this && FForm->Destroying());
  // Emitting needs a rendered control, script allowed, no departing parent or form, and the
  // current thread's session being the control's own.
  const bool emit = FRendered && !FNoDestroyScript && !parentGoing && TExtThread::Current() == FSession && FSession;
  for (auto& [key, object] : ClientObjects()) {
    const bool force = object->JSForceDestroy();
    // A force-destroy object gets its destroy script even when its parent is leaving. An
    // auto-destroy object never gets one, and none is sent from another thread's session.
    TExtObject::Free(object, (emit || force) && !object->JSAutoDestroy() && FSession == TExtThread::Current());
  }
}

TNorvaLayoutConfig& TNorvaControl::LayoutConfig() {
  // Created only on first write, so controls without layout settings allocate nothing.
  if (!FLayoutConfig) FLayoutConfig = std::make_unique<TNorvaLayoutConfig>();
  return *FLayoutConfig;
}

const TNorvaLayoutConfig& TNorvaControl::LayoutConfigOrDefault() const {
  // One shared empty config serves every control that never wrote one.
  static const TNorvaLayoutConfig kNone;
  return FLayoutConfig ? *FLayoutConfig : kNone;
}

void TNorvaControl::SetClientClass(const std::string& key, const std::string& extClass) {
  FObjects->SetClass(key, extClass);
}

// Returns null outside a session. A new key is recorded only once, so ClientObjects lists the
// objects in order of first creation.
TExtObject* TNorvaControl::ClientObject(const std::string& key) {
  if (!FInSession) return nullptr;
  if (TExtObject* existing = FObjects->Find(key)) return existing;
  const bool known = std::find(FObjectKeys.begin(), FObjectKeys.end(), key) != FObjectKeys.end();
  TExtObject* created = FObjects->Get<TNorvaClientObject>(key);
  if (created && !known) FObjectKeys.push_back(key);
  return created;
}

// Skips keys whose objects no longer exist.
std::vector<std::pair<std::string, TExtObject*>> TNorvaControl::ClientObjects() const {
  std::vector<std::pair<std::string, TExtObject*>> list;
  for (const std::string& key : FObjectKeys)
    if (TExtObject* o = FObjects->Find(key)) list.emplace_back(key, o);
  return list;
}

// Finds the mark written after the object's creation in the session's script and inserts the
// statement there, so it runs right after the object exists. Without a mark the statement is
// appended.
void TNorvaControl::InsertAfterCreation(TExtObject* object, const std::string& statement) {
  TExtThread& session = CheckSession();
  std::string mark(kAttachMarkOpen);
  mark.append(object->JSName()).append(kAttachMarkClose);
  const size_t at = session.FindMark(mark);
  if (at == std::string::npos)
    session.JSCode(statement);
  else
    session.InsertScript(at, statement);
}

// --- tree ---------------------------------------------------------------------------------

void TNorvaControl::SetParent(TNorvaControl* parent) {
  // The checks run before any detach, so a rejected parent leaves the control where it was.
  if (parent == FParent) return;
  if (parent == this) throw ENorvaGUIException("Error: Self can not be parent");
  auto* container = dynamic_cast<TNorvaContainer*>(parent);
  if (parent && !container) throw ENorvaGUIException("TNorvaControl can not accept child controls.");
  // Parent and child must belong to the same form.
  if (container && container->Form() != FForm)
    throw ENorvaGUIException(ClassName() + ".SetParent(): Parent.OwnerForm must be same as Self.OwnerForm");
  if (FParent) FParent->RemoveChild(this);
  FParent = container;
  if (container) container->AddChild(this);
  // Only a control that inherits its font takes the new parent's font.
  if (container && FParentFont) TakeFont(container->Font());
  // A new parent changes the offsets and the layout, so the bounds are recomputed.
  MarkBoundsChanged();
}

std::string TNorvaControl::FormClientName() const {
  // Gives "null" without a form; otherwise the form's name, or its panel name plus "_C" when the
  // name is empty.
  if (!FForm) return "null";
  if (!FForm->Name().empty()) return FForm->Name();
  return FForm->PanelName() + "_C";
}

std::string TNorvaControl::ControlClientName() {
  const std::string name = Trim(Name());
  // An empty or all-blank name falls back to the main object's name plus "_C".
  return name.empty() ? MainName() + "_C" : name;
}

// --- properties -----------------------------------------------------------------------------

void TNorvaControl::ClampSize(int& width, int& height) const {
  // A zero limit means no limit. The minimum is applied after the maximum, so it wins when they
  // conflict: with Max 100 and Min 150, width 200 becomes 100 and then 150.
  if (FConstraints.MaxWidth > 0 && width > FConstraints.MaxWidth) width = FConstraints.MaxWidth;
  if (FConstraints.MinWidth > 0 && width < FConstraints.MinWidth) width = FConstraints.MinWidth;
  if (FConstraints.MaxHeight > 0 && height > FConstraints.MaxHeight) height = FConstraints.MaxHeight;
  if (FConstraints.MinHeight > 0 && height < FConstraints.MinHeight) height = FConstraints.MinHeight;
}

void TNorvaControl::MarkBoundsChanged() { FBoundsChanged = true; }

void TNorvaControl::SetBounds(int left, int top, int width, int height) {
  // Constraints apply only inside a session, and unchanged bounds do not mark anything.
  if (FInSession) ClampSize(width, height);
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  MarkBoundsChanged();
}

void TNorvaControl::SetConstraints(const TNorvaSizeConstraints& c) {
  FConstraints = c;
  // Reapplies the current bounds so that the new limits clamp them.
  SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TNorvaControl::SetVisible(bool v) {
  if (v == FVisible) return;
  FVisible = v;
  // Before rendering only the field changes, and the configuration carries the state later.
  if (FRendered) FHelper->CallMethod(v ? "show" : "hide");
}

void TNorvaControl::SetEnabled(bool v) {
  if (v == FEnabled) return;
  FEnabled = v;
  // The browser method takes the inverse flag.
  if (FRendered) FHelper->CallMethod("setDisabled", {!v});
}

void TNorvaControl::SetHint(const std::string& v) {
  if (v == FHint) return;
  FHint = v;
  // With hints off the title is sent empty, while the hint text itself is kept.
  if (FRendered) FHelper->CallMethod("setElProp", {"title", FShowHint ? FHint : std::string(), 2});
}

void TNorvaControl::SetShowHint(bool v) {
  if (v == FShowHint) return;
  FShowHint = v;
  if (FRendered) FHelper->CallMethod("setElProp", {"title", FShowHint ? FHint : std::string(), 2});
}

void TNorvaControl::SetTabOrder(int v) {
  if (v == FTabOrder) return;
  FTabOrder = v;
  // The form recomputes the tab order later from the invalidated state.
  if (FForm) FForm->InvalidateTabOrder();
}

void TNorvaControl::SetTabStop(bool v) {
  if (v == FTabStop) return;
  FTabStop = v;
  if (FRendered) FHelper->SetProperty("uTabStop", {v});
  if (FForm) FForm->InvalidateTabOrder();
}

void TNorvaControl::AssignTabIndex(int index) {
  if (index == FTabIndex) return;
  FTabIndex = index;
  // Consumed by UpdateStep, or cleared by BuildConfig once the configuration holds the index.
  FTabIndexChanged = true;
}

void TNorvaControl::SetColor(TColor v) {
  if (v == FColor) return;
  FColor = v;
  // Marks the colour as chosen, which BuildConfig requires before it sends a colour.
  FColorSet = true;
  // clNone and clBtnFace are never sent to a rendered control.
  if (!FRendered || v == clNone || v == clBtnFace) return;
  SendColor(ColorToCSS(v));
}

void TNorvaControl::ConfigColor(const std::string& css) {
  AddStyle("background-color", css);
  // Fields also drop their background image, so the colour shows through.
  if (IsField()) AddStyle("background-image", "none");
}

void TNorvaControl::SendColor(const std::string& css) {
  // Fields take the style on their input element, and other controls take it on their element.
  if (IsField())
    FHelper->CallMethod("setFieldStyle", {"background-color:" + css + ";background-image:none"});
  else
    FHelper->CallMethod("setElProp", {"background-color", css, 0});
}

void TNorvaControl::SetBorderStyle(TNorvaBorderStyle v) {
  if (v == FBorderStyle) return;
  FBorderStyle = v;
  if (FRendered) FHelper->CallMethod("setElProp", {"border", BorderCSS(v), IsField() ? 4 : 3});
}

void TNorvaControl::EnsureMaskObject() {
  // The mask literal is sent once. The later setters change single members of it, which requires
  // the object to already exist.
  if (FMaskSent) return;
  FMaskSent = true;
  FHelper->SetPropertyRaw("norvaMask", FScreenMask.ConfigText());
}

void TNorvaControl::SetMaskEnabled(bool v) {
  if (v == FScreenMask.Enabled) return;
  FScreenMask.Enabled = v;
  if (!FRendered) return;
  EnsureMaskObject();
  // Each mask setter sends only its own member after rendering.
  FHelper->SetProperty("norvaMask.ldMask", {v});
}

void TNorvaControl::SetMaskMessage(const std::string& v) {
  if (v == FScreenMask.Message) return;
  FScreenMask.Message = v;
  if (!FRendered) return;
  EnsureMaskObject();
  FHelper->SetProperty("norvaMask.maskMsg", {v});
}

void TNorvaControl::SetMaskWaitData(bool v) {
  if (v == FScreenMask.WaitData) return;
  FScreenMask.WaitData = v;
  if (!FRendered) return;
  EnsureMaskObject();
  FHelper->SetProperty("norvaMask.maskWaitData", {v});
}

void TNorvaControl::ShowMask() {
  // Nothing is shown before the control is in the browser.
  if (!FRendered) return;
  EnsureMaskObject();
  FHelper->CallMethod("showMask");
}

void TNorvaControl::HideMask() {
  if (FRendered) FHelper->CallMethod("hideMask");
}

void TNorvaControl::SetMargin(const std::string& v) {
  // Compares against the shared default, so an unchanged empty margin allocates no config.
  if (v == LayoutConfigOrDefault().Margin) return;
  LayoutConfig().Margin = v;
  if (FRendered) FHelper->CallMethod("setMargin", {v});
}

void TNorvaControl::SetCursor(int v) {
  if (v == FCursor) return;
  FCursor = v;
  // Only flagged here, and UpdateStep sends the cursor.
  FCursorChanged = true;
}

void TNorvaControl::SetFont(const TNorvaFont& font) {
  // An explicit font stops inheritance from the parent.
  FParentFont = false;
  TakeFont(&font);
}

void TNorvaControl::SetParentFont(bool v) {
  FParentFont = v;
  // Turning inheritance off keeps the current font.
  if (v && FParent) TakeFont(FParent->Font());
}

// Stores a copy of the font, or clears it when given null.
void TNorvaControl::TakeFont(const TNorvaFont* font) {
  if (font) {
    // An equal font is a no-op, which also ends the propagation down the tree.
    if (FFont && *FFont == *font) return;
    FFont = std::make_unique<TNorvaFont>(*font);
  } else {
    if (!FFont) return;
    FFont.reset();
  }
  // Unrendered controls get their font from BuildConfig, so the flag is needed only after
  // rendering.
  if (FRendered) FFontChanged = true;
  // Pushes the font to every child that inherits it, and recursively to their children.
  if (auto* container = dynamic_cast<TNorvaContainer*>(this))
    for (TNorvaControl* child : container->Children())
      if (child->FParentFont) child->TakeFont(FFont.get());
}

void TNorvaControl::ApplyFont(const TNorvaFont& font, bool configuring) {
  // During configuration the font becomes style entries, and afterwards it is sent as an object
  // literal.
  if (configuring) {
    for (const auto& [name, value] : font.CSS()) AddStyle(name, value);
  } else if (IsField()) {
    FHelper->CallMethodText("setFieldStyle", font.CSSObject());
  } else {
    FHelper->CallMethodText("setElProp", font.CSSObject() + ",null,0");
  }
}

bool TNorvaControl::MobileSession() const { return FSession && FSession->Mobile; }

void TNorvaControl::SetAlign(TAlign v) {
  if (v == FAlign) return;
  FAlign = v;
  // ComputeLayout reads the alignment, so the bounds are recomputed.
  MarkBoundsChanged();
}

// --- events ---------------------------------------------------------------------------------

void TNorvaControl::SetOnClick(TNorvaNotifyEvent h) { SetHandler(FOnClick, std::move(h), "click"); }
void TNorvaControl::SetOnDblClick(TNorvaNotifyEvent h) { SetHandler(FOnDblClick, std::move(h), "dblclick"); }
void TNorvaControl::SetOnMouseDown(TNorvaMouseEvent h) { SetHandler(FOnMouseDown, std::move(h), "mousedown"); }
void TNorvaControl::SetOnMouseUp(TNorvaMouseEvent h) { SetHandler(FOnMouseUp, std::move(h), "mouseup"); }
// Enter and leave use the browser's mouseover and mouseout names, which RunListener matches.
void TNorvaControl::SetOnMouseEnter(TNorvaNotifyEvent h) { SetHandler(FOnMouseEnter, std::move(h), "mouseover"); }
void TNorvaControl::SetOnMouseLeave(TNorvaNotifyEvent h) { SetHandler(FOnMouseLeave, std::move(h), "mouseout"); }
void TNorvaControl::SetOnResize(TNorvaResizeEvent h) { SetHandler(FOnResize, std::move(h), "resize"); }
void TNorvaControl::SetOnEndDrag(TNorvaEndDragEvent h) { SetHandler(FOnEndDrag, std::move(h), "enddrag"); }

void TNorvaControl::Click() {
  // Also callable from server code, and does nothing without a handler.
  if (FOnClick) FOnClick(this);
}

// Subclasses override this to send other parameters for an event.
TJSValues TNorvaControl::ListenerParams(const std::string& event) const { return BaseListenerParams(event); }

void TNorvaControl::RunListener(const std::string& event, const TNorvaStrings& params) {
  if (event == "click") {
    Click();
  } else if (event == "dblclick") {
    if (FOnDblClick) FOnDblClick(this);
  } else if (event == "mousedown" || event == "mouseup") {
    // Missing parameters default to 0.
    const int x = params.GetParam("X").AsInteger(0);
    const int y = params.GetParam("Y").AsInteger(0);
    const int button = MouseButton(params);
    auto& h = event == "mousedown" ? FOnMouseDown : FOnMouseUp;
    // The shift state is always passed as 0.
    if (h) h(this, button, 0, x, y);
  } else if (event == "mouseover") {
    if (FOnMouseEnter) FOnMouseEnter(this);
  } else if (event == "mouseout") {
    if (FOnMouseLeave) FOnMouseLeave(this);
  } else if (event == "resize") {
    // The handler receives the size from before the change. Missing w or h keeps the current
    // value.
    const int oldWidth = FWidth, oldHeight = FHeight;
    FWidth = params.GetParam("w").AsInteger(FWidth);
    FHeight = params.GetParam("h").AsInteger(FHeight);
    // The browser already has this size: nothing is sent back.
    FSentWidth = FWidth;
    FSentHeight = FHeight;
    if (FOnResize) FOnResize(this, oldWidth, oldHeight);
  } else if (event == "enddrag") {
    // Missing x or y keeps the current position, and the handler gets the new one.
    FLeft = params.GetParam("x").AsInteger(FLeft);
    FTop = params.GetParam("y").AsInteger(FTop);
    FSentLeft = FLeft;
    FSentTop = FTop;
    if (FOnEndDrag) FOnEndDrag(this, FLeft, FTop);
  }
}

void TNorvaControl::AttachListener(const std::string& event) {
  // Captures this and the event name, and replaces a null parameter list with an empty one.
  TNorvaEventHandler handler{[this, event](TExtObject*, const std::string&, const TNorvaStrings* p) {
                               static const TNorvaStrings kNone;
                               RunListener(event, p ? *p : kNone);
                             },
                             this, event};
  FHelper->AddServerEvent(event, ListenerParams(event), handler);
}

void TNorvaControl::DetachListener(const std::string& event) {
  // The handler is identified by control and event, so no function is needed to remove it.
  TNorvaEventHandler handler{nullptr, this, event};
  FHelper->RemoveServerEvent(event, nullptr, &handler);
}

// Attaches only the events that have a handler.
void TNorvaControl::AttachListeners() {
  if (FOnClick) AttachListener("click");
  if (FOnDblClick) AttachListener("dblclick");
  if (FOnMouseDown) AttachListener("mousedown");
  if (FOnMouseEnter) AttachListener("mouseover");
  if (FOnMouseLeave) AttachListener("mouseout");
  if (FOnMouseUp) AttachListener("mouseup");
  if (FOnResize) AttachListener("resize");
  if (FOnEndDrag) AttachListener("enddrag");
}

std::string TNorvaControl::ExtraEventParams(const std::string&, TExtObject*) {
  // With a form, the form's values are sent along with the event; without one, the session id is.
  if (FForm) return "_gv_(" + FForm->PanelName() + ")";
  return "\"&\"+_S_ID";
}

std::string TNorvaControl::ListenerPrologue(const std::string&, TExtObject*) { return std::string(); }

std::vector<std::string> TNorvaControl::StableIdNames() {
  std::vector<std::string> names;
  // The form's name comes first, except for the form itself.
  if (FForm && FForm != this) names.push_back(FForm->Name());
  names.push_back(Name());
  return names;
}

// --- rendering --------------------------------------------------------------------------------

void TNorvaControl::ComputeLayout() {
  // Runs for every control after every event: the names are compared as
  // views, which test the length first, instead of through compare(const
  // char*), which measures each literal every time.
  using namespace std::string_view_literals;
  // The defaults mean an absolute layout, where the server sends all four values.
  bool x = true, y = true, w = true, h = true;
  const std::string layout = FParent ? FParent->EffectiveLayout() : std::string("absolute");
  const std::string_view kind = layout;
  // A fit layout stretches the child, so neither position nor size is sent, while vbox and hbox
  // take the size but not the position.
  if (kind == "fit"sv || kind == "vbox"sv || kind == "hbox"sv) {
    x = y = false;
    w = h = kind != "fit"sv;
  } else if (kind == "border"sv) {
    x = y = false;
    const std::string_view region = LayoutConfigOrDefault().Region;
    w = region == "west"sv || region == "east"sv;
    h = region == "north"sv || region == "south"sv;
  } else if (kind != "absolute"sv && !kind.empty()) {
    x = y = false;
  }
  // In a parent that the server lays out, aligned controls are placed by the
  // parent's realignment and send all four values.
  const bool serverPlaced = FParent &&
                            FParent->EffectiveAlignmentControl() == TNorvaAlignmentControl::norvaAlignmentServer &&
                            kind == "absolute"sv;
  // For example, an alLeft control in a client-aligned absolute parent keeps only its width, while
  // in a server-aligned one the alignment is ignored and all four values are sent.
  switch (serverPlaced ? TAlign::alNone : FAlign) {
    case TAlign::alTop:
    case TAlign::alBottom:
      x = y = w = false;
      break;
    case TAlign::alLeft:
    case TAlign::alRight:
      x = y = h = false;
      break;
    case TAlign::alClient:
      x = y = w = h = false;
      break;
    default:
      break;
  }
  // A LayoutConfig width or height (such as 50%) replaces that dimension.
  const TNorvaLayoutConfig& lc = LayoutConfigOrDefault();
  if (!lc.Width.empty()) w = false;
  if (!lc.Height.empty()) h = false;
  // A control the browser sizes (an auto-sized label) sends no size at all.
  if (!SendsSize()) w = h = false;
  if (!SendsPosition()) x = y = false;
  // BoundsStep reads these flags, so ComputeLayout must run first.
  FOwnsX = x;
  FOwnsY = y;
  FOwnsWidth = w;
  FOwnsHeight = h;
}

void TNorvaControl::ConfigStep() {
  if (FRendered) {
    // After the first call, only the flagged changes are sent.
    UpdateStep();
    return;
  }
  // The control counts as rendered even when its configuration raised: its
  // objects are in the answer, and a second attempt would declare them twice.
  struct TMarkRendered {
    TNorvaControl& c;
    ~TMarkRendered() { c.FRendered = true; }
  } mark{*this};
  // The configuration goes into the buffer object by object, not entry by entry.
  TExtThread::TConfigBatch batch(CheckSession());
  BuildConfig();
  FHelper->FlushPending();
}

void TNorvaControl::UpdateStep() {
  if (FTabIndexChanged) {
    FTabIndexChanged = false;
    FHelper->SetProperty("tabIndex", {FTabIndex});
    // Tab positions are spaced by ten, so TabIndex 3 gives 30. The touch toolkit gets no tab
    // registration.
    if (FTabIndex > 0 && !MobileSession()) FHelper->CallMethod("addToTab", {FTabIndex * 10});
  }
  if (FFontChanged) {
    FFontChanged = false;
    // A font with size 0 is not applied.
    if (FFont && FFont->Size != 0) ApplyFont(*FFont, false);
  }
  if (FCursorChanged) {
    FCursorChanged = false;
    std::string name;
    if (CursorCSS(FCursor, name)) FHelper->CallMethod("setElProp", {"cursor", name, 3, TJSValue::Null(), false});
  }
}

// After this, BoundsStep runs only when bounds changed; before it, BoundsStep runs every time.
void TNorvaControl::CreationFollowUp() { FFollowedUp = true; }

void TNorvaControl::AddStyle(const std::string& property, const std::string& value) {
  // Fields style their input element through fieldStyle.
  FHelper->AddConfigObjectEntry(IsField() ? "fieldStyle" : "style", {property, value});
}

void TNorvaControl::RegisterClientObjects() {
  for (auto& [key, object] : ClientObjects()) {
    const bool isForm = static_cast<TNorvaControl*>(FForm) == this;
    // Each object is announced with the control's client name (null for the form), the object's
    // name, its key (null for the main object) and the form's name.
    std::string statement = "_cdo_(" + (isForm ? std::string("null") : QuoteJS(ControlClientName())) + "," +
                            object->JSName() + "," + (key == "@" ? std::string("null") : QuoteJS(key)) + "," +
                            FormClientName();
    if (FClientEvents.Enabled) {
      for (const std::string& line : FClientEvents.NorvaEvents) {
        TNorvaClientEventLine parsed;
        // Only aftercreate lines whose key matches this object add their function to its call.
        if (ParseClientEventLine(line, parsed) && parsed.Key == key && parsed.Event == "\"aftercreate\"")
          statement += "," + parsed.Function;
      }
    }
    // A form's window is registered after the form itself (at its panel).
    InsertAfterCreation(isForm && key == "window" ? FForm->Panel() : object, statement + ");");
  }
}

void TNorvaControl::EmitClientEvents() {
  // Needs enabled events, a non-blank control name and a form with a non-blank name.
  if (!FClientEvents.Enabled || Trim(Name()).empty() || !FForm || Trim(FForm->Name()).empty()) return;
  const bool isForm = static_cast<TNorvaControl*>(FForm) == this;
  const std::string control = isForm ? "null" : QuoteJS(Trim(Name()));
  auto emit = [&](const std::vector<std::string>& lines, const char* function, bool norva) {
    for (const std::string& line : lines) {
      TNorvaClientEventLine parsed;
      if (!ParseClientEventLine(line, parsed)) continue;
      // Aftercreate lines were already handled by RegisterClientObjects.
      if (norva && parsed.Event == "\"aftercreate\"") continue;
      // May create the object for the line's key. Outside a session it returns null, and the line
      // is skipped.
      TExtObject* object = ClientObject(parsed.Key);
      if (!object) continue;
      if (norva && parsed.Event == "\"beforeinit\"") {
        // A beforeinit function goes into the object's configuration rather than a later call.
        FHelper->SetConfigRaw("beforeinit", parsed.Function, object);
        continue;
      }
      InsertAfterCreation(object, std::string(function) + "(" + FForm->Name() + "," + control + "," +
                                      (parsed.Key == "@" ? std::string("null") : QuoteJS(parsed.Key)) + "," +
                                      parsed.Event + "," + parsed.Function + ");");
    }
  };
  // Ext lines are sent through _coe_ and norva lines through _coxe_.
  emit(FClientEvents.ExtEvents, "_coe_", false);
  emit(FClientEvents.NorvaEvents, "_coxe_", true);
}

void TNorvaControl::BuildConfig() {
  TExtObject* main = MainObject();
  RegisterClientObjects();
  EmitClientEvents();
  if (FTabIndex >= 1) {
    FHelper->SetConfig("tabIndex", {FTabIndex});
    if (!MobileSession()) FHelper->CallMethod("addToTab", {FTabIndex * 10});
  }
  // The configuration already holds the index, so no update may send it again.
  FTabIndexChanged = false;
  if (FParentFont && FParent) TakeFont(FParent->Font());
  const std::string border = BorderCSS(FBorderStyle);
  if (!border.empty()) {
    // The toolkit's own border is turned off before the CSS border style is added.
    FHelper->SetConfig("border", {false});
    if (IsField()) {
      FHelper->CallMethod("setElProp", {"border", "none", 1, ".x-form-text-wrap"});
      FHelper->CallMethod("setElProp", {"border", "none", 1, ".x-form-trigger-wrap"});
    }
    AddStyle("border", border);
  }
  // Sent only when explicitly set and different from the class default.
  if (FColorSet && FColor != FDefaultColor && FColor != clNone && FColor != clBtnFace) ConfigColor(ColorToCSS(FColor));
  if (FOnResize) FHelper->SetConfig("liquidLayout", {false});
  if (FRTL) {
    // Every client object gets the flag. A child of an RTL parent that is not RTL itself is set to
    // false explicitly.
    for (auto& [key, object] : ClientObjects()) FHelper->SetConfig("rtl", {true}, object);
  } else if (FParent && FParent->RTL()) {
    FHelper->SetConfig("rtl", {false});
  }
  if (ConfigHidden()) FHelper->SetConfig("hidden", {true});
  if (MobileSession()) {
    // The touch toolkit docks top and bottom aligned controls and stretches
    // the client-aligned one.
    if (FAlign == TAlign::alTop || FAlign == TAlign::alBottom)
      FHelper->SetConfig("docked", {FAlign == TAlign::alTop ? "top" : "bottom"});
    else if (FAlign == TAlign::alClient)
      FHelper->SetConfig("flex", {1});
  }
  if (FScreenMask.Enabled) {
    FHelper->SetConfigRaw("norvaMask", FScreenMask.ConfigText());
    FMaskSent = true;
  }
  if (!FEnabled) FHelper->SetConfig("disabled", {true});
  const TNorvaLayoutConfig& lc = LayoutConfigOrDefault();
  if (!lc.Cls.empty()) FHelper->SetConfig("cls", {lc.Cls});
  if (!lc.BodyCls.empty()) FHelper->SetConfig("bodyCls", {lc.BodyCls});
  if (!lc.ComponentCls.empty()) FHelper->SetConfig("componentCls", {lc.ComponentCls});
  if (!lc.Anchor.empty()) FHelper->SetConfig("anchor", {lc.Anchor});
  if (lc.Flex > 0) FHelper->SetConfig("flex", {lc.Flex});
  if (!lc.Region.empty()) FHelper->SetConfig("region", {lc.Region});
  if (!lc.Margin.empty()) FHelper->SetConfig("margin", {lc.Margin});
  if (lc.Split) FHelper->SetConfig("split", {true});
  if (lc.RowSpan > 0) FHelper->SetConfig("rowspan", {lc.RowSpan});
  if (lc.ColSpan > 0) FHelper->SetConfig("colspan", {lc.ColSpan});
  if (!lc.Width.empty()) FHelper->SetConfig("width", {lc.Width});
  if (!lc.Height.empty()) FHelper->SetConfig("height", {lc.Height});
  if (lc.ColumnWidth > 0) FHelper->SetConfig("columnWidth", {lc.ColumnWidth});
  if (!lc.Padding.empty()) FHelper->SetConfig("padding", {lc.Padding});
  if (!lc.BodyPadding.empty()) FHelper->SetConfig("bodyPadding", {lc.BodyPadding});
  // The font goes into the configuration below, so no update may send it again.
  FFontChanged = false;
  if (FFont && FFont->Size != 0) ApplyFont(*FFont, true);
  FHelper->FlushPending();  // the style collections
  // Zero constraints mean no limit and are left out.
  if (FConstraints.MaxWidth) FHelper->SetConfig("maxWidth", {FConstraints.MaxWidth});
  if (FConstraints.MinWidth) FHelper->SetConfig("minWidth", {FConstraints.MinWidth});
  if (FConstraints.MaxHeight) FHelper->SetConfig("maxHeight", {FConstraints.MaxHeight});
  if (FConstraints.MinHeight) FHelper->SetConfig("minHeight", {FConstraints.MinHeight});
  if (FShowHint && !FHint.empty()) FHelper->CallMethod("setElProp", {"title", FHint, 2});
  AttachListeners();
  // A child of a container that is already in the browser joins it at once;
  // otherwise the container collects it into its items.
  if (FParent && FParent->Rendered() && !FAddedToParent) {
    // The flag keeps a repeated configuration from adding the child twice.
    FAddedToParent = true;
    FHelper->CallMethod("add", {main}, FParent->BodyObject());
  }
}

void TNorvaControl::BoundsStep() {
  // Until the follow-up has run, this step always sends.
  if (!FBoundsChanged && FFollowedUp) return;
  FBoundsChanged = false;
  int left = FLeft, top = FTop;
  if (FParent) {
    // Offsets are added and the result clamped at 0. For example left -5 with offset 0 becomes 0.
    left = std::max(0, left + FParent->ChildOffsetX());
    top = std::max(0, top + FParent->ChildOffsetY());
  }
  top += ClassOffsetY();
  TExtObject* main = MainObject();
  // Tells whether the configuration literal is still being written or the object already exists.
  const bool open = main->IsConfigAvailable();
  const bool sizeChanged = FWidth != FSentWidth || FHeight != FSentHeight;
  const bool posChanged = left != FSentLeft || top != FSentTop;
  // While the literal is open, the entries (width, height, x, y in this
  // order) go into it in one piece: the same text as four single entries.
  TJSValues entries;
  if (sizeChanged && (FOwnsWidth || FOwnsHeight)) {
    if (open) {
      if (FOwnsWidth) entries.insert(entries.end(), {"width", FWidth});
      if (FOwnsHeight) entries.insert(entries.end(), {"height", FHeight});
    } else {
      // Dimensions the server does not own go as undefined.
      CheckSession().JSCode("_ssz_(" + main->JSName() + "," + (FOwnsWidth ? IntegerToJS(FWidth) : "undefined") + "," +
                            (FOwnsHeight ? IntegerToJS(FHeight) : "undefined") + ");");
    }
  }
  if (posChanged && (FOwnsX || FOwnsY)) {
    if (open) {
      if (FOwnsX) entries.insert(entries.end(), {"x", left});
      if (FOwnsY) entries.insert(entries.end(), {"y", top});
    } else {
      // Coordinates the server does not own go as null.
      FHelper->CallGlobal("_sps_", {main, FOwnsX ? TJSValue(left) : TJSValue::Null(),
                                    FOwnsY ? TJSValue(top) : TJSValue::Null(), MobileSession(), TJSValue::Null()});
    }
  }
  if (!entries.empty()) FHelper->SetConfigPairs(entries);
  // The sent values are updated even when the ownership flags suppressed sending, so later changes
  // compare against these.
  FSentLeft = left;
  FSentTop = top;
  FSentWidth = FWidth;
  FSentHeight = FHeight;
}

// --- events from the browser ------------------------------------------------------------

TNorvaJSForm* TNorvaControl::PostedValuesForm() {
  // Uses the control's own form, or else the nearest ancestor that has one.
  if (FForm) return FForm;
  for (TNorvaContainer* p = FParent; p; p = p->Parent())
    if (p->Form()) return p->Form();
  return nullptr;
}

int TNorvaControl::ProcessEvent(TExtObject* obj, const std::string& eventName, const TNorvaStrings& params) {
  // Dummy events return 1 and dispatch nothing.
  if (EqualsNoCase(eventName, "_dummy_")) return 1;
  TEventRecordScope scope(TNorvaEventRecord{this, eventName, obj, true, false});
  // Posted form values are applied before the handlers run, so the handlers read them.
  const std::string posted = params.Values("_fp_");
  if (!posted.empty())
    if (TNorvaJSForm* form = PostedValuesForm()) form->ApplyPostedValues(posted);
  // A handler run while the values were applied may have marked the event handled.
  if (CurrentEventRecord().Handled) return 0;
  // A disabled control ignores every event except data and load.
  if (!EqualsNoCase(eventName, "data") && !EqualsNoCase(eventName, "load") && !FEnabled) return 0;
  // The list lives as long as the handlers may read it: the session gives a
  // handler on its worker thread a list of its own (TNorvaClientObject::HandleExtEvent).
  if (!FHelper->DispatchServerEvent(eventName, obj, &params)) return 0;  // the control is gone
  // A server handler may mark the event handled, which skips RunEvent.
  if (CurrentEventRecord().Handled) return 0;
  RunEvent(eventName, params);
  return 0;
}

void TNorvaControl::RunEvent(const std::string& eventName, const TNorvaStrings& params) {
  // The shared copy keeps the flag readable after the control itself is freed.
  const std::shared_ptr<bool> alive = FAlive;
  HandleControlEvent(eventName, params);
  // The control's own handling may have freed it (a form closed and released).
  if (*alive && OnAjaxEvent) OnAjaxEvent(this, eventName, params);
}

}  // namespace norva
