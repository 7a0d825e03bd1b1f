#pragma once
// Panels: the panel with caption, title and collapsing, the borderless
// simple panel and the group box.
#include <string>

#include "script/container.h"

namespace norva {

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// The name of an alignment in CSS and in Ext JS configuration.
inline const char* AlignmentText(TAlignment a) {
  switch (a) {
    case TAlignment::taRightJustify:
      return "right";
    case TAlignment::taCenter:
      return "center";
    default:
      return "left";
  }
}
enum class TTitlePosition { tpTop, tpLeft, tpRight, tpBottom };
enum class TCollapseDirection { cdDefault, cdTop, cdLeft, cdRight, cdBottom };

class TNorvaCustomPanel : public TNorvaCustomContainerPanel {
public:
  explicit TNorvaCustomPanel(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaCustomPanel"; }

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool v) { FShowCaption = v; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& v);
  bool TitleVisible() const { return FTitleVisible; }
  void SetTitleVisible(bool v) { FTitleVisible = v; }
  TAlignment TitleAlign() const { return FTitleAlign; }
  void SetTitleAlign(TAlignment v) { FTitleAlign = v; }
  TTitlePosition TitlePosition() const { return FTitlePosition; }
  void SetTitlePosition(TTitlePosition v) { FTitlePosition = v; }
  bool Collapsible() const { return FCollapsible; }
  void SetCollapsible(bool v) { FCollapsible = v; }
  TCollapseDirection CollapseDirection() const { return FCollapseDirection; }
  void SetCollapseDirection(TCollapseDirection v) { FCollapseDirection = v; }
  bool Collapsed() const { return FCollapsed; }
  // From the server: collapses or expands the rendered panel.
  void SetCollapsed(bool v);
  TNorvaNotifyEvent OnCollapse, OnExpand;

  // The html of the caption in the body ("" when Caption is empty).
  std::string CaptionHtml();

protected:
  void BuildConfig() override;
  void CreationFollowUp() override;
  void ConfigColor(const std::string& css) override;
  void SendColor(const std::string& css) override;
  void RunListener(const std::string& event, const TNorvaStrings& params) override;
  TJSValues ListenerParams(const std::string& event) const override;

  // The caption cell carries the font too: it is sent again with a new one.
  void ApplyFont(const TNorvaFont& font, bool configuring) override;

private:
  bool ParentAlignsOnClient() const;
  // Steps of the configuration that the touch toolkit has no use for.
  void BuildDesktopConfig();
  std::string FCaption;
  bool FShowCaption = true;
  TAlignment FAlignment = TAlignment::taCenter;
  std::string FTitle;
  bool FTitleVisible = false;
  TAlignment FTitleAlign = TAlignment::taLeftJustify;
  TTitlePosition FTitlePosition = TTitlePosition::tpTop;
  bool FCollapsible = false;
  TCollapseDirection FCollapseDirection = TCollapseDirection::cdDefault;
  bool FCollapsed = false;
  bool FCollapseAfterCreation = false;
};

class TNorvaPanel : public TNorvaCustomPanel {
public:
  using TNorvaCustomPanel::TNorvaCustomPanel;
  std::string ClassName() const override { return "TNorvaPanel"; }
};

class TNorvaSimplePanel : public TNorvaCustomContainerPanel {
public:
  explicit TNorvaSimplePanel(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaSimplePanel"; }
  bool Border() const { return FBorder; }
  void SetBorder(bool v) { FBorder = v; }

protected:
  void BuildConfig() override;
  void ConfigColor(const std::string& css) override;
  void SendColor(const std::string& css) override;

private:
  bool FBorder = false;
};

class TNorvaGroupBox : public TNorvaContainer {
public:
  explicit TNorvaGroupBox(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaGroupBox"; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  // The field set's frame.
  int ChildOffsetX() const override { return -10; }
  int ChildOffsetY() const override { return -15; }

protected:
  void BuildConfig() override;
  std::string ClassLayout() const override { return "absolute"; }

private:
  std::string FCaption;
};

// Enters the panel classes in the stored-form class registry.
void RegisterNorvaPanelClasses();

}  // namespace norva
