/*
 * Maps the button's server-side properties onto an Ext JS button: BuildConfig writes the first
 * config, and once the button is rendered each setter sends only its change through
 * SetConfigOrCall. The icon classes are built from three parts (scale, image-list class, layout)
 * plus IconCls; SendIconClasses joins them and sends the result only when it differs from the last
 * text sent. The click listener is attached only while an OnClick handler or a nonzero ModalResult
 * exists. RunListener applies the ModalResult to the form after the handler, and the shared FAlive
 * flag keeps it from touching a button the handler destroyed.
 */
#include "controls/button.h"

#include "script/form.h"

namespace norva {

namespace {

// EffectiveScale never returns bbsAuto, so the default branch serves bbsSmall; both fixed icon
// sizes are sent as Ext's "large" and get their own class from UpdateScaleClass.
const char* ScaleName(TNorvaButtonScale s) {
  switch (s) {
    case TNorvaButtonScale::bbsMedium:
      return "medium";
    case TNorvaButtonScale::bbsLarge:
    case TNorvaButtonScale::bbs48x48:
    case TNorvaButtonScale::bbs64x64:
      return "large";
    default:
      return "small";
  }
}

// Only spaces are stripped, not tabs; an empty or all-blank string gives empty. Example: "  a b "
// becomes "a b".
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

constexpr int kDefaultWidth = 75;
constexpr int kDefaultHeight = 25;

}  // namespace

// Example: "&Save && Exit" becomes "Save & Exit"; a lone "&" at the end is dropped because no
// character follows it.
std::string ConvertAccelerators(const std::string& caption) {
  std::string out;
  out.reserve(caption.size());
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] != '&') {
      out += caption[i];
    } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
      out += '&';
      ++i;
    }
  }
  return out;
}

TNorvaButton::TNorvaButton(TNorvaGUIBaseComponent* owner)
    : TNorvaControl(owner, "Ext.button.Button", kDefaultWidth, kDefaultHeight) {
  SetClassColor(clBtnFace);
}

// RunListener holds its own copy of this shared flag, so after a handler deletes the button it
// still sees false here and skips the modal result.
TNorvaButton::~TNorvaButton() { *FAlive = false; }

void TNorvaButton::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  if (Rendered()) JSHelper().SetConfigOrCall("text", {ConvertAccelerators(v)}, "setText");
}

void TNorvaButton::SetModalResult(int v) {
  // The listener state is taken before the change so UpdateClickListener only acts when
  // ModalResult crosses between zero and nonzero.
  const bool before = WantsClickListener();
  FModalResult = v;
  UpdateClickListener(before);
}

void TNorvaButton::SetOnClick(TNorvaNotifyEvent h) {
  const bool before = WantsClickListener();
  FOnButtonClick = std::move(h);
  UpdateClickListener(before);
}

// Before rendering nothing is sent; AttachListeners adds the listener when the button is built, so
// only a change of the wanted state matters here.
void TNorvaButton::UpdateClickListener(bool before) {
  const bool now = WantsClickListener();
  if (!Rendered() || before == now) return;
  if (now)
    AttachListener("click");
  else
    DetachListener("click");
}

// Example: without an image the default height 25 is below 32, giving bbsSmall; with a 32-pixel
// image the height is not below 32 but below 48, giving bbsLarge.
TNorvaButtonScale TNorvaButton::EffectiveScale() const {
  if (FScale != TNorvaButtonScale::bbsAuto) return FScale;
  const bool image = ShowsImage();
  const int s = image ? FImages->Height() : Height();
  // With an image the steps start at 24, without one at 32.
  const int base = image ? 24 : 32;
  if (s < base) return TNorvaButtonScale::bbsSmall;
  if (s < (image ? 32 : 48)) return TNorvaButtonScale::bbsMedium;
  if (s < (image ? 48 : 64)) return TNorvaButtonScale::bbsLarge;
  if (s < (image ? 64 : 80)) return TNorvaButtonScale::bbs48x48;
  return TNorvaButtonScale::bbs64x64;
}

void TNorvaButton::UpdateScaleClass() {
  // Cleared first so that dropping the image, turning ScaleButton off or returning to a smaller
  // scale removes the old class.
  FScaleClass.clear();
  if (!FScaleButton || !ShowsImage()) return;
  const TNorvaButtonScale s = EffectiveScale();
  if (s == TNorvaButtonScale::bbs48x48) FScaleClass = "x-norva-btn-icon-48x48";
  if (s == TNorvaButtonScale::bbs64x64) FScaleClass = "x-norva-btn-icon-64x64";
}

void TNorvaButton::SetScale(TNorvaButtonScale v) {
  if (v == FScale) return;
  FScale = v;
  if (!Rendered()) return;
  // The scale is sent even when ScaleButton is off; the auto rule is resolved before sending.
  JSHelper().SetConfigOrCall("scale", {ScaleName(EffectiveScale())}, "setScale");
  UpdateScaleClass();
  SendIconClasses();
}

void TNorvaButton::SetImageIndex(int v) {
  if (v == FImageIndex) return;
  FImageIndex = v;
  if (!Rendered()) return;
  // ApplyImage runs first because SendIconClasses joins the image class it has just refreshed.
  ApplyImage();
  UpdateScaleClass();
  SendIconClasses();
}

void TNorvaButton::SetIconCls(const std::string& v) {
  if (v == FIconCls) return;
  FIconCls = v;
  if (Rendered()) SendIconClasses();
}

// The image list's class for the index becomes the image class; without one
// the image's URL is sent.
void TNorvaButton::ApplyImage() {
  FImageClass.clear();
  if (!ShowsImage()) return;
  const std::string cls = FImages->CssClass(FImageIndex);
  if (!cls.empty()) {
    FImageClass = cls;
    return;
  }
  // With neither a class nor a URL for the index, no image is sent, although ShowsImage is true.
  const std::string url = FImages->Url(FImageIndex);
  if (!url.empty()) JSHelper().SetConfigOrCall("icon", {url}, "setIcon");
}

void TNorvaButton::SendIconClasses() {
  std::string joined;
  for (const std::string* part : {&FScaleClass, &FImageClass, &FLayoutClass})
    if (!part->empty()) joined += (joined.empty() ? "" : " ") + *part;
  // Trim removes the blank left when IconCls or the joined parts are empty. Example: image class
  // "img3" and empty IconCls give "img3 ", sent as "img3"; since FSentIconClasses starts empty, an
  // empty result is never sent.
  joined = Trim(joined + " " + FIconCls);
  if (joined == FSentIconClasses) return;
  FSentIconClasses = joined;
  JSHelper().SetConfigOrCall("iconCls", {joined}, "setIconCls");
}

void TNorvaButton::ApplyFont(const TNorvaFont& font, bool configuring) {
  JSHelper().CallMethodText("setElProp", font.CSSObject() + ",null,1,\".x-btn-inner\"");
  // While configuring, the layout is not recomputed; after rendering the new font changes the
  // button's size, so updateLayout is called.
  if (!configuring) JSHelper().CallMethod("updateLayout");
}

void TNorvaButton::BuildConfig() {
  TNorvaJSHelper& h = JSHelper();
  if (!FCaption.empty()) h.SetConfig("text", {ConvertAccelerators(FCaption)});
  if (FScaleButton) {
    const std::string name = ScaleName(EffectiveScale());
    // "small" is Ext's default scale, so it is left out of the config.
    if (name != "small") h.SetConfig("scale", {name});
  }
  UpdateScaleClass();
  if (ShowsImage() || !FIconCls.empty()) {
    switch (FIconAlign) {
      case TNorvaIconAlign::iaTop:
        h.SetConfig("iconAlign", {"top"});
        break;
      case TNorvaIconAlign::iaRight:
        h.SetConfig("iconAlign", {"right"});
        break;
      case TNorvaIconAlign::iaBottom:
        h.SetConfig("iconAlign", {"bottom"});
        break;
      default:
        break;
    }
    // Edge placement only applies to left or right alignment; top and bottom use the default
    // layout.
    const bool edge = FIconPosition == TNorvaIconPosition::ipButtonEdge &&
                      (FIconAlign == TNorvaIconAlign::iaLeft || FIconAlign == TNorvaIconAlign::iaRight);
    if (!edge) {
      if (!Trim(FCaption).empty()) FLayoutClass = "x-norva-btn-icon";
    } else {
      // The inner element is stretched and its text centred, keeping the icon 3px from the chosen
      // edge.
      h.CallMethod("setElProp", {"width", "100%", 1, ".x-btn-inner"});
      h.CallMethod("setElProp", {"text-align", "center", 1, ".x-btn-inner"});
      if (FIconAlign == TNorvaIconAlign::iaLeft)
        h.CallMethod("setElProp", {"margin-left", "3px", 1, ".x-btn-icon-el"});
      else
        h.CallMethod("setElProp", {"margin-right", "3px", 1, ".x-btn-icon-el"});
    }
  }
  // These come after UpdateScaleClass and the layout class, so the first iconCls sent already
  // contains all three parts.
  ApplyImage();
  SendIconClasses();
  TNorvaControl::BuildConfig();
}

void TNorvaButton::AttachListeners() {
  TNorvaControl::AttachListeners();
  if (WantsClickListener()) AttachListener("click");
}

void TNorvaButton::Click() {
  if (FOnButtonClick)
    FOnButtonClick(this);
  else
    TNorvaControl::Click();
}

void TNorvaButton::RunListener(const std::string& event, const TNorvaStrings& params) {
  if (event != "click") {
    TNorvaControl::RunListener(event, params);
    return;
  }
  // Clicks reported by the browser are ignored while the button is disabled or hidden.
  if (!Enabled() || !Visible()) return;
  const std::shared_ptr<bool> alive = FAlive;
  // The modal result is applied after the handler, also when it raised,
  // unless the handler destroyed the button.
  auto applyModalResult = [this, &alive] {
    // The modal result is read from the button only while the alive flag is still true, and only
    // when the button has a form.
    if (*alive && FModalResult != 0 && Form()) Form()->Facade().SetModalResult(FModalResult);
  };
  try {
    Click();
  } catch (...) {
    applyModalResult();
    throw;
  }
  applyModalResult();
}

}  // namespace norva
