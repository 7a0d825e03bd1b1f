/*
 * Implements the container control, which keeps its child controls and decides the layout sent to
 * the client. The alignment mode is inherited through parents and the form, and it chooses between
 * ComputeLayout placing docked children itself and a client layout from FLayout and
 * FLayoutAttribs. BuildConfig adds the rendered children and sets FAddedToParent on each, so later
 * builds add only new ones.
 */
#include "script/container.h"

#include <algorithm>
#include <cctype>

#include "script/ext_object_list.h"
#include "script/form.h"
#include "script/js_encode.h"
#include "session/ext_thread.h"

namespace norva {

namespace {

// Trims bytes up to ' ' at both ends, which covers spaces and control characters, and lowercases
// each remaining byte with std::tolower.
std::string TrimLower(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  std::string r = s.substr(b, e - b);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

TNorvaContainer::TNorvaContainer(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width, int height)
    : TNorvaControl(owner, extClass, width, height) {}

TNorvaContainer::~TNorvaContainer() {
  // Children still listed lose their parent pointer, so none refers to this container after it is
  // gone.
  for (TNorvaControl* child : FChildren) child->FParent = nullptr;
}

void TNorvaContainer::SetLayout(const std::string& layout) { FLayout = TrimLower(layout); }

void TNorvaContainer::RemoveChild(TNorvaControl* child) {
  FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), child), FChildren.end());
}

TNorvaAlignmentControl TNorvaContainer::EffectiveAlignmentControl() const {
  // With FParentAlignmentControl set, the mode comes from the parent, or else from the form unless
  // this is the form; only when neither applies is the own value used.
  if (!FParentAlignmentControl) return FAlignmentControl;
  if (Parent()) return Parent()->EffectiveAlignmentControl();
  if (Form() && static_cast<const TNorvaControl*>(Form()) != this) return Form()->EffectiveAlignmentControl();
  return FAlignmentControl;
}

void TNorvaContainer::SetAutoScroll(bool v) {
  if (v == FAutoScroll) return;
  FAutoScroll = v;
  // Before rendering, the value only reaches the config that BuildConfig writes; after rendering,
  // the client object is told at once, except in mobile sessions.
  if (Rendered() && !MobileSession()) JSHelper().CallMethod("setScrollable", {v});
}

std::string TNorvaContainer::EffectiveLayout() const {
  if (EffectiveAlignmentControl() == TNorvaAlignmentControl::norvaAlignmentServer) return ClassLayout();
  if (!FLayout.empty() && FLayout[0] == '{') return "object";
  return FLayout;
}

std::string TNorvaContainer::LayoutConfigText() const {
  if (EffectiveAlignmentControl() == TNorvaAlignmentControl::norvaAlignmentServer) {
    const std::string own = ClassLayout();
    return own.empty() ? std::string() : QuoteJS(own);
  }
  if (FLayout.empty()) return std::string();
  if (FLayout[0] == '{') return FLayout;
  std::string attribs;
  if (!FLayoutAttribs.Align.empty()) attribs += "align:" + QuoteJS(FLayoutAttribs.Align) + ",";
  if (!FLayoutAttribs.Pack.empty()) attribs += "pack:" + QuoteJS(FLayoutAttribs.Pack) + ",";
  if (!FLayoutAttribs.Padding.empty()) attribs += "padding:" + QuoteJS(FLayoutAttribs.Padding) + ",";
  if (FLayoutAttribs.Columns != 0) attribs += "columns:" + std::to_string(FLayoutAttribs.Columns) + ",";
  // With FLayout "hbox" and only Align set, the text is an object with type and align keys, the
  // trailing comma dropped; with no attribute set, it is just the quoted name.
  if (attribs.empty()) return QuoteJS(FLayout);
  attribs.pop_back();
  // The full-width table style is added only when some attribute was set.
  if (FLayout == "table") attribs += ",tableAttrs:{style:{width:\"100%\"}}";
  return "{type:" + QuoteJS(FLayout) + "," + attribs + "}";
}

void TNorvaContainer::ComputeLayout() {
  TNorvaControl::ComputeLayout();
  // Only the server mode with an absolute layout is placed here; other cases keep the base
  // placement only.
  if (EffectiveAlignmentControl() != TNorvaAlignmentControl::norvaAlignmentServer || EffectiveLayout() != "absolute")
    return;
  // Free rectangle, shrunk as each docked child takes an edge.
  int left = 0, top = 0, right = ClientAreaWidth(), bottom = ClientAreaHeight();
  auto place = [&](TAlign align) {
    for (TNorvaControl* c : FChildren) {
      if (c->Align() != align || !c->Visible()) continue;
      switch (align) {
        case TAlign::alTop:
          c->SetBounds(left, top, right - left, c->Height());
          top += c->Height();
          break;
        case TAlign::alBottom:
          bottom -= c->Height();
          c->SetBounds(left, bottom, right - left, c->Height());
          break;
        case TAlign::alLeft:
          c->SetBounds(left, top, c->Width(), bottom - top);
          left += c->Width();
          break;
        case TAlign::alRight:
          right -= c->Width();
          c->SetBounds(right, top, c->Width(), bottom - top);
          break;
        default:
          c->SetBounds(left, top, right - left, bottom - top);
          break;
      }
    }
  };
  // The order matters: top and bottom children span the full width, and left and right children
  // fill the height between them. In a 400x300 area, a top child 50 high and a left child 100 wide
  // get (0,0,400,50) and (0,50,100,250). A client child then gets (100,50,300,250). Hidden
  // children and other align values are skipped.
  for (TAlign a : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) place(a);
}

std::vector<TNorvaControl*> TNorvaContainer::CollectedChildren() const {
  std::vector<TNorvaControl*> list;
  for (TNorvaControl* child : FChildren)
    if (child->Rendered() && !child->FAddedToParent) list.push_back(child);
  std::vector<std::pair<TNorvaControl*, std::string>> keyed;
  // MainName is taken once per child here rather than in every comparison.
  for (TNorvaControl* c : list) keyed.emplace_back(c, c->MainName());
  // Sorts by class order key, then creation number, then main name; stable_sort keeps the
  // FChildren order on full ties.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first->ClassOrderKey() != b.first->ClassOrderKey())
      return a.first->ClassOrderKey() < b.first->ClassOrderKey();
    if (a.first->CreationNumber() != b.first->CreationNumber())
      return a.first->CreationNumber() < b.first->CreationNumber();
    return a.second < b.second;
  });
  list.clear();
  for (auto& k : keyed) list.push_back(k.first);
  return list;
}

void TNorvaContainer::AddCollectedChildren() {
  const std::vector<TNorvaControl*> children = CollectedChildren();
  if (children.empty()) return;
  TExtObject* body = BodyObject();
  // Here the children go to the client in one add call on the body object, with an array of their
  // JS names.
  if (AddsChildrenLater()) {
    std::string names;
    for (TNorvaControl* c : children) {
      c->FAddedToParent = true;
      names += (names.empty() ? "" : ",") + c->MainObject()->JSName();
    }
    JSHelper().CallMethodText("add", "[" + names + "]", body);
    return;
  }
  // Each item goes through the list so that its declaration moves in front
  // of the container's: the children were declared after it.
  TExtObjectList* items = TExtObjectList::Create(body, "items");
  for (TNorvaControl* c : children) {
    c->FAddedToParent = true;
    items->Add(c->MainObject(), -1);
    DeclareChildrenFirst(*c);
  }
}

void TNorvaContainer::DeclareChildrenFirst(TNorvaControl& control) {
  // The list moved only the item itself: its own items, declared later, must
  // come before it again (each child in front of its container, top down).
  auto* container = dynamic_cast<TNorvaContainer*>(&control);
  if (!container) return;
  const std::string& name = control.MainObject()->JSName();
  for (TNorvaControl* child : container->Children()) {
    if (!child->FAddedToParent) continue;
    CheckSession().MoveDeclarationBefore(child->MainObject()->JSName(), name, 0);
    DeclareChildrenFirst(*child);
  }
}

void TNorvaContainer::BuildConfig() {
  // Children are collected before the base config and the layout are set.
  AddCollectedChildren();
  TNorvaControl::BuildConfig();
  if (FAutoScroll && !MobileSession()) JSHelper().SetConfig("scrollable", {true});
  const std::string layout = LayoutConfigText();
  if (!layout.empty()) JSHelper().SetConfigRaw("layout", layout, BodyObject());
}

TNorvaCustomContainerPanel::TNorvaCustomContainerPanel(TNorvaGUIBaseComponent* owner, const std::string& extClass)
    : TNorvaContainer(owner, extClass, 256, 128) {
  SetClassColor(clBtnFace);
}

}  // namespace norva
