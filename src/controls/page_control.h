#pragma once
// The page control: an Ext JS tab panel whose pages are tab sheets, panels
// that place their children by Left and Top. The active page goes both
// ways: the server's choice is sent with one setActiveTab call, and the
// user's tab change comes back as the event "tabchange" (OnChange).
#include <string>

#include "script/container.h"

namespace norva {

class TNorvaPageControl;

class TNorvaTabSheet : public TNorvaCustomContainerPanel {
public:
  explicit TNorvaTabSheet(TNorvaGUIBaseComponent* owner);
  ~TNorvaTabSheet() override;
  std::string ClassName() const override { return "TNorvaTabSheet"; }

  // The page control it is a page of (nullptr while it has no such parent).
  TNorvaPageControl* PageControl() const;
  // Its position among the pages (-1 without a page control).
  int PageIndex() const;
  // The tab's text ("&" accelerators as on buttons).
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool v);

protected:
  void BuildConfig() override;
  // The tab panel's card layout sizes and places its pages.
  bool SendsSize() const override { return false; }
  bool SendsPosition() const override { return false; }

private:
  std::string FCaption;
  bool FTabVisible = true;
};

class TNorvaPageControl : public TNorvaContainer {
public:
  explicit TNorvaPageControl(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaPageControl"; }

  // The tab sheets among the children, in their order.
  std::vector<TNorvaTabSheet*> Pages() const;
  int PageCount() const { return static_cast<int>(Pages().size()); }
  // The shown page: the one set last (by the server or by the user), else
  // the first page, as the browser shows it; nullptr without pages.
  TNorvaTabSheet* ActivePage() const;
  // A page of another control is refused (std::invalid_argument).
  void SetActivePage(TNorvaTabSheet* page);
  int ActivePageIndex() const;
  // Out of range: no page is chosen (the first one shows).
  void SetActivePageIndex(int index);
  // Stored forms name the active page before its sheet is loaded.
  void SetActivePageName(const std::string& name) { FActivePageName = name; }
  // The user chose another tab (not called for the server's own changes).
  void SetOnChange(TNorvaNotifyEvent h) { FOnChange = std::move(h); }

protected:
  void BuildConfig() override;
  void AttachListeners() override;
  TJSValues ListenerParams(const std::string& event) const override;
  void RunListener(const std::string& event, const TNorvaStrings& params) override;

private:
  friend class TNorvaTabSheet;
  TNorvaTabSheet* FActivePage = nullptr;
  std::string FActivePageName;
  TNorvaNotifyEvent FOnChange;
};

}  // namespace norva
