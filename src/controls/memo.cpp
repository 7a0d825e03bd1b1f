#include "controls/memo.h"

#include "script/js_encode.h"

namespace norva {

namespace {

constexpr int kDefaultWidth = 185;
constexpr int kDefaultHeight = 89;

}  // namespace

TNorvaMemo::TNorvaMemo(TNorvaGUIBaseComponent* owner)
    : TNorvaFieldControl(owner, "Ext.form.field.TextArea", kDefaultWidth, kDefaultHeight) {
  FLines.SetObserver(this);
}

TNorvaMemo::~TNorvaMemo() { FLines.SetObserver(nullptr); }

void TNorvaMemo::SetLines(const std::vector<std::string>& lines) { ReplaceLines(lines); }

void TNorvaMemo::SetText(const std::string& v) {
  const std::vector<std::string> lines = TNorvaStringList::SplitLines(v);
  if (lines == FLines.ToVector()) return;
  ReplaceLines(lines);
}

void TNorvaMemo::ReplaceLines(const std::vector<std::string>& lines) {
  struct TReplacing {
    bool& flag;
    explicit TReplacing(bool& f) : flag(f) { flag = true; }
    ~TReplacing() { flag = false; }
  } replacing(FReplacing);
  FLines.Assign(lines);
  if (Rendered() && !UpdatingFromClient()) FLinesChanged = true;
}

void TNorvaMemo::LineChanged() {
  if (FReplacing || UpdatingFromClient() || !Rendered()) return;
  FLinesChanged = true;
}

void TNorvaMemo::ItemInserted(int index, bool byAdd) {
  // A lone Add (its own update block) is appended in the browser; an insert,
  // or an add inside a larger change, sends the whole value.
  if (!byAdd || FLines.UpdateCount() > 1) {
    LineChanged();
    return;
  }
  if (FReplacing || UpdatingFromClient() || !Rendered()) return;
  // Appending to an unfinished last line would join the user's line and the
  // new one in the browser while the server holds them apart.
  if (FPendingAppend.empty() && FBrowserLineOpen) FPendingAppend += kAppendLineEnd;
  FPendingAppend += FLines[index];
  FPendingAppend += kAppendLineEnd;
}

void TNorvaMemo::ListChanged() {
  if (FLines.Text() != FTextBefore) ChangeValue();
}

void TNorvaMemo::SetWordWrap(bool v) {
  if (v == FWordWrap) return;
  FWordWrap = v;
  if (Rendered())
    JSHelper().CallMethod("setElProp", {"wrap", v ? "SOFT" : "OFF", 2, TJSValue::Null(), false, "inputEl"});
}

void TNorvaMemo::SetClientValue(int /*slot*/, const std::string& value) {
  // Runs while the base marks the memo as updated from the browser: no marks,
  // nothing sent back.
  FLines.Assign(TNorvaStringList::SplitLines(value));
  FBrowserLineOpen = !value.empty() && value.back() != '\n' && value.back() != '\r';
}

void TNorvaMemo::BuildConfig() {
  const std::string text = FLines.Text();
  if (!text.empty()) JSHelper().SetConfig("value", {text});
  JSHelper().CallMethod("setElProp", {"wrap", FWordWrap ? "SOFT" : "OFF", 2, TJSValue::Null(), false, "inputEl"});
  FLinesChanged = false;
  FPendingAppend.clear();
  TNorvaFieldControl::BuildConfig();
}

void TNorvaMemo::UpdateStep() {
  TNorvaFieldControl::UpdateStep();
  if (FLinesChanged) {
    JSHelper().CallGlobal("_sfv_", {MainObject(), ValueId(), FLines.Text()});
  } else if (!FPendingAppend.empty()) {
    const std::string name = MainName();
    JSHelper().EmitCode("var _d=" + name + ".inputEl.dom;");
    JSHelper().EmitCode("_d.value+=" + QuoteJS(FPendingAppend) + ";_d.scrollTop=_d.scrollHeight;");
    JSHelper().CallGlobal("_sfv_", {MainObject(), ValueId()});
  }
  // Both forms leave the browser's text ending in a line break.
  if (FLinesChanged || !FPendingAppend.empty()) FBrowserLineOpen = false;
  FLinesChanged = false;
  FPendingAppend.clear();
}

}  // namespace norva
