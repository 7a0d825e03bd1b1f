#pragma once
// A control that holds child controls and decides how the browser lays them out.
#include <string>
#include <vector>

#include "script/control.h"

namespace norva {

enum class TNorvaAlignmentControl { norvaAlignmentServer, norvaAlignmentClient };

struct TNorvaLayoutAttribs {
  std::string Align, Pack, Padding;
  int Columns = 0;
};

class TNorvaContainer : public TNorvaControl {
public:
  TNorvaContainer(TNorvaGUIBaseComponent* owner, const std::string& extClass, int width, int height);
  // Children placed here but owned elsewhere lose their parent.
  ~TNorvaContainer() override;
  std::string ClassName() const override { return "TNorvaContainer"; }
  TNorvaContainer* AsContainer() override { return this; }

  const std::vector<TNorvaControl*>& Children() const { return FChildren; }
  const std::string& Layout() const { return FLayout; }
  // Stored trimmed and lower-cased.
  void SetLayout(const std::string& layout);
  TNorvaLayoutAttribs& LayoutAttribs() { return FLayoutAttribs; }
  TNorvaAlignmentControl AlignmentControl() const { return FAlignmentControl; }
  void SetAlignmentControl(TNorvaAlignmentControl v) { FAlignmentControl = v; }
  bool ParentAlignmentControl() const { return FParentAlignmentControl; }
  void SetParentAlignmentControl(bool v) { FParentAlignmentControl = v; }
  // The parent's (or form's) alignment while ParentAlignmentControl is set.
  TNorvaAlignmentControl EffectiveAlignmentControl() const;
  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool v);

  // The object that holds the children in the browser.
  virtual TExtObject* BodyObject() { return MainObject(); }
  // The layout the browser applies: the class's own one under server
  // alignment, the Layout text under client alignment.
  std::string EffectiveLayout() const;
  // The "layout" configuration value (quoted text or object expression; "" for none).
  std::string LayoutConfigText() const;
  // Server alignment: places the aligned children (top, bottom, left, right,
  // then client) in the client area, before the bounds step sends them.
  void ComputeLayout() override;
  virtual int ClientAreaWidth() const { return Width(); }
  virtual int ClientAreaHeight() const { return Height(); }
  // Offsets added to the children's positions (the group box's frame).
  virtual int ChildOffsetX() const { return 0; }
  virtual int ChildOffsetY() const { return 0; }

protected:
  void BuildConfig() override;
  // The class's own layout under server alignment.
  virtual std::string ClassLayout() const { return std::string(); }
  // Whether the children go in with one add([...]) call on the body
  // (containers whose body is filled later) instead of "items".
  virtual bool AddsChildrenLater() const { return false; }
  // The children's main objects that joined no container yet, sorted by
  // class order key, creation number and client name.
  std::vector<TNorvaControl*> CollectedChildren() const;
  void AddCollectedChildren();
  static void DeclareChildrenFirst(TNorvaControl& control);

private:
  friend class TNorvaControl;
  void AddChild(TNorvaControl* child) { FChildren.push_back(child); }
  void RemoveChild(TNorvaControl* child);

  std::vector<TNorvaControl*> FChildren;
  std::string FLayout;
  TNorvaLayoutAttribs FLayoutAttribs;
  TNorvaAlignmentControl FAlignmentControl = TNorvaAlignmentControl::norvaAlignmentServer;
  bool FParentAlignmentControl = true;
  bool FAutoScroll = false;
};

// Base of panel-like containers ("Ext.container.Container", absolute layout).
class TNorvaCustomContainerPanel : public TNorvaContainer {
public:
  explicit TNorvaCustomContainerPanel(TNorvaGUIBaseComponent* owner,
                                      const std::string& extClass = "Ext.container.Container");
  std::string ClassName() const override { return "TNorvaCustomContainerPanel"; }

protected:
  // The touch toolkit stacks the children instead.
  std::string ClassLayout() const override { return MobileSession() ? "vbox" : "absolute"; }
};

}  // namespace norva
