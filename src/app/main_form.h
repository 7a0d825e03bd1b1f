// TMainForm: the print-service client page. Its stored form (resource
// TMainForm) carries the service's address and port, the printer list, a memo
// and the preview box; its handlers answer with the scripts that make the
// browser call the print service.
#pragma once

#include <string>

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
  template <class T>
  T& Control(const std::string& name) const;
  // Appends one statement to the answer of the event being processed.
  static void AppendScript(const std::string& statement);
};

// Registers TMainForm (class, handlers) as the application's main form class.
void RegisterMainForm();

// The current session's TMainForm, created when the session has none yet;
// nullptr outside a session.
TMainForm* MainForm();

}  // namespace norva
