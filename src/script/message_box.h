#pragma once
// Script of the Ext JS message boxes that forms show: plain messages,
// dialogs with buttons, prompts and toasts. The pressed button comes back to
// the form as the event "callback" (or "promptcallback").
#include <string>

namespace norva {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
struct TMsgDlgButtons {
  bool Yes = false, No = false, OK = false, Cancel = false;
};

// Localised captions of the buttons and dialog titles.
struct TNorvaDialogCaptions {
  std::string Yes = "Yes", No = "No", OK = "OK", Cancel = "Cancel";
  std::string Warning = "Warning", Error = "Error", Information = "Information", Confirm = "Confirm";
};

// Modal result of a ButtonID sent back by the browser (ok 1, cancel 2, yes 6, no 7, else 0).
int ButtonResult(const std::string& buttonId);

struct TNorvaMessageBox {
  std::string FormObject;  // client name the answer is sent for
  std::string Title;       // the application's title (plain messages)
  bool RightToLeft = false;
  TNorvaDialogCaptions Captions;

  // Ext.Msg.show for a message with an OK button; withCallback sends the
  // pressed button back.
  std::string ShowMessage(const std::string& msg, bool withCallback) const;
  // "var m=Ext.Msg.show({...});" for a dialog (or a prompt).
  std::string MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                         bool withCallback) const;
  std::string Prompt(const std::string& msg, const std::string& value, TMsgDlgType type, const TMsgDlgButtons& buttons,
                     bool multiline) const;
  static std::string Toast(const std::string& msg);
};

}  // namespace norva
