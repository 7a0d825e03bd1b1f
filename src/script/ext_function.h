#pragma once

#include "script/ext_object.h"

namespace norva {

// A handle that stands for a function or for the value returned by a wrapper
// method; its command list lets the caller reuse the call's text as a value.
class TExtFunction : public TExtObject {
public:
  const char* ClassName() const override { return "TExtFunction"; }
};

}  // namespace norva
