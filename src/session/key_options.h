// Keyboard options of the main module and of a form: navigation keys (focus
// moves, submit and cancel keys) and monitored keys (sent to the server as
// "keydown"), the way the browser runtime reads them (web/src/gui/20_keys.js:
// norvaVars.gNavigate and .mKeys, or a form panel's own gNavigate and mKeys).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/stored_resource.h"

namespace norva {

// Shift state bits as the runtime compares them (norvaShift).
constexpr int kShiftBit = 1, kAltBit = 2, kCtrlBit = 4;

struct TNorvaMonitoredKey {
  int KeyStart = 0;
  int KeyEnd = 0;
  std::string CharStart;
  std::string CharEnd;
  bool HandleBrowser = false;  // the browser keeps its own action too
};

struct TNorvaMonitoredKeys {
  bool Enabled = false;
  bool KeyEnableAll = false;
  bool KeyHandleAll = false;
  std::vector<TNorvaMonitoredKey> Keys;
};

struct TNorvaNavigateKey {
  int Key = 0;
  bool HandleBrowser = false;
  int Shift = 0;  // kShiftBit, kAltBit, kCtrlBit
};

struct TNorvaNavigateKeys {
  bool Enabled = false;
  bool SelectText = false;
  bool HandleTabs = false;
  bool Cycle = false;
  TNorvaNavigateKey Next, Prior, KeySubmit, KeyCancel;
};

// The object literal of monitored keys, e.g. {e:true,ha:false,a:[{ks:112,ke:123,h:false}]}.
std::string MonitoredKeysScript(const TNorvaMonitoredKeys& keys);
// The object literal of navigation keys; "{}" when they are not enabled.
std::string NavigateKeysScript(const TNorvaNavigateKeys& keys);

namespace keyprops {
void ReadMonitoredKeys(TNorvaMonitoredKeys& keys, const std::string& name, const TStoredValue& v);
void ReadNavigateKeys(TNorvaNavigateKeys& keys, const std::string& name, const TStoredValue& v);
// The property names after "NavigateKeys." and "MonitoredKeys.".
const std::vector<std::string>& NavigateNames();
const std::vector<std::string>& MonitoredNames();
}  // namespace keyprops

// Stored-settings readers of "NavigateKeys.*" and "MonitoredKeys.*" for a
// class whose keys the two accessors return (main module and forms).
template <class T>
void AddKeyProperties(TPublishedProperties<T>& p, std::function<TNorvaNavigateKeys&(T&)> navigate,
                      std::function<TNorvaMonitoredKeys&(T&)> monitored) {
  for (const std::string& name : keyprops::NavigateNames())
    p.Add("NavigateKeys." + name,
          [navigate, name](T& t, const TStoredValue& v) { keyprops::ReadNavigateKeys(navigate(t), name, v); });
  for (const std::string& name : keyprops::MonitoredNames())
    p.Add("MonitoredKeys." + name,
          [monitored, name](T& t, const TStoredValue& v) { keyprops::ReadMonitoredKeys(monitored(t), name, v); });
}

}  // namespace norva
