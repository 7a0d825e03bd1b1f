#include "controls/itemed_form_control.h"

#include "script/ext_object.h"
#include "script/js_encode.h"
#include "server/script_marks.h"
#include "server/server_module.h"
#include "session/gui_session.h"

namespace norva {

namespace {

// An item whose text is blank is shown as a no-break space.
std::string_view ShownItemText(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos ? std::string_view("&nbsp;") : text;
}

std::string ItemText(const std::string& text) { return QuoteJS(ShownItemText(text)); }

// The store's record of an item: {id:"<id>",val:<text>}, appended to out.
void AppendItemObject(std::string& out, int64_t id, const std::string& text) {
  out.append("{id:\"").append(std::to_string(id)).append("\",val:").append(QuoteJS(ShownItemText(text))).append("}");
}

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

template <class Arguments>
void TNorvaItemedFormControl::StoreCall(std::string_view method, Arguments&& arguments) {
  if (!Mirrored()) return;
  TExtObject* store = Store();
  // One statement, <store>.<method>(<arguments>);, written straight into a
  // buffer of the thread (an item change emits one per item). The helper is
  // given the store's plain name, so it has no name mark to replace.
  static thread_local std::string statement;
  statement.clear();
  for (char c : store->JSName())
    if (c != kNameMark) statement += c;
  statement.append(1, '.').append(method).append(1, '(');
  arguments(statement);
  statement.append(");");
  JSHelper().EmitCode(statement, store);
}

void TNorvaItemedFormControl::ListChanging() {
  if (Rendered()) FSavedText = CurrentText();
}

void TNorvaItemedFormControl::ListCleared() {
  StoreCall("removeAll", [](std::string& out) { out.append("false"); });
  FItemIndex = -1;
}

void TNorvaItemedFormControl::ItemInserted(int index, bool /*byAdd*/) {
  const auto item = [this, index](std::string& out) { AppendItemObject(out, FItems.Id(index), FItems[index]); };
  // The store appends an item that lands at the end, however it came.
  if (index == FItems.Count() - 1)
    StoreCall("add", item);
  else
    StoreCall("insert", [&](std::string& out) {
      out.append(std::to_string(index)).append(1, ',');
      item(out);
    });
}

void TNorvaItemedFormControl::ItemSet(int index) {
  StoreCall("getAt", [&](std::string& out) {
    out.append(std::to_string(index)).append(").set(\"val\",").append(ItemText(FItems[index]));
  });
}

void TNorvaItemedFormControl::ItemDeleted(int index) {
  StoreCall("removeAt", [index](std::string& out) { out.append(std::to_string(index)); });
}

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
