/*
 * Implements the static text label. A rendered label's caption and text conversion setters only
 * set a mark, and UpdateStep sends the text with a single setText call, so the browser gets the
 * caption once per request. BuildConfig writes the first text into the config and clears that
 * mark. Alignment changes are sent at once. Color calls are dropped while Transparent is set.
 */
#include "controls/label.h"

#include "controls/button.h"

namespace norva {

namespace {

constexpr int kDefaultWidth = 65;
constexpr int kDefaultHeight = 17;

}  // namespace

TNorvaLabel::TNorvaLabel(TNorvaGUIBaseComponent* owner)
    : TNorvaControl(owner, "Ext.form.Label", kDefaultWidth, kDefaultHeight) {}

void TNorvaLabel::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  // Sent once, in the update step, however often it is set in one request.
  if (Rendered()) FCaptionChanged = true;
}

void TNorvaLabel::SetTextConversion(TNorvaTextConversion v) {
  if (v == FTextConversion) return;
  FTextConversion = v;
  // The conversion decides whether the caption goes as html or as converted text, so the same
  // caption has to be sent again.
  if (Rendered()) FCaptionChanged = true;
}

void TNorvaLabel::SetAlignment(TAlignment v) {
  if (v == FAlignment) return;
  FAlignment = v;
  if (Rendered()) JSHelper().CallMethod("setElProp", {"textAlign", AlignmentText(v), 3});
}

void TNorvaLabel::BuildConfig() {
  if (FTextConversion == TNorvaTextConversion::txtHTML)
    JSHelper().SetConfig("html", {FCaption});
  else
    JSHelper().SetConfig("text", {ConvertAccelerators(FCaption)});
  AddStyle("text-align", AlignmentText(FAlignment));
  // The config already carries the caption, so a pending mark would only make the update step send
  // it a second time.
  FCaptionChanged = false;
  TNorvaControl::BuildConfig();
}

void TNorvaLabel::UpdateStep() {
  TNorvaControl::UpdateStep();
  if (!FCaptionChanged) return;
  FCaptionChanged = false;
  if (FTextConversion == TNorvaTextConversion::txtHTML)
    JSHelper().CallMethod("setText", {FCaption, false});
  else
    JSHelper().CallMethod("setText", {ConvertAccelerators(FCaption)});
}

// A transparent label never sends a background.
void TNorvaLabel::ConfigColor(const std::string& css) {
  if (!FTransparent) TNorvaControl::ConfigColor(css);
}

void TNorvaLabel::SendColor(const std::string& css) {
  if (!FTransparent) TNorvaControl::SendColor(css);
}

}  // namespace norva
