#pragma once
// The multi-line text area. Its content is the line list Lines; lines added
// on the server are appended in the browser, any other change sends the
// whole value, once, in the update step.
#include <string>

#include "controls/field_control.h"
#include "controls/panels.h"
#include "controls/string_list.h"

namespace norva {

enum class TNorvaScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TNorvaMemo : public TNorvaFieldControl, private INorvaStringListObserver {
public:
  explicit TNorvaMemo(TNorvaGUIBaseComponent* owner);
  ~TNorvaMemo() override;
  std::string ClassName() const override { return "TNorvaMemo"; }

  TNorvaStringList& Lines() { return FLines; }
  const TNorvaStringList& Lines() const { return FLines; }
  void SetLines(const std::vector<std::string>& lines);
  // Every line followed by a line break.
  std::string Text() const { return FLines.Text(); }
  void SetText(const std::string& v);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool v);
  TNorvaScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TNorvaScrollStyle v) { FScrollBars = v; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v) { FAlignment = v; }

  // The line end of appended lines: U+0001 and "r", which the script
  // quoting turns into "\r".
  static constexpr const char* kAppendLineEnd = "\x01r";

protected:
  void BuildConfig() override;
  void UpdateStep() override;
  void SetClientValue(int slot, const std::string& value) override;

private:
  // INorvaStringListObserver
  void ListChanging() override { FTextBefore = FLines.Text(); }
  void ListChanged() override;
  void ListCleared() override { LineChanged(); }
  void ItemInserted(int index, bool byAdd) override;
  void ItemSet(int) override { LineChanged(); }
  void ItemDeleted(int) override { LineChanged(); }
  void ItemsExchanged(int, int) override { LineChanged(); }
  void LineChanged();
  // Replaces the lines as one change: no per-line marks, then the full value.
  void ReplaceLines(const std::vector<std::string>& lines);

  TNorvaStringList FLines{false};
  // The text before the change in progress (OnChangeValue runs when it differs).
  std::string FTextBefore;
  bool FLinesChanged = false;
  std::string FPendingAppend;
  // The browser's text ends inside a line (a posted value without a final
  // line break): appended lines then start with a line break of their own.
  bool FBrowserLineOpen = false;
  bool FReplacing = false;
  bool FWordWrap = true;
  TNorvaScrollStyle FScrollBars = TNorvaScrollStyle::ssNone;
  TAlignment FAlignment = TAlignment::taLeftJustify;
};

}  // namespace norva
