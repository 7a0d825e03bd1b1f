#pragma once
// The check box: a boolean field with a box label. Its value comes back in
// the posted field values; the change event applies "newValue" only when the
// request did not already carry the value.
#include <string>

#include "controls/field_control.h"

namespace norva {

class TNorvaCheckBox : public TNorvaFieldControl {
public:
  explicit TNorvaCheckBox(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaCheckBox"; }

  bool Checked() const { return FChecked; }
  void SetChecked(bool v);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);

  // OnClick and OnChange both listen to the browser's "change" event.
  void SetOnClick(TNorvaNotifyEvent h) override;
  void SetOnChange(TNorvaNotifyEvent h) override;

  // The box sits 4 pixels above its Top.
  static constexpr int kVerticalOffset = -4;
  int ClassOffsetY() const override { return kVerticalOffset; }

protected:
  void BuildConfig() override;
  void UpdateStep() override;
  // The font belongs to the box label, not to the box.
  void ApplyFont(const TNorvaFont& font, bool configuring) override;
  void AttachListeners() override;
  void SetClientValue(int slot, const std::string& value) override;
  void RunListener(const std::string& event, const TNorvaStrings& params) override;

private:
  void UpdateChangeListener(bool before);
  bool FChecked = false;
  std::string FCaption;
  bool FValuePosted = false;
  TNorvaNotifyEvent FOnClickBox, FOnChangeBox;
};

}  // namespace norva
