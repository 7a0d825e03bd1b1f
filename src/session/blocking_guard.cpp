/*
 * A per-thread nesting counter. Nested guards keep Active true until the outermost one ends.
 */
#include "session/blocking_guard.h"

namespace norva {

namespace {
thread_local int tBlockingGuard = 0;
}

TNorvaBlockingGuard::TNorvaBlockingGuard() { ++tBlockingGuard; }
TNorvaBlockingGuard::~TNorvaBlockingGuard() { --tBlockingGuard; }
bool TNorvaBlockingGuard::Active() { return tBlockingGuard > 0; }

}  // namespace norva
