#pragma once
// Forms: the facade TNorvaForm (what application code and the session use)
// and its script form TNorvaJSForm, the container control that renders the
// form as an Ext JS window (or as the page itself) with a form panel that
// holds the controls.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "script/container.h"
#include "script/message_box.h"
#include "session/form_host.h"
#include "session/key_options.h"

namespace norva {

class TNorvaForm;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin, bsNoneSizeable };
enum class TFormPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
enum class TFormWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
struct TBorderIcons {
  bool SystemMenu = true, Minimize = true, Maximize = true, Help = false;
};

// Modal results of the platform.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7;

// What the session and the server module decide for one form.
struct TNorvaFormSettings {
  bool MainForm = false;
  bool FirstForm = false;  // registers the client information and key handling
  bool LoginForm = false;
  bool PageMode = false;  // main form shown as the page (mfPage, not a touch session)
  bool RightToLeft = false;
  std::string AppPath = "/";
  std::string Title;  // the application's title, for message boxes
  TColor BGColor = 8404992;
  // The main module's page background (main form's viewport).
  std::string BackgroundUrl;
  bool BackgroundFit = false;
  int IdleTimeoutSecs = 0;
  int ViewportWidth = 0, ViewportHeight = 0;  // the browser's viewport, when known
  bool ConstrainForms = false;
  // syncLessSafe: value-change handlers may block too.
  bool LessSafeSync = false;
  // The application's key handling, written by the first form.
  std::string DocumentKeyOptions = "{}";  // the _dko_ argument
  TNorvaNavigateKeys NavigateKeys;
  TNorvaMonitoredKeys MonitoredKeys;
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
};

// Window frame around a form's client area in the default theme (measured
// in the browser: 6 pixels on each side, a 37 pixel header).
struct TNorvaFormFrame {
  static constexpr int kWidth = 12;
  static constexpr int kHeight = 43;
};

class TNorvaJSForm : public TNorvaContainer {
public:
  explicit TNorvaJSForm(TNorvaForm& facade);
  ~TNorvaJSForm() override;
  std::string ClassName() const override { return "TNorvaJSForm"; }

  TNorvaForm& Facade() const { return FFacade; }
  TExtObject* Window() { return ClientObject("window"); }
  TExtObject* Panel() { return ClientObject("form"); }
  TExtObject* Viewport() { return FViewportMade ? ClientObject("viewport") : nullptr; }
  // The form panel's client name (without marks).
  std::string PanelName() { return Panel()->PlainName(); }
  bool PageMode() const { return FPageMode; }
  TExtObject* MainObject() override { return FPageMode ? Panel() : Window(); }
  TExtObject* BodyObject() override { return Panel(); }

  // Session creation numbers of the form's controls.
  uint32_t NextCreationNumber() { return ++FCreationCounter; }
  // The tab sequence is numbered again before the next rendering step.
  void InvalidateTabOrder() { FTabOrderValid = false; }
  void RenumberTabOrder();

  // Applies the form's posted field values ("_fp_") to its controls.
  void ApplyPostedValues(const std::string& postText);

  bool Shown() const { return FShown; }
  bool Closing() const { return FClosing; }

protected:
  void BuildConfig() override;
  void HandleControlEvent(const std::string& eventName, const TNorvaStrings& params) override;
  std::string ClassLayout() const override { return "absolute"; }
  TNorvaJSForm* PostedValuesForm() override { return this; }
  // A page-mode form fills the page: it sends no position or size.
  void ComputeLayout() override;
  int ClientAreaWidth() const override { return Width() - TNorvaFormFrame::kWidth; }
  int ClientAreaHeight() const override { return Height() - TNorvaFormFrame::kHeight; }

private:
  friend class TNorvaForm;
  void Construct();
  void RegisterForm();
  void WindowConfig();
  void MainFormConfig();
  void KeyHandling();
  void IdleTimer();

  TNorvaForm& FFacade;
  bool FPageMode = false;
  bool FViewportMade = false;
  bool FShown = false, FShownOnce = false, FClosing = false, FClientWindowDestroyed = false;
  bool FTabOrderValid = false;
  uint32_t FCreationCounter = 0;
  // The idle-timer task runner (main form); the session may free it first.
  TExtObject* FIdleRunner = nullptr;
  std::shared_ptr<const bool> FIdleRunnerAlive;
};

// How a blocking call waits: on the session's worker thread, the browser's
// further requests run until the answer has arrived.
class TNorvaModalWaiter {
public:
  virtual ~TNorvaModalWaiter() = default;
  // The session works in blocking mode (synchronous operations).
  virtual bool Blocking() = 0;
  // The calling thread is the session's worker thread.
  virtual bool CanWait() = 0;
  // Runs until the browser's next event has run; raises EAbort when the
  // session ends, which releases the waiting thread.
  virtual void WaitStep() = 0;
};
// The waiter of the current session (nullptr outside a session with a worker pool).
std::shared_ptr<TNorvaModalWaiter> SessionModalWaiter();

using TNorvaModalCallback = std::function<void(TNorvaForm* sender, int modalResult)>;
using TNorvaPromptCallback = std::function<void(TNorvaForm* sender, int modalResult, const std::string& text)>;

// Reports an exception of one component's rendering step; rendering goes on.
using TNorvaComponentErrorReport = std::function<void(const std::string& component, std::exception_ptr error)>;
using TNorvaCloseEvent = std::function<void(TNorvaForm* sender, bool& canClose)>;
using TNorvaFormNotify = std::function<void(TNorvaForm* sender)>;

class TNorvaForm : public TNorvaGUIBaseComponent, public TNorvaFormHost {
public:
  TNorvaForm(const std::string& className, const TNorvaFormSettings& settings);
  ~TNorvaForm() override;

  std::string ClassName() const override { return FClassName; }
  const std::string& FormClassName() const override { return FClassName; }
  TNorvaJSForm* JSForm() const { return FJSForm; }
  const TNorvaFormSettings& Settings() const { return FSettings; }

  // TNorvaFormHost
  void ShowForm() override { Show(); }
  void BeforeEvent() override {}
  // The update walk: renders new components and emits pending changes.
  void AfterEvent() override { Render(); }
  bool Waiting() const override { return FWaitDepth > 0; }

  // Runs the rendering steps over the form's controls (repeated while a step
  // created new components).
  void Render();
  void Show() { DoShow(false); }
  void Close();
  int ModalResult() const { return FModalResult; }
  void SetModalResult(int v);
  bool FreeOnClose() const { return FFreeOnClose; }
  void SetFreeOnClose(bool v) { FFreeOnClose = v; }
  bool Visible() const { return FJSForm->Visible(); }

  // --- modal flow and message boxes -------------------------------------------
  // Blocking in blocking mode (returns ModalResult), else returns 0 at once.
  int ShowModal();
  // The callback receives (form, modal result) when the form closes.
  void ShowModal(TNorvaModalCallback callback);
  void ShowMessage(const std::string& msg);
  void ShowMessage(const std::string& msg, TNorvaModalCallback callback);
  // Blocking in blocking mode (returns the button's result), else 0.
  int MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons);
  void MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                  TNorvaModalCallback callback);
  void Prompt(const std::string& msg, const std::string& value, TMsgDlgType type, const TMsgDlgButtons& buttons,
              TNorvaPromptCallback callback, bool multiline = false);
  // Blocking prompt (blocking mode only); the text is LastPromptText.
  int Prompt(const std::string& msg, const std::string& value, TMsgDlgType type, const TMsgDlgButtons& buttons,
             bool multiline = false);
  void ShowToast(const std::string& msg);
  const std::string& LastPromptText() const { return FLastPromptText; }
  int LastButtonResult() const { return FLastButton; }
  TNorvaDialogCaptions Captions;
  std::shared_ptr<TNorvaModalWaiter> Waiter;

  // --- published properties ------------------------------------------------
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  int ClientWidth() const { return FJSForm->Width() - kFrameWidth; }
  int ClientHeight() const { return FJSForm->Height() - kFrameHeight; }
  void SetClientWidth(int v) { FJSForm->SetWidth(v + kFrameWidth); }
  void SetClientHeight(int v) { FJSForm->SetHeight(v + kFrameHeight); }
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle v) { FBorderStyle = v; }
  TBorderIcons& BorderIcons() { return FBorderIcons; }
  TFormPosition Position() const { return FPosition; }
  void SetPosition(TFormPosition v) { FPosition = v; }
  TFormWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TFormWindowState v) { FWindowState = v; }
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle v) { FFormStyle = v; }
  bool Movable() const { return FMovable; }
  void SetMovable(bool v) { FMovable = v; }
  // The form's own keys (used instead of the application's while enabled).
  TNorvaNavigateKeys& NavigateKeys() { return FNavigateKeys; }
  TNorvaMonitoredKeys& MonitoredKeys() { return FMonitoredKeys; }
  // Key events inside the form reach the form first (OnKeyDown, OnKeyUp,
  // OnKeyPress) before the control that has the focus.
  bool KeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool v) { FKeyPreview = v; }
  // Without it the form ignores the browser's viewport resizes ("uresize"),
  // and a main form asks the browser not to send them.
  bool MonitorScreenResize() const { return FMonitorScreenResize; }
  void SetMonitorScreenResize(bool v) { FMonitorScreenResize = v; }
  // The window's icon: the bytes of an icon file (stored Icon.Data), shown
  // from the first showing on.
  const std::string& Icon() const { return FIcon; }
  void SetIcon(std::string bytes);
  // The control that has the focus: focused when the form shows (or at once
  // on a shown form), and followed as the user moves the focus (the browser
  // posts it with the field values).
  TNorvaControl* ActiveControl() const;
  void SetActiveControl(TNorvaControl* control);
  // The control whose main object has that client name becomes the active
  // one, without a client call (the browser posted it).
  void TakeActiveControl(const std::string& clientName);

  // Events.
  TNorvaFormNotify OnCreate, OnShow, OnBeforeShow, OnAfterShow, OnActivate, OnDeactivate, OnResize, OnDestroy,
      OnSessionIdle, OnScreenResize;
  // Once, when the browser has shown the form for the first time (the form
  // asks for it right after its first showing).
  TNorvaFormNotify OnReady;
  // Session-level events the form receives for the application: "uresize"
  // (the viewport size), "cinfo" (the client information) and "bclose" (the
  // browser page closes). The session application stores what they carry
  // and ends the session on "bclose".
  std::function<void(const std::string& eventName, const TNorvaStrings& params)> SessionEvent;
  TNorvaCloseEvent OnClose;
  TNorvaAjaxEvent OnAjaxEvent;
  // Monitored keys, submit and cancel keys and previewed key events: key is
  // the key code, shift the bits kShiftBit, kAltBit and kCtrlBit.
  std::function<void(TNorvaForm*sender, int&key, int shift)> OnKeyDown, OnKeyUp;
  std::function<void(TNorvaForm* sender, char& key)> OnKeyPress;
  // The navigation keys' submit and cancel keys.
  TNorvaFormNotify OnSubmit, OnCancel;
  // Frees the form after it closed (the owner's deferred release); without
  // one the closed form stays, hidden.
  std::function<void(TNorvaForm*)> Release;
  // Where rendering errors of single components go (default: the session's
  // error lines).
  TNorvaComponentErrorReport ErrorReport;

  static constexpr int kFrameWidth = TNorvaFormFrame::kWidth;
  static constexpr int kFrameHeight = TNorvaFormFrame::kHeight;

private:
  friend class TNorvaJSForm;
  void DoShow(bool modal);
  // Hands each control that is about to be rendered for the first time to
  // the main module's OnNewComponent.
  void AnnounceNewControls(const std::vector<TNorvaControl*>& order);
  // The closing steps up to the release; false when OnClose refused.
  bool CloseQuery();
  TNorvaMessageBox MessageBox() const;
  // Whether a blocking call waits; raises "Blocking method <method> can not
  // be called here." when this thread cannot wait.
  bool MustWait(const char* method);
  // Waits until done() holds or the wait is given up (the form closes).
  void Wait(const std::function<bool()>& done);
  // The browser's answer to a message box or prompt.
  void Answer(bool prompt, const TNorvaStrings& params);
  void ReportError(const std::string& component, std::exception_ptr error);

  std::string FClassName;
  TNorvaFormSettings FSettings;
  TNorvaJSForm* FJSForm = nullptr;
  std::string FCaption;
  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  TBorderIcons FBorderIcons;
  TFormPosition FPosition = TFormPosition::poScreenCenter;
  TFormWindowState FWindowState = TFormWindowState::wsNormal;
  TFormStyle FFormStyle = TFormStyle::fsNormal;
  bool FMovable = true;
  bool FFreeOnClose = true;
  TNorvaNavigateKeys FNavigateKeys;
  TNorvaMonitoredKeys FMonitoredKeys;
  bool FKeyPreview = false;
  bool FMonitorScreenResize = true;
  bool FReady = false;
  std::string FIcon;
  // Read only while the form still owns it: the control may be freed first.
  TNorvaControl* FActiveControl = nullptr;
  bool FActiveControlPosted = false;
  void FocusActiveControl();
  // Asks the browser to post the focused control (once per form).
  void AskForActiveControl();
  int FModalResult = mrNone;
  bool FReleased = false;
  bool FWaiting = false;  // cleared by Close to end a blocking ShowModal
  int FWaitDepth = 0;     // blocking calls of this form on a thread's stack
  bool FAnswered = false;
  int FLastButton = mrNone;
  std::string FLastPromptText;
  TNorvaModalCallback FModalCallback;
  TNorvaModalCallback FMessageCallback;
  TNorvaPromptCallback FPromptCallback;
};

}  // namespace norva
