#pragma once

#include "script/ext_object.h"

namespace norva {

// Handle of a page element that is passed to wrapper methods.
class THTMLElement : public TExtObject {
public:
  const char* ClassName() const override { return "THTMLElement"; }
};

}  // namespace norva
