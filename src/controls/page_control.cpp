/*
 * Implements tab sheets and the page control that holds them. The active page is held as a
 * pointer, or as a name from a stored form before any pointer is set, and ActivePage falls back to
 * the first sheet. BuildConfig sends its index as activeTab, and SetActivePage sends setActiveTab.
 * The tabchange event, attached on every page control, moves the pointer and fires OnChange only
 * when the page really changes.
 */
#include "controls/page_control.h"

#include <stdexcept>

#include "controls/button.h"

namespace norva {

namespace {

constexpr int kDefaultWidth = 289;
constexpr int kDefaultHeight = 193;

}  // namespace

// --- tab sheet ------------------------------------------------------------------------------

TNorvaTabSheet::TNorvaTabSheet(TNorvaGUIBaseComponent* owner) : TNorvaCustomContainerPanel(owner, "Ext.panel.Panel") {}

TNorvaTabSheet::~TNorvaTabSheet() {
  // Leaves no dangling pointer in the page control; ActivePage then falls back to the stored name
  // or the first page.
  if (TNorvaPageControl* pc = PageControl(); pc && pc->FActivePage == this) pc->FActivePage = nullptr;
}

TNorvaPageControl* TNorvaTabSheet::PageControl() const { return dynamic_cast<TNorvaPageControl*>(Parent()); }

int TNorvaTabSheet::PageIndex() const {
  const TNorvaPageControl* pc = PageControl();
  if (!pc) return -1;
  // Positions count only tab sheets, so other children of the page control do not shift the index.
  const std::vector<TNorvaTabSheet*> pages = pc->Pages();
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i] == this) return static_cast<int>(i);
  return -1;
}

void TNorvaTabSheet::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  if (Rendered()) JSHelper().CallMethod("setTitle", {ConvertAccelerators(v)});
}

void TNorvaTabSheet::SetTabVisible(bool v) {
  if (v == FTabVisible) return;
  FTabVisible = v;
  // The tab exists from the moment the page joined its tab panel.
  if (Rendered()) JSHelper().EmitCode(std::string("\x01.tab.setHidden(") + (v ? "false" : "true") + ");");
}

void TNorvaTabSheet::BuildConfig() {
  TNorvaJSHelper& h = JSHelper();
  h.SetConfig("title", {ConvertAccelerators(FCaption)});
  h.SetConfig("border", {false});
  if (!FTabVisible) h.SetConfigRaw("tabConfig", "{hidden:true}");
  TNorvaCustomContainerPanel::BuildConfig();
}

// --- page control ---------------------------------------------------------------------------

TNorvaPageControl::TNorvaPageControl(TNorvaGUIBaseComponent* owner)
    : TNorvaContainer(owner, "Ext.tab.Panel", kDefaultWidth, kDefaultHeight) {}

std::vector<TNorvaTabSheet*> TNorvaPageControl::Pages() const {
  std::vector<TNorvaTabSheet*> pages;
  for (TNorvaControl* c : Children())
    if (auto* sheet = dynamic_cast<TNorvaTabSheet*>(c)) pages.push_back(sheet);
  return pages;
}

TNorvaTabSheet* TNorvaPageControl::ActivePage() const {
  if (FActivePage) return FActivePage;
  const std::vector<TNorvaTabSheet*> pages = Pages();
  for (TNorvaTabSheet* page : pages)
    if (!FActivePageName.empty() && page->Name() == FActivePageName) return page;
  return pages.empty() ? nullptr : pages.front();
}

int TNorvaPageControl::ActivePageIndex() const {
  const TNorvaTabSheet* page = ActivePage();
  return page ? page->PageIndex() : -1;
}

void TNorvaPageControl::SetActivePage(TNorvaTabSheet* page) {
  if (page && page->PageControl() != this)
    throw std::invalid_argument("Tab sheet " + page->Name() + " is not a page of " + Name());
  // Compared before the assignment, so choosing the page that already shows, even one shown only
  // by fallback, pins it without a browser call.
  const bool same = page == ActivePage();
  FActivePage = page;
  FActivePageName.clear();
  if (same) return;
  // Passing nullptr clears the choice but sends nothing: the browser keeps its tab while
  // ActivePage falls back to the first page.
  if (Rendered() && page) JSHelper().CallMethod("setActiveTab", {page->MainObject()});
}

void TNorvaPageControl::SetActivePageIndex(int index) {
  const std::vector<TNorvaTabSheet*> pages = Pages();
  SetActivePage(index >= 0 && index < static_cast<int>(pages.size()) ? pages[index] : nullptr);
}

void TNorvaPageControl::BuildConfig() {
  TNorvaContainer::BuildConfig();
  const int index = ActivePageIndex();
  // Index 0 is skipped because the first page is what the browser shows anyway, and -1 means there
  // are no pages.
  if (index > 0) JSHelper().SetConfig("activeTab", {index});
}

void TNorvaPageControl::AttachListeners() {
  TNorvaContainer::AttachListeners();
  // Always: the server must know the shown page whether or not OnChange is set.
  AttachListener("tabchange");
}

TJSValues TNorvaPageControl::ListenerParams(const std::string& event) const {
  // The index is computed in the browser, so the server has to look the sheet up again in Pages.
  if (event == "tabchange") return {"index", "%0.items.indexOf(%1)"};
  return TNorvaContainer::ListenerParams(event);
}

void TNorvaPageControl::RunListener(const std::string& event, const TNorvaStrings& params) {
  if (event != "tabchange") {
    TNorvaContainer::RunListener(event, params);
    return;
  }
  const std::vector<TNorvaTabSheet*> pages = Pages();
  const int index = params.GetParam("index").AsInteger(-1);
  // An index outside the current pages, or an absent one read as -1, is dropped without any
  // change.
  if (index < 0 || index >= static_cast<int>(pages.size())) return;
  // The echo of the server's own setActiveTab changes nothing.
  if (pages[index] == ActivePage()) return;
  FActivePage = pages[index];
  if (FOnChange) FOnChange(this);
}

}  // namespace norva
