#pragma once
// Base of fields with an item list: Items live on the server and in a data
// store in the browser; every change of Items is mirrored into the store by
// one store call, and the selection is found again by the text.
#include <string>
#include <string_view>

#include "controls/field_control.h"
#include "controls/string_list.h"

namespace norva {

class TNorvaItemedFormControl : public TNorvaFieldControl, protected INorvaStringListObserver {
public:
  TNorvaItemedFormControl(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width, int height);
  ~TNorvaItemedFormControl() override;
  std::string ClassName() const override { return "TNorvaItemedFormControl"; }

  TNorvaStringList& Items() { return FItems; }
  const TNorvaStringList& Items() const { return FItems; }
  // Replaces the items with the lines (removeAll and one add per line).
  void SetItems(const std::vector<std::string>& lines) { FItems.Assign(lines); }
  virtual int ItemIndex() const { return FItemIndex; }
  virtual void SetItemIndex(int v);
  bool Sorted() const { return FItems.Sorted(); }
  void SetSorted(bool v) { FItems.SetSorted(v); }

  // The store object (key "store").
  TExtObject* Store() { return ClientObject("store"); }
  // The item array of the store: [["<id>",<text>],...].
  virtual std::string ItemArray() const;

  // The store's "data" request goes to HandleStoreData.
  int ProcessEvent(TExtObject* obj, const std::string& eventName, const TNorvaStrings& params) override;

  // The answer to a store data request of a plain item control.
  static constexpr const char* kEmptyData = "{[]}";

protected:
  // The control's text as the item rules see it.
  virtual std::string CurrentText() const = 0;
  // Re-applies text with the stored text invalidated (always sent).
  virtual void ResendText(const std::string& text) = 0;
  // The store's record fields.
  virtual std::string StoreFields() const { return "[\"id\",\"val\"]"; }
  // Creates the store ahead of the main object and configures it.
  void StoreConfig(bool withData);
  // Sends the raw answer of a data request.
  static void SendRawResponse(const std::string& text);
  void UpdateStep() override;
  // Whether store calls are emitted for item changes (not for remote stores).
  virtual bool MirrorsItems() const { return true; }
  virtual void HandleStoreData(const TNorvaStrings& params);
  void StoreItemIndex(int v) { FItemIndex = v; }
  // Marks that ask the update step for a full reload and a text resend.
  bool FListReload = false;
  bool FTextResend = false;

  // INorvaStringListObserver
  void ListChanging() override;
  void ListChanged() override;
  void ListCleared() override;
  void ItemInserted(int index, bool byAdd) override;
  void ItemSet(int index) override;
  void ItemDeleted(int index) override;
  void ItemsExchanged(int a, int b) override;

private:
  // Emits <store>.<method>(<what arguments appends>); for a mirrored store.
  template <class Arguments>
  void StoreCall(std::string_view method, Arguments&& arguments);
  bool Mirrored() { return Rendered() && MirrorsItems(); }
  TNorvaStringList FItems;
  int FItemIndex = -1;
  std::string FSavedText;
};

}  // namespace norva
