#include "script/ext_component.h"

namespace norva {}  // namespace norva
