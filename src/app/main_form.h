// TMainForm: the print-service client page. Its stored form (resource
// TMainForm) carries the service's address and port, the printer list, a memo
// and the preview box; its handlers answer with the scripts that make the
// browser call the print service.
#pragma once

#include <string>
#include <vector>

#include "controls/button.h"
#include "controls/check_box.h"
#include "controls/combo_box.h"
#include "controls/edit.h"
#include "controls/memo.h"
#include "script/form.h"

namespace norva {

class TMainForm : public TNorvaForm {
public:
  static constexpr const char* kClassName = "TMainForm";
  // The AJAX event through which a page script reports a result; its
  // parameter RES goes to the server log.
  static constexpr const char* kCallbackEvent = "mycallback";
  static constexpr const char* kResultParam = "RES";

  explicit TMainForm(const TNorvaFormSettings& settings);

  // The stored form's controls (valid once the stored form is loaded).
  TNorvaComboBox& NorvaComboBox1() const;
  TNorvaMemo& NorvaMemo1() const;
  TNorvaCheckBox& NorvaCheckBox_Preview() const;
  TNorvaEdit& NorvaEdit_ip() const;
  TNorvaEdit& NorvaEdit_port() const;

  // Handlers, wired by name in the stored form.
  void NorvaButton4Click(TNorvaControl* sender);
  void NorvaButton8Click(TNorvaControl* sender);
  void NorvaMemo1Change(TNorvaControl* sender);
  void NorvaFormAjaxEvent(TNorvaControl* sender, const std::string& eventName, const TNorvaStrings& params);

private:
  // The stored form's control of that name and class, found once: the form
  // owns its controls for its whole life and no handler frees one.
  template <class T>
  T& Control(T*& cached, const std::string& name) const;
  // Appends the statements, in order, to the answer of the event being processed.
  static void AppendScripts(const std::vector<std::string>& statements);

  mutable TNorvaComboBox* FComboBox = nullptr;
  mutable TNorvaMemo* FMemo = nullptr;
  mutable TNorvaCheckBox* FPreview = nullptr;
  mutable TNorvaEdit* FEditIp = nullptr;
  mutable TNorvaEdit* FEditPort = nullptr;
};

// Registers TMainForm (class, handlers) as the application's main form class.
void RegisterMainForm();

// The current session's TMainForm, created when the session has none yet;
// nullptr outside a session.
TMainForm* MainForm();

}  // namespace norva
