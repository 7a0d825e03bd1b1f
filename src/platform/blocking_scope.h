#pragma once

namespace norva {

// Marks a wait that may last (a lock held by another request, a condition
// another thread must meet). A thread that runs request handlers on its
// event loop installs a hook; entering the scope calls it once, before the
// wait begins, so that the loop can go on on another thread while this one
// waits. Without a hook the scope costs a thread-local read.
//
// The scope has nothing to undo: once the loop has moved on, the thread
// finishes its handler away from the loop.
class TNorvaBlockingScope {
public:
  using THook = void (*)(void* Arg);

  TNorvaBlockingScope();
  TNorvaBlockingScope(const TNorvaBlockingScope&) = delete;
  TNorvaBlockingScope& operator=(const TNorvaBlockingScope&) = delete;

  // Installs the calling thread's hook (nullptr removes it). The hook is
  // removed before it is called, so nested scopes call it once.
  static void SetHook(THook Hook, void* Arg);
};

}  // namespace norva
