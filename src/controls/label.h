#pragma once
// Static text. A rendered label sends its caption once per request, in its
// update step, however often Caption was set.
#include <string>

#include "controls/panels.h"
#include "script/control.h"

namespace norva {

enum class TNorvaTextConversion { txtRegular, txtHTML };

class TNorvaLabel : public TNorvaControl {
public:
  explicit TNorvaLabel(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaLabel"; }

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  // The label's text (Caption sets it too).
  const std::string& Text() const { return FCaption; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  TNorvaTextConversion TextConversion() const { return FTextConversion; }
  void SetTextConversion(TNorvaTextConversion v);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v) { FAutoSize = v; }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v) { FTransparent = v; }

protected:
  void BuildConfig() override;
  void UpdateStep() override;
  void ConfigColor(const std::string& css) override;
  void SendColor(const std::string& css) override;
  bool SendsSize() const override { return !FAutoSize; }

private:
  std::string FCaption;
  bool FCaptionChanged = false;
  TAlignment FAlignment = TAlignment::taLeftJustify;
  TNorvaTextConversion FTextConversion = TNorvaTextConversion::txtRegular;
  bool FAutoSize = true;
  bool FTransparent = true;
};

}  // namespace norva
