/*
 * Saves the calling thread's current-session slot and then overwrites it, and the destructor
 * writes the saved value back, so nested bindings restore each other in reverse order.
 */
#include "session/current_session_binding.h"

#include "session/ext_thread.h"

namespace norva {

namespace detail {
// Defined in ext_thread.cpp.
TExtThread*& CurrentSessionSlot();
}  // namespace detail

TCurrentSessionBinding::TCurrentSessionBinding(TExtThread* session) : FPrevious(detail::CurrentSessionSlot()) {
  detail::CurrentSessionSlot() = session;
}

TCurrentSessionBinding::~TCurrentSessionBinding() { detail::CurrentSessionSlot() = FPrevious; }

}  // namespace norva
