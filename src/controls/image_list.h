#pragma once
// A small image list for buttons and combo triggers: one image size for the
// list and, per index, a CSS class or an image URL.
#include <string>
#include <vector>

#include "script/component.h"

namespace norva {

// A stored form owns its image lists: the controls that show their images
// refer to them by name.
class TNorvaImageList : public TNorvaGUIBaseComponent {
public:
  struct TImage {
    std::string CssClass;
    std::string Url;
  };
  static constexpr int kDefaultSize = 16;
  TNorvaImageList(int width = kDefaultSize, int height = kDefaultSize)
      : TNorvaGUIBaseComponent(nullptr), FWidth(width), FHeight(height) {}
  explicit TNorvaImageList(TNorvaGUIBaseComponent* owner)
      : TNorvaGUIBaseComponent(owner), FWidth(kDefaultSize), FHeight(kDefaultSize) {}
  std::string ClassName() const override { return "TNorvaImageList"; }

  int Width() const { return FWidth; }
  void SetWidth(int v) { FWidth = v; }
  int Height() const { return FHeight; }
  void SetHeight(int v) { FHeight = v; }
  int Count() const { return static_cast<int>(FImages.size()); }
  int Add(const std::string& cssClass, const std::string& url);
  // "" when the index is out of range or the image has none.
  std::string CssClass(int index) const;
  std::string Url(int index) const;

private:
  int FWidth, FHeight;
  std::vector<TImage> FImages;
};

}  // namespace norva
