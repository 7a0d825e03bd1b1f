#pragma once
// The combo box: a text field with a drop-down list of Items, optionally
// answered by the server's remote query.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/edit.h"
#include "controls/image_list.h"
#include "controls/itemed_form_control.h"

namespace norva {

enum class TNorvaComboStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

struct TNorvaComboTrigger {
  int ImageIndex = -1;
  int ButtonId = 0;
  std::string IconCls;
  bool Visible = true;
  bool HandleClicks = true;
  bool UseDefaultHandler = false;
  int Weight = 0;
  std::string Hint;
};

// An item of a combo box with icons: its caption and the image of Images
// that shows beside it.
struct TNorvaComboIconItem {
  std::string Caption;
  int ImageIndex = -1;
};

using TNorvaRemoteQueryEvent = std::function<void(const std::string& query, std::vector<std::string>& result)>;
using TNorvaTriggerEvent = std::function<void(TNorvaControl* sender, int buttonId)>;

class TNorvaComboBox : public TNorvaItemedFormControl {
public:
  explicit TNorvaComboBox(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaComboBox"; }

  std::string Text() const;
  void SetText(const std::string& v);
  void SetItemIndex(int v) override;
  TNorvaComboStyle Style() const { return FStyle; }
  void SetStyle(TNorvaComboStyle v);
  TNorvaEditCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TNorvaEditCharCase v);
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int v) { FMaxLength = v; }
  int MinQueryLength() const { return FMinQueryLength; }
  void SetMinQueryLength(int v) { FMinQueryLength = v; }
  bool RemoteFilter() const { return FRemoteFilter; }
  void SetRemoteFilter(bool v) { FRemoteFilter = v; }
  bool RemoteQuery() const { return FRemoteQuery; }
  void SetRemoteQuery(bool v) { FRemoteQuery = v; }
  int RemoteQueryDelay() const { return FRemoteQueryDelay; }
  void SetRemoteQueryDelay(int v) { FRemoteQueryDelay = v; }
  bool RemoteQueryCache() const { return FRemoteQueryCache; }
  void SetRemoteQueryCache(bool v) { FRemoteQueryCache = v; }
  bool RemoteQueryRetainResult() const { return FRemoteQueryRetainResult; }
  void SetRemoteQueryRetainResult(bool v) { FRemoteQueryRetainResult = v; }
  bool ForceSelection() const { return FForceSelection; }
  void SetForceSelection(bool v) { FForceSelection = v; }
  bool AnyMatch() const { return FAnyMatch; }
  void SetAnyMatch(bool v) { FAnyMatch = v; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool v) { FCaseSensitive = v; }
  bool CacheQueryResults() const { return FCacheQueryResults; }
  void SetCacheQueryResults(bool v) { FCacheQueryResults = v; }
  bool MatchFieldWidth() const { return FMatchFieldWidth; }
  void SetMatchFieldWidth(bool v) { FMatchFieldWidth = v; }
  bool HideTrigger() const { return FHideTrigger; }
  void SetHideTrigger(bool v);
  bool HideDefaultTrigger() const { return FHideDefaultTrigger; }
  void SetHideDefaultTrigger(bool v) { FHideDefaultTrigger = v; }
  // The custom triggers (created on first use).
  std::vector<TNorvaComboTrigger>& Triggers();
  // Icon items replace Items with their captions; the store records then
  // carry each item's icon (a CSS class or an image URL from Images).
  const std::vector<TNorvaComboIconItem>* IconItems() const { return FIconItems.get(); }
  void SetIconItems(const std::vector<TNorvaComboIconItem>& items);
  TNorvaImageList* Images() const { return FImages; }
  void SetImages(TNorvaImageList* v) { FImages = v; }

  void SetOnSelect(TNorvaNotifyEvent h) { SetHandler(FOnSelect, std::move(h), "select"); }
  void SetOnCloseUp(TNorvaNotifyEvent h) { SetHandler(FOnCloseUp, std::move(h), "collapse"); }
  void SetOnDropDown(TNorvaNotifyEvent h) { SetHandler(FOnDropDown, std::move(h), "expand"); }
  TNorvaRemoteQueryEvent OnRemoteQuery;
  TNorvaTriggerEvent OnTriggerEvent;

  // Key events also send the combo's typing state.
  std::string ExtraEventParams(const std::string& event, TExtObject* target) override;

  // The answer to a remote query (the store's "data" request).
  std::string RemoteQueryAnswer(const std::string& query);

protected:
  void BuildConfig() override;
  void UpdateStep() override;
  void AttachListeners() override;
  TJSValues ListenerParams(const std::string& event) const override;
  void RunListener(const std::string& event, const TNorvaStrings& params) override;
  void HandleControlEvent(const std::string& eventName, const TNorvaStrings& params) override;
  void SetClientValue(int slot, const std::string& value) override;
  std::string CurrentText() const override { return Text(); }
  void ResendText(const std::string& text) override;
  bool MirrorsItems() const override { return !FRemoteQuery; }
  std::string ItemArray() const override;
  std::string StoreFields() const override;
  void HandleStoreData(const TNorvaStrings& params) override;

private:
  // Index of text in the remote result when one exists, else in Items.
  int IndexOfText(const std::string& text) const;
  void StoreText(const std::string& text, bool send);
  std::string FText;
  bool FTextChanged = false;
  TNorvaComboStyle FStyle = TNorvaComboStyle::csDropDown;
  TNorvaEditCharCase FCharCase = TNorvaEditCharCase::ecNormal;
  int FMaxLength = 0;
  int FMinQueryLength = 1;
  bool FRemoteFilter = true, FRemoteQuery = false;
  int FRemoteQueryDelay = 500;
  bool FRemoteQueryCache = true, FRemoteQueryRetainResult = false;
  bool FForceSelection = false, FAnyMatch = false, FCaseSensitive = false, FCacheQueryResults = false;
  bool FMatchFieldWidth = true, FHideTrigger = false, FHideDefaultTrigger = true;
  bool HasIconItems() const { return FIconItems && !FIconItems->empty(); }
  // The listConfig that draws each item's icon.
  std::string IconListConfig() const;
  // Rarely set, so held by pointer.
  std::unique_ptr<std::vector<TNorvaComboTrigger>> FTriggers;
  std::unique_ptr<std::vector<TNorvaComboIconItem>> FIconItems;
  TNorvaImageList* FImages = nullptr;
  std::vector<std::string> FQueryResult, FRetainedResult;
  bool FHasQueryResult = false;
  TNorvaNotifyEvent FOnSelect, FOnCloseUp, FOnDropDown;
};

}  // namespace norva
