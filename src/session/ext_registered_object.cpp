#include "session/ext_registered_object.h"

namespace norva {

TExtRegisteredObject::~TExtRegisteredObject() = default;

}  // namespace norva
