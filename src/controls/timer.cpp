/*
 * Keeps the timer's interval and relays the browser's "timer" event to the OnTimer handler.
 */
#include "controls/timer.h"

namespace norva {

TNorvaTimer::TNorvaTimer(TNorvaGUIBaseComponent* owner) : TNorvaControl(owner, "Ext.norva.Timer", 0, 0) {}

void TNorvaTimer::SetInterval(int v) {
  if (v == FInterval) return;
  FInterval = v;
  // Before rendering the value is only stored; BuildConfig sends it when the browser object is
  // created.
  if (Rendered()) JSHelper().CallMethod("setInterval", {v});
}

void TNorvaTimer::BuildConfig() {
  JSHelper().SetConfig("interval", {FInterval});
  TNorvaControl::BuildConfig();
}

void TNorvaTimer::AttachListeners() {
  TNorvaControl::AttachListeners();
  // The listener is attached only with a handler assigned, so a timer without one sends no events.
  if (FOnTimer) AttachListener("timer");
}

TJSValues TNorvaTimer::ListenerParams(const std::string& event) const {
  // The tick carries no parameters.
  if (event == "timer") return {};
  return TNorvaControl::ListenerParams(event);
}

void TNorvaTimer::RunListener(const std::string& event, const TNorvaStrings& params) {
  if (event != "timer") {
    TNorvaControl::RunListener(event, params);
    return;
  }
  if (FOnTimer) FOnTimer(this);
}

}  // namespace norva
