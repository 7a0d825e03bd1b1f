/*
 * Turns keyboard options into the object literals the browser runtime reads, and reads those
 * options from stored settings one property per call. The Script functions write only what differs
 * from what the literal leaves implied: true flags, nonzero key codes, non-empty characters, and
 * h:false or ha:false only when false. Once enabled, navigation keys always write all four keys in
 * full. NavigateNames and MonitoredNames list the property names, and AddKeyProperties registers
 * one reader for each.
 */
#include "session/key_options.h"

#include <map>

#include "http/http_text.h"
#include "server/js_text.h"

namespace norva {

namespace {

std::string Bool(bool v) { return v ? "true" : "false"; }

std::string MonitoredKeyScript(const TNorvaMonitoredKey& k) {
  std::string out;
  // Joins entries with commas and puts none before the first.
  auto add = [&out](const std::string& entry) { out += (out.empty() ? "" : ",") + entry; };
  // KeyStart 112, KeyEnd 123 and HandleBrowser false give {ks:112,ke:123,h:false}.
  if (k.KeyStart != 0) add("ks:" + std::to_string(k.KeyStart));
  if (k.KeyEnd != 0) add("ke:" + std::to_string(k.KeyEnd));
  if (!k.CharStart.empty()) add("cs:" + QuoteJSText(k.CharStart));
  if (!k.CharEnd.empty()) add("ce:" + QuoteJSText(k.CharEnd));
  if (!k.HandleBrowser) add("h:false");
  return "{" + out + "}";
}

std::string NavigateKeyScript(const TNorvaNavigateKey& k) {
  // Always writes all three fields: Key 9, HandleBrowser false and Shift 1 give {k:9,h:false,s:1}.
  return "{k:" + std::to_string(k.Key) + ",h:" + Bool(k.HandleBrowser) + ",s:" + std::to_string(k.Shift) + "}";
}

int ShiftBits(const TStoredValue& v) {
  static const std::map<std::string, int> names = {{"ssshift", kShiftBit}, {"ssalt", kAltBit}, {"ssctrl", kCtrlBit}};
  // An integer value is masked to the low three bits, so 13 gives 5, which is shift plus ctrl. A
  // set such as ssshift with ssctrl also ORs to 5.
  if (v.kind == TStoredValue::Kind::Integer) return static_cast<int>(v.AsInteger()) & 7;
  int bits = 0;
  for (int b : StoredSetValue(v, names)) bits |= b;
  return bits;
}

std::vector<TNorvaMonitoredKey> MonitoredKeyItems(const TStoredValue& v) {
  // Each item must be a collection entry. An unknown property name throws and names it, and
  // properties left out keep the struct defaults.
  if (v.kind != TStoredValue::Kind::Collection)
    throw EStoredResourceError("Invalid property value: collection expected");
  std::vector<TNorvaMonitoredKey> keys;
  for (const auto& item : v.collection) {
    TNorvaMonitoredKey k;
    for (const auto& [name, value] : item) {
      if (httptext::SameText(name, "KeyStart"))
        k.KeyStart = static_cast<int>(value.AsInteger());
      else if (httptext::SameText(name, "KeyEnd"))
        k.KeyEnd = static_cast<int>(value.AsInteger());
      else if (httptext::SameText(name, "CharStart"))
        k.CharStart = value.AsString();
      else if (httptext::SameText(name, "CharEnd"))
        k.CharEnd = value.AsString();
      else if (httptext::SameText(name, "HandleBrowser"))
        k.HandleBrowser = value.AsBoolean();
      else
        throw EStoredResourceError("Property " + name + " does not exist");
    }
    keys.push_back(k);
  }
  return keys;
}

// This order fixes the order of the names that NavigateNames builds.
const char* const kNavigateKeyNames[] = {"Next", "Prior", "KeySubmit", "KeyCancel"};

TNorvaNavigateKey& NavigateKey(TNorvaNavigateKeys& keys, const std::string& name) {
  if (name == "Next") return keys.Next;
  if (name == "Prior") return keys.Prior;
  if (name == "KeySubmit") return keys.KeySubmit;
  // Any name that is not one of the first three selects KeyCancel.
  return keys.KeyCancel;
}

}  // namespace

std::string MonitoredKeysScript(const TNorvaMonitoredKeys& keys) {
  std::string out = "{";
  // e and ea are written only when true, and ha only when false. With everything at its default
  // the result is {ha:false,a:[]}.
  if (keys.Enabled) out += "e:true,";
  if (keys.KeyEnableAll) out += "ea:true,";
  if (!keys.KeyHandleAll) out += "ha:false,";
  out += "a:[";
  for (size_t i = 0; i < keys.Keys.size(); ++i) out += (i ? "," : "") + MonitoredKeyScript(keys.Keys[i]);
  return out + "]}";
}

std::string NavigateKeysScript(const TNorvaNavigateKeys& keys) {
  // Enabled with no other flags and all keys zero gives
  // {e:true,gn:{k:0,h:false,s:0},gp:...,gc:{k:0,h:false,s:0}}.
  if (!keys.Enabled) return "{}";
  std::string out = "{e:true,";
  if (keys.SelectText) out += "st:true,";
  if (keys.HandleTabs) out += "t:true,";
  if (keys.Cycle) out += "c:true,";
  return out + "gn:" + NavigateKeyScript(keys.Next) + ",gp:" + NavigateKeyScript(keys.Prior) +
         ",gs:" + NavigateKeyScript(keys.KeySubmit) + ",gc:" + NavigateKeyScript(keys.KeyCancel) + "}";
}

namespace keyprops {

const std::vector<std::string>& NavigateNames() {
  // Built once: four flags plus four keys times three fields makes 16 names, such as "Next.Key"
  // and "KeyCancel.Shift".
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"Enabled", "SelectText", "HandleTabs", "Cycle"};
    for (const char* key : kNavigateKeyNames)
      for (const char* field : {".Key", ".HandleBrowser", ".Shift"}) n.push_back(std::string(key) + field);
    return n;
  }();
  return names;
}

const std::vector<std::string>& MonitoredNames() {
  static const std::vector<std::string> names = {"Enabled", "KeyEnableAll", "KeyHandleAll", "Keys"};
  return names;
}

void ReadNavigateKeys(TNorvaNavigateKeys& keys, const std::string& name, const TStoredValue& v) {
  if (name == "Enabled") return void(keys.Enabled = v.AsBoolean());
  if (name == "SelectText") return void(keys.SelectText = v.AsBoolean());
  if (name == "HandleTabs") return void(keys.HandleTabs = v.AsBoolean());
  if (name == "Cycle") return void(keys.Cycle = v.AsBoolean());
  // Dotted names split at the first dot, so "Prior.Shift" sets Prior's Shift through ShiftBits.
  // Any field other than Key and HandleBrowser is read as Shift.
  const size_t dot = name.find('.');
  TNorvaNavigateKey& key = NavigateKey(keys, name.substr(0, dot));
  const std::string field = name.substr(dot + 1);
  if (field == "Key")
    key.Key = static_cast<int>(v.AsInteger());
  else if (field == "HandleBrowser")
    key.HandleBrowser = v.AsBoolean();
  else
    key.Shift = ShiftBits(v);
}

void ReadMonitoredKeys(TNorvaMonitoredKeys& keys, const std::string& name, const TStoredValue& v) {
  if (name == "Enabled")
    keys.Enabled = v.AsBoolean();
  else if (name == "KeyEnableAll")
    keys.KeyEnableAll = v.AsBoolean();
  else if (name == "KeyHandleAll")
    keys.KeyHandleAll = v.AsBoolean();
  else
    keys.Keys = MonitoredKeyItems(v);
}

}  // namespace keyprops

}  // namespace norva
