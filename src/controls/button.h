#pragma once
// The push button: caption with accelerator conversion, scale chosen from its
// size or image, icon alignment and classes, and the click rules (ModalResult
// is applied after the handler, also when it raised).
#include <memory>
#include <string>

#include "controls/image_list.h"
#include "script/control.h"

namespace norva {

enum class TNorvaButtonScale { bbsAuto, bbsSmall, bbsMedium, bbsLarge, bbs48x48, bbs64x64 };
enum class TNorvaIconAlign { iaLeft, iaTop, iaRight, iaBottom, iaCenter };
enum class TNorvaIconPosition { ipButtonDefault, ipButtonEdge };

// "&&" becomes "&", every other "&" is dropped.
std::string ConvertAccelerators(const std::string& caption);

class TNorvaButton : public TNorvaControl {
public:
  explicit TNorvaButton(TNorvaGUIBaseComponent* owner);
  ~TNorvaButton() override;
  std::string ClassName() const override { return "TNorvaButton"; }

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  int ModalResult() const { return FModalResult; }
  void SetModalResult(int v);
  // Stored only: the button does nothing with them itself.
  bool Default() const { return FDefault; }
  void SetDefault(bool v) { FDefault = v; }
  bool Cancel() const { return FCancel; }
  void SetCancel(bool v) { FCancel = v; }
  TNorvaButtonScale Scale() const { return FScale; }
  void SetScale(TNorvaButtonScale v);
  bool ScaleButton() const { return FScaleButton; }
  void SetScaleButton(bool v) { FScaleButton = v; }
  TNorvaImageList* Images() const { return FImages; }
  void SetImages(TNorvaImageList* v) { FImages = v; }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int v);
  TNorvaIconAlign IconAlign() const { return FIconAlign; }
  void SetIconAlign(TNorvaIconAlign v) { FIconAlign = v; }
  TNorvaIconPosition IconPosition() const { return FIconPosition; }
  void SetIconPosition(TNorvaIconPosition v) { FIconPosition = v; }
  const std::string& IconCls() const { return FIconCls; }
  void SetIconCls(const std::string& v);

  bool CanFocus() const override { return true; }
  // The scale the button would be configured with (after the auto rule).
  TNorvaButtonScale EffectiveScale() const;
  // Whether the button shows an image (Images assigned and ImageIndex >= 0).
  bool ShowsImage() const { return FImages && FImageIndex >= 0; }

  // OnClick (the base's) attaches the click listener; so does a ModalResult.
  void SetOnClick(TNorvaNotifyEvent h) override;

protected:
  void BuildConfig() override;
  void AttachListeners() override;
  // The font belongs to the caption element; a new one changes the button's size.
  void ApplyFont(const TNorvaFont& font, bool configuring) override;
  void RunListener(const std::string& event, const TNorvaStrings& params) override;
  void Click() override;

private:
  void SendIconClasses();
  void ApplyImage();
  void UpdateScaleClass();
  bool WantsClickListener() const { return static_cast<bool>(FOnButtonClick) || FModalResult != 0; }
  void UpdateClickListener(bool before);

  std::string FCaption;
  int FModalResult = 0;
  bool FDefault = false, FCancel = false;
  TNorvaButtonScale FScale = TNorvaButtonScale::bbsAuto;
  bool FScaleButton = true;
  TNorvaImageList* FImages = nullptr;
  int FImageIndex = -1;
  TNorvaIconAlign FIconAlign = TNorvaIconAlign::iaLeft;
  TNorvaIconPosition FIconPosition = TNorvaIconPosition::ipButtonDefault;
  std::string FIconCls;
  // The three keyed icon classes.
  std::string FScaleClass, FImageClass, FLayoutClass;
  std::string FSentIconClasses;
  TNorvaNotifyEvent FOnButtonClick;
  // Turns false when the button is destroyed (a click handler may free it).
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace norva
