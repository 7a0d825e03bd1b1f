#pragma once
// Base of input fields: read-only state, value synchronisation with the
// browser, and the key, change, enter and exit events.
#include <string>

#include "script/control.h"

namespace norva {

// A posted value, split at its optional id prefix (mark + id in hexadecimal +
// mark + display text + mark + value). Error is the digit of "Invalid
// Response Format: <n>" for a malformed prefix, -1 otherwise.
struct TNorvaPostedValue {
  bool HasId = false;
  int64_t Id = 0;
  std::string Text;
  std::string Value;
  int Error = -1;
};
TNorvaPostedValue ParsePostedValue(const std::string& value);

using TNorvaKeyPressEvent = std::function<void(TNorvaControl* sender, char& key)>;
using TNorvaKeyEvent = std::function<void(TNorvaControl* sender, int& key, int shift)>;

class TNorvaFormControl : public TNorvaControl {
public:
  TNorvaFormControl(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width, int height);
  std::string ClassName() const override { return "TNorvaFormControl"; }
  TNorvaFormControl* AsFormControl() override { return this; }

  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v);
  // Whether posted values are applied (not read-only and enabled).
  virtual bool AcceptsInput() const { return !FReadOnly && Enabled(); }

  // Value slots: one per input object, numbered from 0.
  virtual int ValueSlotCount() const { return 1; }
  virtual TExtObject* ValueObject(int /*slot*/) { return MainObject(); }
  // Applies a value posted by the browser (with its optional id prefix) and
  // acknowledges it with _rsov_.
  void SetValueFromClient(int slot, const std::string& value);
  // True while a value from the browser is applied: no echo back.
  bool UpdatingFromClient() const { return FUpdatingFromClient; }
  int64_t ValueId() const { return FValueId; }
  const std::string& PostedText() const { return FPostedText; }

  char PendingKeyChar() const { return FKeyChar; }
  int PendingKeyCode() const { return FKeyCode; }
  int PendingShift() const { return FShift; }

  virtual void SetOnChange(TNorvaNotifyEvent h) { SetHandler(FOnChange, std::move(h), "change"); }
  void SetOnEnter(TNorvaNotifyEvent h) { SetHandler(FOnEnter, std::move(h), "focus"); }
  void SetOnExit(TNorvaNotifyEvent h) { SetHandler(FOnExit, std::move(h), "blur"); }
  void SetOnKeyPress(TNorvaKeyPressEvent h) { SetHandler(FOnKeyPress, std::move(h), "keypress"); }
  void SetOnKeyDown(TNorvaKeyEvent h) { SetHandler(FOnKeyDown, std::move(h), "keydown"); }
  void SetOnKeyUp(TNorvaKeyEvent h) { SetHandler(FOnKeyUp, std::move(h), "keyup"); }
  // A click into the input element itself ("click" on "inputEl").
  void SetOnInputClick(TNorvaNotifyEvent h);

  int ProcessEvent(TExtObject* obj, const std::string& eventName, const TNorvaStrings& params) override;
  bool CanFocus() const override { return true; }

protected:
  // The class takes the value (Text, Lines, Checked, ...).
  virtual void SetClientValue(int /*slot*/, const std::string& /*value*/) {}
  // The change listener's handling before OnChange (the check box applies newValue).
  virtual void Change(const TNorvaStrings& /*params*/) {}
  bool IsField() const override { return true; }
  TJSValues ListenerParams(const std::string& event) const override;
  void RunListener(const std::string& event, const TNorvaStrings& params) override;
  void AttachListeners() override;

private:
  bool FReadOnly = false;
  bool FUpdatingFromClient = false;
  int64_t FValueId = 0;
  std::string FPostedText;
  char FKeyChar = 0;
  int FKeyCode = 0;
  int FShift = 0;
  TNorvaNotifyEvent FOnChange, FOnEnter, FOnExit;
  TNorvaKeyPressEvent FOnKeyPress;
  TNorvaKeyEvent FOnKeyDown, FOnKeyUp;
  TNorvaNotifyEvent FOnInputClick;
  void AttachInputClick();
};

}  // namespace norva
