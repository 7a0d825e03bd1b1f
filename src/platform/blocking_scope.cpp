/*
 * Per-thread hook storage: a scope clears the hook before calling it, so a scope entered inside
 * the hook finds none and calls nothing.
 */
#include "platform/blocking_scope.h"

namespace norva {

namespace {
thread_local TNorvaBlockingScope::THook tHook = nullptr;
thread_local void* tHookArg = nullptr;
}  // namespace

TNorvaBlockingScope::TNorvaBlockingScope() {
  if (!tHook) return;
  THook Hook = tHook;
  tHook = nullptr;
  Hook(tHookArg);
}

void TNorvaBlockingScope::SetHook(THook Hook, void* Arg) {
  tHook = Hook;
  tHookArg = Arg;
}

}  // namespace norva
