#pragma once
// The configuration every input field shares: field label (text, alignment,
// width, separator), empty text, text drop, select on focus, the change
// buffer, the clear button and the direction of the input and body elements.
#include <memory>
#include <string>

#include "script/form_control.h"

namespace norva {

enum class TNorvaLabelAlign { laLeft, laTop, laRight };

class TNorvaFieldControl : public TNorvaFormControl {
public:
  TNorvaFieldControl(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width, int height);
  std::string ClassName() const override { return "TNorvaFieldControl"; }

  const std::string& FieldLabel() const { return FFieldLabel; }
  void SetFieldLabel(const std::string& v);
  int FieldLabelWidth() const { return FFieldLabelWidth; }
  void SetFieldLabelWidth(int v);
  TNorvaLabelAlign FieldLabelAlign() const { return FFieldLabelAlign; }
  void SetFieldLabelAlign(TNorvaLabelAlign v);
  // The label's own font (nullptr when it has none), sent when its size is not 0.
  const TNorvaFont* FieldLabelFont() const { return FFieldLabelFont.get(); }
  void SetFieldLabelFont(const TNorvaFont& font);
  const std::string& FieldLabelSeparator() const { return FFieldLabelSeparator; }
  void SetFieldLabelSeparator(const std::string& v) { FFieldLabelSeparator = v; }
  const std::string& EmptyText() const { return FEmptyText; }
  void SetEmptyText(const std::string& v);
  int CheckChangeDelay() const { return FCheckChangeDelay; }
  void SetCheckChangeDelay(int v) { FCheckChangeDelay = v; }
  bool SelectOnFocus() const { return FSelectOnFocus; }
  void SetSelectOnFocus(bool v) { FSelectOnFocus = v; }
  bool AllowTextDrop() const { return FAllowTextDrop; }
  void SetAllowTextDrop(bool v) { FAllowTextDrop = v; }
  bool ClearButton() const { return FClearButton; }
  void SetClearButton(bool v) { FClearButton = v; }
  // Direction of the input and body elements; sent only when it differs from RTL.
  bool InputRTL() const { return FInputRTL; }
  void SetInputRTL(bool v) { FInputRTL = v; }
  bool BodyRTL() const { return FBodyRTL; }
  void SetBodyRTL(bool v) { FBodyRTL = v; }
  // OnChangeValue runs on every change of the value, from the server or the browser.
  void SetOnChangeValue(TNorvaNotifyEvent h) { FOnChangeValue = std::move(h); }

  static constexpr int kDefaultCheckChangeDelay = 50;
  static constexpr int kDefaultFieldLabelWidth = 100;
  // The touch toolkit's label width is a percentage of the field.
  static constexpr int kDefaultMobileFieldLabelWidth = 30;

protected:
  // "name" and "enableKeyEvents" of the input, then the control's own items.
  void BuildConfig() override;
  // The shared field items go right before the listeners.
  void AttachListeners() override;
  // A changed label font.
  void UpdateStep() override;
  void ChangeValue() {
    if (FOnChangeValue) FOnChangeValue(this);
  }

private:
  std::string FFieldLabel;
  int FFieldLabelWidth = kDefaultFieldLabelWidth;
  TNorvaLabelAlign FFieldLabelAlign = TNorvaLabelAlign::laLeft;
  std::string FFieldLabelSeparator = ":";
  std::unique_ptr<TNorvaFont> FFieldLabelFont;
  bool FLabelFontChanged = false;
  std::string FEmptyText;
  int FCheckChangeDelay = kDefaultCheckChangeDelay;
  bool FSelectOnFocus = false, FAllowTextDrop = false, FClearButton = false;
  bool FInputRTL = false, FBodyRTL = false;
  TNorvaNotifyEvent FOnChangeValue;
};

}  // namespace norva
