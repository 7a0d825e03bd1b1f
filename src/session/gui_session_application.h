// TNorvaGUISessionApplication: what a session of the hosted application does
// through its application object and main module: the per-request
// initialisation, the initial page, browser close, the session's cookies and
// its end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "session/gui_application.h"
#include "session/main_module.h"
#include "session/session_application.h"
#include "session/session_recording.h"

namespace norva {

class TIdHTTPRequestInfo;

class TNorvaGUISessionApplication : public TNorvaSessionApplication {
public:
  explicit TNorvaGUISessionApplication(TNorvaGUISession& session);
  // Frees the application object (and its forms), then the main module.
  ~TNorvaGUISessionApplication() override;

  void InitializeRequest(TNorvaGUISession& session) override;
  void HandleRequestHook(TNorvaGUISession& session, bool& handled) override;
  void Home(TNorvaGUISession& session) override;
  bool HasMainModule() const override { return FMainModule != nullptr; }
  void PrepareForEvent(TNorvaGUISession& session) override;
  void FinishEvent(TNorvaGUISession& session) override;
  void ReleaseDeferred(TNorvaGUISession& session) override;
  bool TerminateRequested() const override { return FMainModule && FMainModule->TerminateRequested(); }
  void Terminating(TNorvaGUISession& session) override;
  std::string TakeCookieScript() override;
  void TakeResponseCookies(TIdHTTPResponseInfo& response) override;
  bool EnableSynchronousOperations() const override;
  bool SessionTimeout(TNorvaGUISession& session, int32_t& extendTimeoutMs) override;
  TNorvaExceptionSender* ExceptionSender() override { return FMainModule.get(); }
  TNorvaGUIMainModule* MainModule() const override { return FMainModule.get(); }
  TNorvaGUIApplication* ApplicationObject() const override { return FApplication.get(); }
  void BrowserClosed(TNorvaGUISession& session) override;
  bool HasLoginFormClass() const override;
  bool Recording() const override { return FRecorder != nullptr; }

  // The form class a control-panel session shows on its page (the control
  // panel sets it: its login form until the session has logged in); unset,
  // the panel's main form "TServerControlPanelForm".
  static std::function<std::string(TNorvaGUISession&)> ControlPanelFormClass;

  const std::string& UserAgent() const { return FUserAgent; }
  uint32_t DeviceFlags() const { return FDeviceFlags; }
  bool IsInternetExplorer() const { return FInternetExplorer; }
  const TNorvaSessionRecorder* Recorder() const { return FRecorder.get(); }

private:
  void Initialize(TNorvaGUISession& session, bool record);
  void FirstRequest(TNorvaGUISession& session, const TIdHTTPRequestInfo& request);
  // Teardown step: the application object (with its forms), then the main module.
  void FreeApplicationObjects();
  TNorvaFormHost& CreateForm(const std::string& className);

  std::unique_ptr<TNorvaGUIApplication> FApplication;
  std::unique_ptr<TNorvaGUIMainModule> FMainModule;
  std::unique_ptr<TNorvaSessionRecorder> FRecorder;
  std::string FUserAgent;
  uint32_t FDeviceFlags = 0;
  bool FInternetExplorer = false;
};

}  // namespace norva
