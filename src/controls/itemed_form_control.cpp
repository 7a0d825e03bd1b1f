#include "controls/itemed_form_control.h"

#include "script/ext_object.h"
#include "script/js_encode.h"
#include "server/server_module.h"
#include "session/gui_session.h"

namespace norva {

namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string ItemText(const std::string& text) { return QuoteJS(Trim(text).empty() ? std::string("&nbsp;") : text); }

int AjaxTimeout() {
  constexpr int kDefaultAjaxTimeout = 30000;
  TNorvaGUIServerModule* module = GetServerModule();
  return module ? module->AjaxTimeout() : kDefaultAjaxTimeout;
}

}  // namespace

TNorvaItemedFormControl::TNorvaItemedFormControl(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width,
                                                 int height)
    : TNorvaFieldControl(owner, extClass, width, height) {
  SetClientClass("store", "Ext.data.Store");
  FItems.SetObserver(this);
}

TNorvaItemedFormControl::~TNorvaItemedFormControl() { FItems.SetObserver(nullptr); }

void TNorvaItemedFormControl::SetItemIndex(int v) { FItemIndex = v; }

std::string TNorvaItemedFormControl::ItemArray() const {
  std::string out = "[";
  for (int i = 0; i < FItems.Count(); ++i) {
    if (i) out += ",";
    out += "[\"" + std::to_string(FItems.Id(i)) + "\"," + ItemText(FItems[i]) + "]";
  }
  return out + "]";
}

std::string TNorvaItemedFormControl::ItemObject(int index) const {
  return "{id:\"" + std::to_string(FItems.Id(index)) + "\",val:" + ItemText(FItems[index]) + "}";
}

void TNorvaItemedFormControl::StoreConfig(bool withData) {
  TExtObject* store = Store();
  TNorvaJSHelper& h = JSHelper();
  h.SetConfig("autoDestroy", {true}, store);
  h.SetConfigRaw("proxy",
                 "{type:\"ajax\",url:" + DataURL(store) +
                     ",reader:{type:\"json\",responseType:\"\"},timeout:" + std::to_string(AjaxTimeout()) + "}",
                 store);
  h.SetConfig("storeId", {store->PlainName() + "_id"}, store);
  h.SetConfigRaw("fields", StoreFields(), store);
  if (withData) h.SetConfigRaw("data", ItemArray(), store);
}

void TNorvaItemedFormControl::StoreCall(const std::string& code) {
  if (Mirrored()) JSHelper().EmitCode(std::string(1, '\x01') + "." + code, Store());
}

void TNorvaItemedFormControl::ListChanging() {
  if (Rendered()) FSavedText = CurrentText();
}

void TNorvaItemedFormControl::ListCleared() {
  StoreCall("removeAll(false);");
  FItemIndex = -1;
}

void TNorvaItemedFormControl::ItemInserted(int index, bool /*byAdd*/) {
  // The store appends an item that lands at the end, however it came.
  if (index == FItems.Count() - 1)
    StoreCall("add(" + ItemObject(index) + ");");
  else
    StoreCall("insert(" + std::to_string(index) + "," + ItemObject(index) + ");");
}

void TNorvaItemedFormControl::ItemSet(int index) {
  StoreCall("getAt(" + std::to_string(index) + ").set(\"val\"," + ItemText(FItems[index]) + ");");
}

void TNorvaItemedFormControl::ItemDeleted(int index) { StoreCall("removeAt(" + std::to_string(index) + ");"); }

void TNorvaItemedFormControl::ItemsExchanged(int a, int b) {
  ItemSet(a);
  ItemSet(b);
}

void TNorvaItemedFormControl::ListChanged() {
  if (!Rendered()) return;
  const int index = FItems.IndexOf(FSavedText);
  FTextResend = true;
  // The selection follows the saved text. When the text is gone from the
  // list the field keeps showing it: the user's text is not wiped by an item
  // change.
  if (index != FItemIndex) FItemIndex = index;
  FSavedText.clear();
}

void TNorvaItemedFormControl::UpdateStep() {
  TNorvaFieldControl::UpdateStep();
  if (FListReload) {
    FListReload = false;
    JSHelper().CallMethodText("setData", ItemArray(), Store());
  }
  if (FTextResend) {
    FTextResend = false;
    ResendText(CurrentText());
  }
}

int TNorvaItemedFormControl::ProcessEvent(TExtObject* obj, const std::string& eventName, const TNorvaStrings& params) {
  if (eventName == "data" && obj && obj == ClientObject("store")) {
    HandleStoreData(params);
    return 0;
  }
  return TNorvaFieldControl::ProcessEvent(obj, eventName, params);
}

void TNorvaItemedFormControl::HandleStoreData(const TNorvaStrings& /*params*/) { SendRawResponse(kEmptyData); }

void TNorvaItemedFormControl::SendRawResponse(const std::string& text) {
  if (auto* session = dynamic_cast<TNorvaGUISession*>(TExtThread::Current())) session->SetResponse(text, true);
}

}  // namespace norva
