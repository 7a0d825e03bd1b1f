/*
 * Holds a combo box's text and selected index on the server and writes them, with a store declared
 * before the combo, into an Ext JS ComboBox config. Changes that must reach the browser set
 * FTextChanged, and UpdateStep sends the text once through _sfv_. A remote query is answered by
 * RemoteQueryAnswer, from OnRemoteQuery or by filtering Items; a cached result then takes the
 * place of Items for the index lookup in IndexOfText. Triggers, icon items and character case add
 * config only when set.
 */
#include "controls/combo_box.h"

#include <algorithm>
#include <cctype>

#include "script/ext_object.h"
#include "script/js_encode.h"
#include "server/server_module.h"

namespace norva {

namespace {

constexpr int kDefaultWidth = 145;
constexpr int kDefaultHeight = 22;

// Only ASCII bytes are lowered; bytes from 0x80 up, as in multi-byte UTF-8, stay as they are, so
// non-ASCII letters match only in the same case.
std::string Lower(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only the drop-down and simple styles let the user type.
bool Editable(TNorvaComboStyle s) { return s == TNorvaComboStyle::csDropDown || s == TNorvaComboStyle::csSimple; }

}  // namespace

TNorvaComboBox::TNorvaComboBox(TNorvaGUIBaseComponent* owner)
    : TNorvaItemedFormControl(owner, "Ext.form.field.ComboBox", kDefaultWidth, kDefaultHeight) {}

std::string TNorvaComboBox::Text() const {
  // Only csDropDown keeps typed text; the other styles return the selected item, or empty for an
  // index outside Items.
  if (FStyle == TNorvaComboStyle::csDropDown) return FText;
  const int index = ItemIndex();
  return index >= 0 && index < Items().Count() ? Items()[index] : std::string();
}

int TNorvaComboBox::IndexOfText(const std::string& text) const {
  // While a query result is cached, the index is a position in that result rather than in Items.
  if (FHasQueryResult) {
    auto it = std::find(FQueryResult.begin(), FQueryResult.end(), text);
    return it == FQueryResult.end() ? -1 : static_cast<int>(it - FQueryResult.begin());
  }
  return Items().IndexOf(text);
}

void TNorvaComboBox::StoreText(const std::string& text, bool send) {
  // With send set the text is flagged even when unchanged, but only for a rendered combo.
  if (send && Rendered()) FTextChanged = true;
  if (text != FText) {
    FText = text;
    ChangeValue();
  }
  // The index is recomputed on every call, so it follows the text even when the text did not
  // change.
  StoreItemIndex(IndexOfText(FText));
}

void TNorvaComboBox::SetText(const std::string& v) {
  const std::string t = TNorvaStringList::NormalizeItem(v);
  // SetText flags only a real change, unlike ResendText.
  if (t != FText && Rendered()) FTextChanged = true;
  StoreText(t, false);
}

void TNorvaComboBox::ResendText(const std::string& text) {
  // The stored text counts as unknown: the value is always sent again.
  const std::string t = TNorvaStringList::NormalizeItem(text);
  if (t == FText) ChangeValue();
  StoreText(t, true);
  // The next typing queries the server again.
  if (FRemoteQuery && Rendered()) JSHelper().EmitCode("delete \x01.lastQuery;");
}

void TNorvaComboBox::SetItemIndex(int v) {
  if (v == ItemIndex()) return;
  // Indexes at or beyond Count are ignored, while any negative index is stored; the text then
  // follows the stored index, or is emptied for one outside Items.
  if (v < Items().Count()) StoreItemIndex(v);
  // Without an enabled helper only the index is stored and the text is left alone.
  if (!JSHelper().Enabled()) return;
  const int index = ItemIndex();
  SetText(index >= 0 && index < Items().Count() ? Items()[index] : std::string());
}

std::vector<TNorvaComboTrigger>& TNorvaComboBox::Triggers() {
  // Created on first use; a null FTriggers means BuildConfig adds no triggers.
  if (!FTriggers) FTriggers = std::make_unique<std::vector<TNorvaComboTrigger>>();
  return *FTriggers;
}

void TNorvaComboBox::SetHideTrigger(bool v) {
  if (v == FHideTrigger) return;
  FHideTrigger = v;
  if (Rendered()) JSHelper().SetConfigOrCall("hideTrigger", {v}, "setHideTrigger");
}

void TNorvaComboBox::SetIconItems(const std::vector<TNorvaComboIconItem>& items) {
  // An empty list drops the icon items, so StoreFields and ItemArray fall back to the base; the
  // captions become Items either way.
  if (items.empty())
    FIconItems.reset();
  else
    FIconItems = std::make_unique<std::vector<TNorvaComboIconItem>>(items);
  std::vector<std::string> captions;
  for (const TNorvaComboIconItem& item : items) captions.push_back(item.Caption);
  SetItems(captions);
}

std::string TNorvaComboBox::StoreFields() const {
  return HasIconItems() ? "[\"id\",\"val\",\"icon\"]" : TNorvaItemedFormControl::StoreFields();
}

std::string TNorvaComboBox::ItemArray() const {
  if (!HasIconItems()) return TNorvaItemedFormControl::ItemArray();
  std::string out = "[";
  for (size_t i = 0; i < FIconItems->size(); ++i) {
    const TNorvaComboIconItem& item = (*FIconItems)[i];
    const std::string cls = FImages ? FImages->CssClass(item.ImageIndex) : std::string();
    // A class from the image list wins over its URL; without an image list the item gets an empty
    // icon object.
    const std::string url = FImages && cls.empty() ? FImages->Url(item.ImageIndex) : std::string();
    const std::string icon = !cls.empty()   ? "{iconStr:" + QuoteJS(cls) + "}"
                             : !url.empty() ? "{iconUrl:" + QuoteJS(url) + "}"
                                            : std::string("{}");
    // Example: item 0 captioned "A" with class "c" gives ["0","A", {iconStr:"c"}].
    out += (i ? "," : "") + std::string("[\"") + std::to_string(i) + "\"," + QuoteJS(item.Caption) + ", " + icon + "]";
  }
  return out + "]";
}

std::string TNorvaComboBox::IconListConfig() const {
  // Without an image list the icon box uses the default image size.
  const int width = FImages ? FImages->Width() : TNorvaImageList::kDefaultSize;
  const int height = FImages ? FImages->Height() : TNorvaImageList::kDefaultSize;
  const std::string w = std::to_string(width) + "px", hgt = std::to_string(height) + "px";
  // Each list row: the icon box (its class, or its image as background), then the text.
  const std::string tpl =
      "<span class=\"x-norva-combo-list-icon {[values.icon && values.icon.iconStr || \"\"]}\" "
      "style=\"display:inline-block;vertical-align:middle;margin-right:4px;width:" +
      w + ";height:" + hgt +
      ";background-repeat:no-repeat;background-size:contain;"
      "{[values.icon && values.icon.iconUrl ? \"background-image:url(\" + values.icon.iconUrl + \")\" : \"\"]}\">"
      "</span>{val}";
  return "{getInnerTpl:function(){return " + QuoteJS(tpl) + ";},hasIcon:{width:" + QuoteJS(w) +
         ",height:" + QuoteJS(hgt) + "}}";
}

// A posted value is stored without the send flag, so the browser is not sent back the value it
// posted.
void TNorvaComboBox::SetClientValue(int /*slot*/, const std::string& value) { StoreText(value, false); }

void TNorvaComboBox::SetStyle(TNorvaComboStyle v) {
  if (v == FStyle) return;
  FStyle = v;
  if (Rendered()) JSHelper().SetConfigOrCall("editable", {Editable(v)}, "setEditable");
}

void TNorvaComboBox::SetCharCase(TNorvaEditCharCase v) {
  if (v == FCharCase) return;
  FCharCase = v;
  if (!Rendered()) return;
  const bool upper = v == TNorvaEditCharCase::ecUpperCase;
  // Normal case removes the transform and empties norvaCase; the other cases set the matching
  // transform and "up" or "low".
  if (v == TNorvaEditCharCase::ecNormal) {
    JSHelper().CallMethod("setFieldStyle", {"textTransform:none"});
    JSHelper().SetProperty("norvaCase", {""});
  } else {
    JSHelper().CallMethod("setFieldStyle", {upper ? "textTransform:uppercase" : "textTransform:lowercase"});
    JSHelper().SetProperty("norvaCase", {upper ? "up" : "low"});
  }
}

void TNorvaComboBox::BuildConfig() {
  TNorvaJSHelper& h = JSHelper();
  TExtObject* main = MainObject();
  if (HasIconItems()) h.SetConfigRaw("listConfig", IconListConfig());
  if (FCharCase != TNorvaEditCharCase::ecNormal) {
    const bool upper = FCharCase == TNorvaEditCharCase::ecUpperCase;
    AddStyle("text-transform", upper ? "uppercase" : "lowercase");
    h.SetConfig("norvaCase", {upper ? "up" : "low"});
  }
  if (FForceSelection) h.SetConfig("forceSelection", {true});
  if (FCaseSensitive) h.SetConfig("caseSensitive", {true});
  if (FHideTrigger) h.SetConfig("hideTrigger", {true});
  if (!FRemoteQueryCache) h.SetConfig("queryCaching", {false});
  h.SetConfig("queryMode", {FRemoteQuery ? "remote" : "local"});
  h.SetConfig("minChars", {FMinQueryLength});
  if (FRemoteQuery) h.SetConfig("queryDelay", {FRemoteQueryDelay});
  if (FAnyMatch) h.SetConfig("anyMatch", {true});
  h.SetConfig("value", {Text()});
  h.SetConfig("editable", {Editable(FStyle)});
  if (!FMatchFieldWidth) h.SetConfig("matchFieldWidth", {false});
  bool dateTrigger = false;
  std::vector<const TNorvaComboTrigger*> visible;
  if (FTriggers)
    for (const TNorvaComboTrigger& t : *FTriggers)
      if (t.Visible) visible.push_back(&t);
  // The picker trigger is hidden only when custom triggers exist, visible or not, and
  // FHideDefaultTrigger is set.
  if (FTriggers && !FTriggers->empty() && FHideDefaultTrigger) {
    h.EmitCode("\x01.getPickerTrigger().hide();");
    h.SetProperty("getPickerTrigger().hideOnReadOnly", {false});
  }
  if (!visible.empty()) {
    const std::string name = main->PlainName();
    std::string triggers = "{";
    // Keys run t1, t2 and so on over the visible triggers only, so a hidden trigger shifts the
    // numbers of the ones after it.
    for (size_t i = 0; i < visible.size(); ++i) {
      const TNorvaComboTrigger& t = *visible[i];
      const bool image = FImages && t.ImageIndex >= 0;
      if (t.IconCls == "x-form-date-trigger") dateTrigger = true;
      // A trigger with an image uses the generic button class instead of its IconCls.
      std::string item = "t" + std::to_string(i + 1) + ":{cls:" + QuoteJS(image ? "x-form-trigger-btn" : t.IconCls);
      if (!t.Hint.empty()) item += ",tooltip:" + QuoteJS(t.Hint);
      if (t.Weight != 0) item += ",weight:" + std::to_string(t.Weight);
      // The default handler opens the combo's own picker; otherwise HandleClicks posts "trgclick"
      // with ButtonId, which HandleControlEvent passes to OnTriggerEvent.
      if (t.UseDefaultHandler)
        item += ",handler:function(){" + name + ".onTriggerClick();},focusOnMousedown:true,scope:this";
      else if (t.HandleClicks)
        item += ",handler:function(){ajaxRequest(" + name + ",\"trgclick\", {id:" + std::to_string(t.ButtonId) + "})}";
      triggers += (i ? "," : "") + item + "}";
    }
    h.SetConfigRaw("triggers", triggers + "}");
  }
  // The index comes from Items here, not from a cached query result.
  StoreItemIndex(Items().IndexOf(Text()));
  // The store is declared in front of the combo that refers to it.
  TExtObject* store = Store();
  StoreConfig(!FRemoteQuery);
  // The store must be declared before the combo's declaration that names it.
  MoveDeclarationBlock(store->JSName(), main->JSName());
  h.SetConfigRaw("store", store->JSName());
  // The display and value fields are both "val", so the combo's value is the item text itself.
  h.SetConfig("displayField", {"val"});
  h.SetConfig("valueField", {"val"});
  // The config already carries the text, so UpdateStep must not send it again.
  FTextChanged = false;
  TNorvaItemedFormControl::BuildConfig();
  // The date class is added after the base config, when any visible trigger uses the date trigger
  // class.
  if (dateTrigger) h.CallMethod("addCls", {"x-form-field-date"});
}

void TNorvaComboBox::UpdateStep() {
  TNorvaItemedFormControl::UpdateStep();
  if (!FTextChanged) return;
  FTextChanged = false;
  // The text is sent once per request, however many changes flagged it.
  JSHelper().CallGlobal("_sfv_", {MainObject(), ValueId(), Text()});
}

void TNorvaComboBox::AttachListeners() {
  TNorvaItemedFormControl::AttachListeners();
  if (FOnSelect) AttachListener("select");
  if (FOnCloseUp) AttachListener("collapse");
  if (FOnDropDown) AttachListener("expand");
}

TJSValues TNorvaComboBox::ListenerParams(const std::string& event) const {
  return TNorvaItemedFormControl::ListenerParams(event);
}

void TNorvaComboBox::RunListener(const std::string& event, const TNorvaStrings& params) {
  if (event == "select") {
    if (FOnSelect) FOnSelect(this);
  } else if (event == "collapse") {
    if (FOnCloseUp) FOnCloseUp(this);
  } else if (event == "expand") {
    if (FOnDropDown) FOnDropDown(this);
  } else {
    TNorvaItemedFormControl::RunListener(event, params);
  }
}

void TNorvaComboBox::HandleControlEvent(const std::string& eventName, const TNorvaStrings& params) {
  // A missing "id" gives 0; the base still handles the event afterwards.
  if (eventName == "trgclick" && OnTriggerEvent) OnTriggerEvent(this, params.GetParam("id").AsInteger(0));
  TNorvaItemedFormControl::HandleControlEvent(eventName, params);
}

std::string TNorvaComboBox::ExtraEventParams(const std::string& event, TExtObject* target) {
  std::string params = TNorvaItemedFormControl::ExtraEventParams(event, target);
  // Key events also carry the value from _asst_ for the event's first argument.
  if (event == "keydown" || event == "keyup" || event == "keypress") params += "+_asst_(%0)";
  return params;
}

std::string TNorvaComboBox::RemoteQueryAnswer(const std::string& query) {
  std::vector<std::string> result;
  if (OnRemoteQuery) {
    try {
      OnRemoteQuery(query, result);
    } catch (const std::exception& e) {
      // The error is reported to the server module, and the answer becomes one item holding the
      // error message.
      if (TNorvaGUIServerModule* module = GetServerModule())
        module->HandleException(nullptr, std::current_exception(), "RemoteQuery");
      result.assign(1, e.what());
    }
    // A non-empty result is kept; an empty result for an empty query returns the last kept one.
    if (FRemoteQueryRetainResult) {
      if (!result.empty())
        FRetainedResult = result;
      else if (query.empty())
        result = FRetainedResult;
    }
  } else {
    // Without a handler, Items are filtered: an empty query lists all, otherwise an item must
    // start with the query, or just contain it with AnyMatch. Example: "ab" matches "Abc"
    // case-insensitively, "cab" only with AnyMatch.
    const bool filter = FRemoteFilter && !query.empty();
    const std::string q = FCaseSensitive ? query : Lower(query);
    for (const std::string& item : Items().ToVector()) {
      if (filter) {
        const std::string text = FCaseSensitive ? item : Lower(item);
        const size_t at = text.find(q);
        if (at == std::string::npos || (!FAnyMatch && at != 0)) continue;
      }
      result.push_back(item);
    }
  }
  // Example: results "x" and "y" give total:2 and cols [{"id":0, "val":"x"},{"id":1, "val":"y"}].
  std::string answer =
      "{metaData:{\"totalProperty\":\"total\",\"root\":\"cols\"},success:true,total:" + std::to_string(result.size()) +
      ",cols:[";
  for (size_t i = 0; i < result.size(); ++i)
    answer += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ", \"val\":" + QuoteJS(result[i]) + "}";
  answer += "]}";
  // Selection lookups use the result only while it is cached.
  FHasQueryResult = FCacheQueryResults;
  // Without caching, the result is dropped and IndexOfText goes back to Items.
  FQueryResult = FCacheQueryResults ? result : std::vector<std::string>();
  return answer;
}

void TNorvaComboBox::HandleStoreData(const TNorvaStrings& params) {
  // The store's "query" parameter is answered directly with the raw JSON text.
  SendRawResponse(RemoteQueryAnswer(params.Values("query")));
}

}  // namespace norva
