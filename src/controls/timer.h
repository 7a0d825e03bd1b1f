#pragma once
// A form's timer: a non-visual control whose browser object (Ext.norva.Timer
// in the runtime) sends the event "timer" every Interval milliseconds while
// it is enabled. The browser skips a tick while an earlier event request of
// the page is unanswered, so a slow handler never queues ticks up, and the
// timer ends itself once its form has gone from the page.
#include "script/control.h"

namespace norva {

class TNorvaTimer : public TNorvaControl {
public:
  static constexpr int kDefaultInterval = 1000;

  explicit TNorvaTimer(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaTimer"; }

  int Interval() const { return FInterval; }
  // A rendered timer starts counting afresh with the new interval; 0 or less
  // stops it.
  void SetInterval(int v);
  // Enabled (the control's) starts and stops it.
  void SetOnTimer(TNorvaNotifyEvent h) { SetHandler(FOnTimer, std::move(h), "timer"); }

protected:
  void BuildConfig() override;
  void AttachListeners() override;
  TJSValues ListenerParams(const std::string& event) const override;
  void RunListener(const std::string& event, const TNorvaStrings& params) override;
  bool SendsSize() const override { return false; }
  bool SendsPosition() const override { return false; }

private:
  int FInterval = kDefaultInterval;
  TNorvaNotifyEvent FOnTimer;
};

}  // namespace norva
