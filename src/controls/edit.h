#pragma once
// The single-line text field. The server's text is sent once per request in
// the update step; a value posted by the browser is stored without an echo.
#include <string>

#include "controls/field_control.h"
#include "controls/panels.h"

namespace norva {

enum class TNorvaEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum class TNorvaCharEOLEventType { ceKeyPress, ceKeyDown };

// Upper- or lower-cases text (ASCII letters) by the char case.
std::string ApplyCharCase(TNorvaEditCharCase charCase, const std::string& text);

struct TNorvaInputMask {
  std::string Mask;
  char MaskChar = '_';
  bool UnmaskText = false;
  bool RemoveMaskChar = false;
  bool RemoveWhiteSpace = false;
  bool Enabled() const { return !Mask.empty(); }
  // The text as the server reads it under this mask.
  std::string Read(const std::string& text) const;
};

class TNorvaEdit : public TNorvaFieldControl {
public:
  explicit TNorvaEdit(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaEdit"; }

  // The text as read (after the input mask rules).
  std::string Text() const;
  void SetText(const std::string& v);
  TNorvaEditCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TNorvaEditCharCase v);
  char PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char v);
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int v);
  char CharEOL() const { return FCharEOL; }
  void SetCharEOL(char v) { FCharEOL = v; }
  TNorvaCharEOLEventType CharEOLEventType() const { return FCharEOLEventType; }
  void SetCharEOLEventType(TNorvaCharEOLEventType v) { FCharEOLEventType = v; }
  const std::string& InputType() const { return FInputType; }
  void SetInputType(const std::string& v);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v) { FAlignment = v; }
  TNorvaInputMask& InputMask() { return FInputMask; }

  // The CharEOL filter in front of the key listener's code.
  std::string ListenerPrologue(const std::string& event, TExtObject* target) override;

protected:
  void BuildConfig() override;
  void UpdateStep() override;
  void SetClientValue(int slot, const std::string& value) override;

private:
  void SendCharCase();
  std::string FText;
  bool FTextChanged = false;
  TNorvaEditCharCase FCharCase = TNorvaEditCharCase::ecNormal;
  char FPasswordChar = 0;
  int FMaxLength = 0;
  char FCharEOL = 0;
  TNorvaCharEOLEventType FCharEOLEventType = TNorvaCharEOLEventType::ceKeyPress;
  std::string FInputType;
  TAlignment FAlignment = TAlignment::taLeftJustify;
  TNorvaInputMask FInputMask;
};

}  // namespace norva
