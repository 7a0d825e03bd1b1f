/*
 * Builds the client script of message boxes as text. ShowMessage and MessageDlg build an
 * Ext.Msg.show (or Ext.RtlMsg.show) config literal from the title, the message with line breaks as
 * <br>, the buttons, any non-English captions and an optional callback that posts the pressed
 * button through ajaxRequest. Prompt edits MessageDlg's output as text, so it depends on the exact
 * callback and icon strings MessageDlg writes.
 */
#include "script/message_box.h"

#include <cctype>

#include "script/js_encode.h"

namespace norva {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Line breaks (CR LF, CR, LF) become "<br>".
std::string WithBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "<br>";
      // CR LF counts as one break: the LF after a CR is skipped, so "a\r\nb" gives "a<br>b", not
      // two breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "<br>";
    } else {
      out += text[i];
    }
  }
  return out;
}

// A message beginning with prefix loses it.
bool TakePrefix(std::string& text, const char* prefix) {
  const std::string p(prefix);
  // compare clamps to the text's length, so a text shorter than the prefix just compares unequal.
  if (text.compare(0, p.size(), p) != 0) return false;
  text.erase(0, p.size());
  return true;
}

}  // namespace

int ButtonResult(const std::string& buttonId) {
  // Matching ignores case, so "OK" and "ok" both give 1.
  const std::string id = Lower(buttonId);
  if (id == "ok") return 1;
  if (id == "cancel") return 2;
  if (id == "yes") return 6;
  if (id == "no") return 7;
  return 0;
}

std::string TNorvaMessageBox::ShowMessage(const std::string& message, bool withCallback) const {
  std::string msg = message;
  // A leading "@@" is dropped from the shown text and makes the callback pass ",undefined,true" as
  // extra ajaxRequest arguments.
  const bool extra = TakePrefix(msg, "@@");
  std::string text = std::string(RightToLeft ? "Ext.RtlMsg" : "Ext.Msg") + ".show({title:" + QuoteJS(Title) +
                     ",msg:" + QuoteJS(WithBreaks(msg)) + ",buttons:Ext.MessageBox.OK";
  // buttonText is written only when the OK caption differs from "ok" ignoring case, so "Ok" writes
  // nothing and "Accept" writes {ok:"Accept"}.
  if (Lower(Captions.OK) != "ok") text += ",buttonText:{ok:" + QuoteJS(Captions.OK) + "}";
  if (withCallback)
    text += ",fn:function(bid){ajaxRequest(" + FormObject + ",\"callback\",{ButtonID:bid}" +
            (extra ? ",undefined,true" : "") + ")}";
  return text + "});";
}

std::string TNorvaMessageBox::MessageDlg(const std::string& message, TMsgDlgType type, const TMsgDlgButtons& buttons,
                                         bool withCallback) const {
  std::string msg = message;
  const bool extra = TakePrefix(msg, "@@");
  std::string pairs;
  auto add = [&](const std::string& pair) { pairs += (pairs.empty() ? "" : ",") + pair; };
  std::string title, icon;
  switch (type) {
    case TMsgDlgType::mtWarning:
      title = Captions.Warning, icon = "Ext.Msg.WARNING";
      break;
    case TMsgDlgType::mtError:
      title = Captions.Error, icon = "Ext.Msg.ERROR";
      break;
    case TMsgDlgType::mtInformation:
      title = Captions.Information, icon = "Ext.Msg.INFO";
      break;
    case TMsgDlgType::mtConfirmation:
      title = Captions.Confirm, icon = "Ext.Msg.QUESTION";
      break;
    case TMsgDlgType::mtCustom:
      break;
  }
  if (!title.empty()) add("title:" + QuoteJS(title));
  add("msg:" + QuoteJS(WithBreaks(msg)));
  std::string sum;
  // Buttons are joined with "+": Yes and No give "Ext.MessageBox.YES+Ext.MessageBox.NO+", and the
  // trailing "+" is removed below; Cancel, being last, is written without one.
  if (buttons.Yes) sum += "Ext.MessageBox.YES+";
  if (buttons.No) sum += "Ext.MessageBox.NO+";
  if (buttons.OK) sum += "Ext.MessageBox.OK+";
  if (buttons.Cancel) sum += "Ext.MessageBox.CANCEL";
  if (!sum.empty() && sum.back() == '+') sum.pop_back();
  if (!sum.empty()) add("buttons:" + sum);
  std::string texts;
  auto caption = [&](bool used, const char* key, const std::string& local, const char* english) {
    if (used && Lower(local) != english) texts += std::string(texts.empty() ? "" : ",") + key + ":" + QuoteJS(local);
  };
  caption(buttons.Yes, "yes", Captions.Yes, "yes");
  caption(buttons.No, "no", Captions.No, "no");
  caption(buttons.OK, "ok", Captions.OK, "ok");
  caption(buttons.Cancel, "cancel", Captions.Cancel, "cancel");
  if (!texts.empty()) add("buttonText:{" + texts + "}");
  if (withCallback)
    add("fn:function(bid,t){ajaxRequest(" + FormObject + ",\"callback\",{ButtonID:bid}" +
        (extra ? ",undefined,true" : "") + ")}");
  // The icon pair is written last, and Prompt relies on this to insert its own pairs before
  // ",icon:".
  if (!icon.empty()) add("icon:" + icon);
  return "var m=" + std::string(RightToLeft ? "Ext.RtlMsg" : "Ext.Msg") + ".show({" + pairs + "});";
}

std::string TNorvaMessageBox::Prompt(const std::string& message, const std::string& value, TMsgDlgType type,
                                     const TMsgDlgButtons& buttons, bool multiline) const {
  std::string msg = message;
  // A leading "@*" is removed from the message and turns the text field into a password field.
  const bool password = TakePrefix(msg, "@*");
  // The prompt is a dialog whose callback also sends the text.
  std::string text = MessageDlg(msg, type, buttons, true);
  const std::string plainCallback = "ajaxRequest(" + FormObject + ",\"callback\",{ButtonID:bid}";
  // The callback that MessageDlg wrote is rewritten to send "promptcallback" together with the
  // entered text t.
  const size_t at = text.find(plainCallback);
  if (at != std::string::npos)
    text.replace(at, plainCallback.size(), "ajaxRequest(" + FormObject + ",\"promptcallback\",{ButtonID:bid,text:t}");
  const size_t iconAt = text.find(",icon:");
  const std::string promptPairs =
      ",prompt:true,multiline:" + std::string(multiline ? "true" : "false") + ",value:" + QuoteJS(value);
  // The prompt pairs go before the icon pair, or before the closing "});" (text.size() - 3) when
  // there is no icon, so they stay inside the object literal.
  text.insert(iconAt == std::string::npos ? text.size() - 3 : iconAt, promptPairs);
  // m, the variable that MessageDlg assigns the shown box to, gives access to its text field after
  // show.
  return text + "m.textField.inputEl.dom.type=" + (password ? "\"password\";" : "\"text\";");
}

std::string TNorvaMessageBox::Toast(const std::string& msg) {
  return "Ext.toast({html:" + QuoteJS(msg) + ",closable:false,align:\"t\"});";
}

}  // namespace norva
