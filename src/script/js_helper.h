#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/js_helper_controller.h"
#include "script/js_value.h"
#include "script/norva_event_object.h"

namespace norva {

class TExtFunction;

// Builds a stable Ext JS id from component names (outermost first) and an
// index: names joined with "_", lower-cased, "_" + index appended.
std::string StableId(const std::vector<std::string>& names, int index);

// Options of AddServerEvent: the listener on a member ("el"), the scope and
// options data, the target (default object when absent) and a prologue
// (the controller's prologue when not given).
struct TServerEventOptions {
  std::string Member;
  std::string Data;
  TExtObject* Target = nullptr;
  std::optional<std::string> Prologue;
  // An element of the component (such as "inputEl") listened to through the
  // component's element option, so that the listener can be attached before
  // the component is rendered; the entry's member for "el_name".
  std::string Element = std::string();
};

// The script helper of one control: calls, configuration entries, property
// assignments, values, client listeners and server events, written for the
// control's main client object or for a given target handle. chr(1) in code
// stands for the target's client name.
class TNorvaJSHelper {
public:
  explicit TNorvaJSHelper(INorvaJSController* controller);
  ~TNorvaJSHelper();
  TNorvaJSHelper(const TNorvaJSHelper&) = delete;
  TNorvaJSHelper& operator=(const TNorvaJSHelper&) = delete;

  // --- configuration -------------------------------------------------------
  void SetConfigPairs(const TJSValues& pairs, TExtObject* target = nullptr);
  void SetConfig(const std::string& name, const TJSValues& values, TExtObject* target = nullptr);
  void SetConfigRaw(const std::string& name, const std::string& text, TExtObject* target = nullptr);
  void AddConfigObjectEntry(const std::string& name, const std::string& key, const TJSValues& values,
                            TExtObject* target = nullptr);
  void AddConfigObjectEntry(const std::string& name, const TJSValues& pairs, TExtObject* target = nullptr);
  void AddConfigArrayItems(const std::string& name, const TJSValues& values, TExtObject* target = nullptr);
  void AddPlugin(const std::string& pluginType, const TJSValues& pairs, TExtObject* target = nullptr);
  // Config entry while the target's literal is open, else the setter call (if any).
  void SetConfigOrCall(const std::string& name, const TJSValues& values, const std::string& setter = std::string(),
                       TExtObject* target = nullptr);
  // Variant form: the value is written as its plain text in both cases.
  void SetConfigOrCallText(const std::string& name, const std::string& plainText,
                           const std::string& setter = std::string(), TExtObject* target = nullptr);

  // --- code and calls --------------------------------------------------------
  void EmitCode(const std::string& code, TExtObject* target = nullptr);
  void CallMethod(const std::string& method, const TJSValues& values = {}, TExtObject* target = nullptr);
  void CallMethodText(const std::string& method, const std::string& argumentText, TExtObject* target = nullptr);
  void CallMethodAssign(const std::string& method, const TJSValues& values, const std::string& variable,
                        TExtObject* target = nullptr);
  void CallMethodDelayed(const std::string& method, const TJSValues& values, int delayMs, TExtObject* target = nullptr);
  void CallFunctionObject(TExtObject* function, const TJSValues& values, const std::string& variable,
                          TExtObject* target = nullptr);
  void CallFunctionObject(TExtObject* function, const TJSValues& values = {}, TExtObject* target = nullptr);
  void CallGlobal(const std::string& function, const TJSValues& values = {}, TExtObject* target = nullptr);
  void CallGlobalAssign(const std::string& function, const TJSValues& values, const std::string& variable,
                        TExtObject* target = nullptr);
  void CallGlobalDelayed(const std::string& function, const TJSValues& values, int delayMs,
                         TExtObject* target = nullptr);
  void DeferFunction(TExtObject* function, int delayMs, TExtObject* target = nullptr);
  void TryCallMethod(const std::string& method, const std::string& argumentText, TExtObject* target = nullptr);
  void TryCallGlobal(const std::string& function, const std::string& argumentText, TExtObject* target = nullptr);
  void SetProperty(const std::string& name, const TJSValues& values, TExtObject* target = nullptr);
  void SetPropertyRaw(const std::string& name, const std::string& text, TExtObject* target = nullptr);
  void AppendToResponse(const std::string& text);
  void DeclareClientVar(const std::string& name, const TJSValues& values = {});
  void DeleteClientVar(const std::string& name);

  // --- client listeners ------------------------------------------------------
  void AddClientListener(const std::string& event, TExtObject* function, TExtObject* target = nullptr);
  void AddClientListenerCode(const std::string& event, const std::string& code, TExtObject* target = nullptr);
  void AddClientListener(const std::string& member, const std::string& event, TExtObject* function,
                         TExtObject* target = nullptr);
  void AddElementListener(const std::string& event, TExtObject* function, TExtObject* target = nullptr);

  // --- server events ------------------------------------------------------------
  void AddServerEvent(const std::string& event, const TJSValues& params, const TNorvaEventHandler& handler,
                      const TServerEventOptions& options = {});
  void RemoveServerEvent(const std::string& event, TExtObject* target = nullptr,
                         const TNorvaEventHandler* handler = nullptr);
  void RemoveAllServerEvents(TExtObject* target = nullptr, bool silent = false);
  bool HasServerEvent(const std::string& event = std::string(), TExtObject* target = nullptr,
                      const TNorvaEventHandler* handler = nullptr) const;
  bool HasServerEventFor(TExtObject* target) const { return HasServerEvent(std::string(), target); }
  // Runs the handlers of event for target; false when a handler destroyed the helper.
  bool DispatchServerEvent(const std::string& event, TExtObject* target, const TNorvaStrings* params);

  // --- classes ---------------------------------------------------------------------
  bool IsExtClass(const std::string& className, TExtObject* target = nullptr);
  bool ExtClassContains(const std::string& className, TExtObject* target = nullptr);

  // --- value builders (temporary handles; nullptr while disabled) ---------
  TExtFunction* MakeFunction(const std::string& params, const std::string& body);
  TExtFunction* MakeFunctionFromExpression(const std::string& body);
  TExtObject* MakeObject(const std::string& text);
  TExtObject* MakeObjectOf(const TJSValues& pairs);
  TExtObject* MakeArray(const std::string& text);
  TExtObject* MakeArrayOf(const TJSValues& values);
  TExtObject* MakeRawObject(const std::string& expression);

  // --- ids and flushing --------------------------------------------------------
  void AttachObject(TExtObject* handle, const std::string& id = std::string());
  void FlushPending();
  void SetDeferIds(bool defer) { FDeferIds = defer; }
  void SetIdsEnabled(bool enabled) { FIdsEnabled = enabled; }
  std::string StableId(int index);

  bool Enabled() const { return FEnabled; }

private:
  struct TAccumulation {
    TExtObject* Target;
    std::string Key;
    std::string Text;
  };
  TExtObject* Resolve(TExtObject* target) const;
  void Call(const std::string& method, const std::string& args, TExtObject* target, const std::string& variable,
            int delayMs, bool global);
  static void Accumulate(std::vector<TAccumulation>& table, TExtObject* target, const std::string& key,
                         const std::string& entries);

  INorvaJSController* FController;
  bool FEnabled;
  bool FIdsEnabled = true;
  bool FDeferIds = false;
  std::vector<std::unique_ptr<TNorvaEventObject>> FEvents;
  std::vector<TAccumulation> FObjectConfigs;
  std::vector<TAccumulation> FArrayConfigs;
  std::vector<TExtObject*> FDeferredIds;
  bool* FDestroyedFlag = nullptr;
};

}  // namespace norva
