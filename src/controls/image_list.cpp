/*
 * Keeps images in the order they were added. Add returns the new index, and the getters return ""
 * for any index outside 0..Count()-1.
 */
#include "controls/image_list.h"

namespace norva {

int TNorvaImageList::Add(const std::string& cssClass, const std::string& url) {
  FImages.push_back(TImage{cssClass, url});
  return Count() - 1;
}

std::string TNorvaImageList::CssClass(int index) const {
  return index >= 0 && index < Count() ? FImages[index].CssClass : std::string();
}

std::string TNorvaImageList::Url(int index) const {
  return index >= 0 && index < Count() ? FImages[index].Url : std::string();
}

}  // namespace norva
