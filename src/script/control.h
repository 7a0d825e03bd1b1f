#pragma once
// The control base: a server-side control that mirrors one or more Ext JS
// objects. Before rendering every property lives on the server and is written
// into the configuration by BuildConfig; after rendering a change emits the
// client call at once (or, for batched state, in the update step).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/component.h"
#include "script/ext_component.h"
#include "script/js_helper.h"
#include "script/js_helper_controller.h"
#include "script/js_object_list.h"
#include "script/norva_strings.h"
#include "session/blocking_guard.h"
#include "session/event_target.h"

namespace norva {

class TNorvaControl;
class TNorvaContainer;
class TNorvaJSForm;

// Platform colours (0x00BBGGRR, or a system colour index with the top byte set).
using TColor = int64_t;
constexpr TColor clNone = -1;
constexpr TColor clTransparent = 0x1FFFFFFF;
constexpr TColor clWindow = 0xFF000005;
constexpr TColor clBtnFace = 0xFF00000F;
// CSS text of a colour: "none", "rgba(0,0,0,0)" or "#RRGGBB".
std::string ColorToCSS(TColor color);

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum class TNorvaBorderStyle {
  ubsNone,
  ubsSingle,
  ubsSolid,
  ubsInset,
  ubsOutset,
  ubsFrameLowered,
  ubsFrameRaised,
  ubsDefault
};
// CSS border of a border style ("" for the theme border).
std::string BorderCSS(TNorvaBorderStyle style);
// CSS cursor name of a cursor number; false when the number sends nothing.
bool CursorCSS(int cursor, std::string& name);

// Font styles, a set of bits.
enum TNorvaFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A control's font. Size is in points; 0 means no font of the control's own
// (nothing is sent and the theme's font shows). Stored forms write the size
// as Height, in pixels and negative.
struct TNorvaFont {
  // The colour that follows the theme (the platform's window text colour).
  static constexpr TColor kThemeColor = 0xFF000008;
  static constexpr int kPixelsPerInch = 96;
  std::string Name;
  int Size = 0;
  TColor Color = kThemeColor;
  uint8_t Style = 0;

  int Height() const;
  void SetHeight(int height);
  bool operator==(const TNorvaFont& o) const {
    return Name == o.Name && Size == o.Size && Color == o.Color && Style == o.Style;
  }
  bool operator!=(const TNorvaFont& o) const { return !(*this == o); }
  // The CSS properties in order, as (name, value) pairs. Weight, style and
  // decoration are always present so that a later update also clears them.
  std::vector<std::pair<std::string, std::string>> CSS() const;
  // "{"font-family":"Tahoma",...}": the object argument of setElProp and setFieldStyle.
  std::string CSSObject() const;
  // "font-family:Tahoma;...": inline style text.
  std::string CSSText() const;
};

struct TNorvaSizeConstraints {
  int MinWidth = 0, MaxWidth = 0, MinHeight = 0, MaxHeight = 0;
};

// One parsed line of ClientEvents: the object key ("@" for the main object),
// the quoted lower-case event name and the normalised function text.
struct TNorvaClientEventLine {
  std::string Key;
  std::string Event;
  std::string Function;
};
// Parses "name=function"; false for a line that is empty after trimming.
bool ParseClientEventLine(const std::string& line, TNorvaClientEventLine& out);
// "//" comments become block comments, line breaks and tabs blanks, and a
// named function becomes anonymous.
std::string NormalizeEventFunction(const std::string& text);

struct TNorvaClientEvents {
  bool Enabled = true;
  std::vector<std::string> ExtEvents;
  std::vector<std::string> NorvaEvents;
};

struct TNorvaMask {
  bool Enabled = false;
  bool WaitData = false;
  bool ShowMessage = true;
  std::string Message;
  TColor Color = 13421772;
  double Opacity = 0.5;
  // The object literal of the "norvaMask" configuration item.
  std::string ConfigText() const;
};

struct TNorvaLayoutConfig {
  std::string Cls, BodyCls, ComponentCls, Padding, BodyPadding, Anchor, Height, Width, Region, Margin;
  int Flex = 0, RowSpan = 0, ColSpan = 0;
  double ColumnWidth = 0;
  bool Split = false;
  bool IgnorePosition = true;
  bool DockWhenAligned = true;
};

// The event being dispatched on this thread (valid during ProcessEvent).
struct TNorvaEventRecord {
  TNorvaControl* Control = nullptr;
  std::string EventName;
  TExtObject* Obj = nullptr;
  bool Valid = false;
  bool Handled = false;
};
TNorvaEventRecord& CurrentEventRecord();

using TNorvaNotifyEvent = std::function<void(TNorvaControl* sender)>;
using TNorvaAjaxEvent =
    std::function<void(TNorvaControl* sender, const std::string& eventName, const TNorvaStrings& params)>;
// Button: 0 left, 1 right, 2 middle.
using TNorvaMouseEvent = std::function<void(TNorvaControl* sender, int button, int shift, int x, int y)>;
using TNorvaResizeEvent = std::function<void(TNorvaControl* sender, int oldWidth, int oldHeight)>;
using TNorvaEndDragEvent = std::function<void(TNorvaControl* sender, int left, int top)>;

// Client object of a control: forwards the browser's events to the control.
class TNorvaClientObject : public TExtComponent, public TNorvaEventTarget {
public:
  void HandleExtEvent(TNorvaGUISession& session, const std::string& eventName) override;
  TNorvaEventTarget* EventTarget() override { return this; }
};

class TNorvaControl : public TNorvaGUIBaseComponent, public INorvaJSController {
public:
  // A control needs an owner; extClass is the Ext JS class of its main object.
  TNorvaControl(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width, int height);
  ~TNorvaControl() override;

  std::string ClassName() const override { return "TNorvaControl"; }
  TNorvaControl* AsControl() override { return this; }

  // --- tree -----------------------------------------------------------------
  TNorvaContainer* Parent() const { return FParent; }
  void SetParent(TNorvaControl* parent);
  TNorvaJSForm* Form() const { return FForm; }
  uint32_t CreationNumber() const { return FCreationNumber; }
  // The owning form's name, or its main object's client name + "_C".
  std::string FormClientName() const;
  // This control's name, or its main object's client name + "_C".
  std::string ControlClientName();

  // --- properties -------------------------------------------------------------
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  const TNorvaSizeConstraints& Constraints() const { return FConstraints; }
  void SetConstraints(const TNorvaSizeConstraints& c);
  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool v);
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool v);
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& v);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool v);
  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int v);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool v);
  int TabIndex() const { return FTabIndex; }
  TColor Color() const { return FColor; }
  virtual void SetColor(TColor v);
  int Cursor() const { return FCursor; }
  void SetCursor(int v);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign v);
  TNorvaBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TNorvaBorderStyle v);
  bool RTL() const { return FRTL; }
  void SetRTL(bool v) { FRTL = v; }
  // The control's own font; nullptr when it has none (the common case).
  const TNorvaFont* Font() const { return FFont.get(); }
  // Setting a font clears ParentFont; a container passes it on to the
  // children that take their parent's font.
  void SetFont(const TNorvaFont& font);
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool v);
  TNorvaClientEvents& ClientEvents() { return FClientEvents; }
  // The screen mask as stored (configuration); the setters below also
  // update a rendered control.
  TNorvaMask& ScreenMask() { return FScreenMask; }
  void SetMaskEnabled(bool v);
  void SetMaskMessage(const std::string& v);
  void SetMaskWaitData(bool v);
  void ShowMask();
  void HideMask();
  // LayoutConfig.Margin, sent with setMargin once rendered.
  void SetMargin(const std::string& v);
  // Made on first use: most controls have none, and its texts would
  // otherwise take room in every control of every session.
  TNorvaLayoutConfig& LayoutConfig();
  const TNorvaLayoutConfig& LayoutConfigOrDefault() const;

  // --- events -------------------------------------------------------------------
  virtual void SetOnClick(TNorvaNotifyEvent h);
  void SetOnDblClick(TNorvaNotifyEvent h);
  void SetOnMouseDown(TNorvaMouseEvent h);
  void SetOnMouseUp(TNorvaMouseEvent h);
  void SetOnMouseEnter(TNorvaNotifyEvent h);
  void SetOnMouseLeave(TNorvaNotifyEvent h);
  void SetOnResize(TNorvaResizeEvent h);
  void SetOnEndDrag(TNorvaEndDragEvent h);
  TNorvaAjaxEvent OnAjaxEvent;

  // --- rendering steps (run by the form's walk) --------------------------------
  bool Rendered() const { return FRendered; }
  virtual void ComputeLayout();
  // BuildConfig when not rendered (the control then counts as rendered,
  // even when it raised), else the update step.
  void ConfigStep();
  // Class statements for the created object (first time), else the class's
  // end-of-request flush.
  virtual void CreationFollowUp();
  void BoundsStep();

  // --- events from the browser --------------------------------------------------
  // Returns 1 for the keep-alive event "_dummy_", else 0.
  virtual int ProcessEvent(TExtObject* obj, const std::string& eventName, const TNorvaStrings& params);

  // --- script objects -----------------------------------------------------------
  virtual TExtObject* MainObject() { return ClientObject("@"); }
  // The client object under key, declared on first use with its class.
  TExtObject* ClientObject(const std::string& key);
  TNorvaJSHelper& JSHelper() { return *FHelper; }
  // The main object's client name without marks.
  std::string MainName() { return MainObject()->PlainName(); }

  // INorvaJSController
  TExtObject* DefaultObject() override { return MainObject(); }
  std::string ComponentName() const override { return Name(); }
  std::string ComponentClassName() const override { return ClassName(); }
  void* OwnerComponent() override { return this; }
  TExtObject::THandleEventIntercept EventIntercept() override { return {}; }
  bool HelperEnabled() const override { return FInSession; }
  std::string ExtraEventParams(const std::string& event, TExtObject* target) override;
  std::string ListenerPrologue(const std::string& event, TExtObject* target) override;
  std::vector<std::string> StableIdNames() override;

  // Vertical offset of the class's own element against its Top (the check
  // box sits above it).
  virtual int ClassOffsetY() const { return 0; }
  // False for a control whose size the browser chooses.
  virtual bool SendsSize() const { return true; }
  // False for a non-visual control (a timer): nothing places it.
  virtual bool SendsPosition() const { return true; }
  // Whether the control takes a place in the tab sequence.
  virtual bool CanFocus() const { return false; }
  // Orders siblings in a container's items before the creation number.
  virtual int ClassOrderKey() const { return 0; }
  // Set when the control's main object has gone into its parent's items.
  bool FAddedToParent = false;
  // Sets the computed tab index (the form's renumbering).
  void AssignTabIndex(int index);
  // Whether the layout of the parent owns each of x, y, width, height.
  bool OwnsX() const { return FOwnsX; }
  bool OwnsY() const { return FOwnsY; }
  bool OwnsWidth() const { return FOwnsWidth; }
  bool OwnsHeight() const { return FOwnsHeight; }

protected:
  // Configuration of the main object (subclasses add before or after).
  virtual void BuildConfig();
  // Rendered control: pending cursor and tab-index changes.
  virtual void UpdateStep();
  virtual void HandleControlEvent(const std::string& /*eventName*/, const TNorvaStrings& /*params*/) {}
  // The form whose fields a "_fp_" parameter carries.
  virtual TNorvaJSForm* PostedValuesForm();
  // Style items of the main object go to "fieldStyle" for form fields.
  virtual bool IsField() const { return false; }
  // The class's own colour (never sent while the control keeps it).
  void SetClassColor(TColor c) { FColor = FDefaultColor = c; }
  // Declares the main object's class (before the first use of MainObject).
  void SetClientClass(const std::string& key, const std::string& extClass);
  // Adds a style property to the "style" (or "fieldStyle") collection of the config.
  void AddStyle(const std::string& property, const std::string& value);
  // Sends the font (its size is not 0): into the style collection while
  // configuring, else setElProp or setFieldStyle with the CSS object.
  // Classes that style an inner element override it.
  virtual void ApplyFont(const TNorvaFont& font, bool configuring);
  // Whether the session shows the touch toolkit (mobile variants of items).
  bool MobileSession() const;
  // The background colour in the configuration and as a later call (panels
  // colour their body instead).
  virtual void ConfigColor(const std::string& css);
  virtual void SendColor(const std::string& css);
  // The control's own click handling: OnClick(Sender) by default.
  virtual void Click();
  // Objects with their keys, in creation order.
  std::vector<std::pair<std::string, TExtObject*>> ClientObjects() const;
  // Inserts a statement right after the creation of object (before its attach mark).
  static void InsertAfterCreation(TExtObject* object, const std::string& statement);
  void RunEvent(const std::string& eventName, const TNorvaStrings& params);
  TNorvaSizeConstraints FConstraints;

  // Listeners: the parameters a browser event sends and the server handling
  // of one (subclasses add their own events and call the base for the rest).
  virtual TJSValues ListenerParams(const std::string& event) const;
  virtual void RunListener(const std::string& event, const TNorvaStrings& params);
  // Listeners for the assigned handlers, at the end of the configuration.
  virtual void AttachListeners();
  void AttachListener(const std::string& event);
  void DetachListener(const std::string& event);
  // Stores a handler; on a rendered control attaches or detaches its listener
  // when it goes from unassigned to assigned or back.
  template <class H>
  void SetHandler(H& field, H h, const std::string& event) {
    const bool was = static_cast<bool>(field);
    field = std::move(h);
    const bool now = static_cast<bool>(field);
    if (!FRendered || was == now) return;
    if (now)
      AttachListener(event);
    else
      DetachListener(event);
  }

  // Whether BuildConfig writes "hidden" for an invisible control (a form's
  // window starts hidden and is shown by Show).
  virtual bool ConfigHidden() const { return !FVisible; }
  // Stores the visibility without a client call (the form shows itself).
  void StoreVisible(bool v) { FVisible = v; }
  // Set by a subclass that destroyed its browser objects itself.
  bool FNoDestroyScript = false;

private:
  friend class TNorvaContainer;
  friend class TNorvaJSForm;
  void RegisterClientObjects();
  void EmitClientEvents();
  void ClampSize(int& width, int& height) const;
  void MarkBoundsChanged();

  TExtThread* FSession = nullptr;
  bool FInSession = false;
  // Turns false when the control is destroyed (a handler may free it).
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  TNorvaJSForm* FForm = nullptr;
  TNorvaContainer* FParent = nullptr;
  std::unique_ptr<TNorvaJSHelper> FHelper;
  std::unique_ptr<TJSObjectList> FObjects;
  std::vector<std::string> FObjectKeys;
  uint32_t FCreationNumber = 0;
  bool FRendered = false;
  bool FFollowedUp = false;
  std::string FStyleItems;

  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FBoundsChanged = true;
  int FSentLeft = -1, FSentTop = -1, FSentWidth = -1, FSentHeight = -1;
  bool FOwnsX = true, FOwnsY = true, FOwnsWidth = true, FOwnsHeight = true;
  bool FVisible = true, FEnabled = true, FShowHint = false, FTabStop = true, FRTL = false;
  std::string FHint;
  int FTabOrder = -1, FTabIndex = 0;
  bool FTabIndexChanged = false;
  TColor FColor = clWindow;
  TColor FDefaultColor = clWindow;
  bool FColorSet = false;
  int FCursor = 0;
  bool FCursorChanged = false;
  TAlign FAlign = TAlign::alNone;
  TNorvaBorderStyle FBorderStyle = TNorvaBorderStyle::ubsDefault;
  TNorvaClientEvents FClientEvents;
  TNorvaMask FScreenMask;
  bool FMaskSent = false;
  // A rendered control whose mask was not configured gets the object first.
  void EnsureMaskObject();
  std::unique_ptr<TNorvaLayoutConfig> FLayoutConfig;
  // Rarely set, so held by pointer.
  std::unique_ptr<TNorvaFont> FFont;
  bool FParentFont = true;
  bool FFontChanged = false;
  // Stores a font taken over from the parent (ParentFont stays as it is).
  void TakeFont(const TNorvaFont* font);

  TNorvaNotifyEvent FOnClick, FOnDblClick, FOnMouseEnter, FOnMouseLeave;
  TNorvaMouseEvent FOnMouseDown, FOnMouseUp;
  TNorvaResizeEvent FOnResize;
  TNorvaEndDragEvent FOnEndDrag;
};

}  // namespace norva
