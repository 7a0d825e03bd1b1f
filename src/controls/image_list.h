#pragma once
// A small image list for buttons and combo triggers: one image size for the
// list and, per index, a CSS class or an image URL.
#include <string>
#include <vector>

namespace norva {

class TNorvaImageList {
public:
  struct TImage {
    std::string CssClass;
    std::string Url;
  };
  TNorvaImageList(int width = 16, int height = 16) : FWidth(width), FHeight(height) {}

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
