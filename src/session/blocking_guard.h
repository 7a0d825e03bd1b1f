#pragma once
// While one of these lives, blocking operations (waiting dialogs) are refused
// on this thread: value-change handlers run while posted values are applied,
// and the main module's OnBrowserClose runs while the page goes away.
namespace norva {

class TNorvaBlockingGuard {
public:
  TNorvaBlockingGuard();
  ~TNorvaBlockingGuard();
  TNorvaBlockingGuard(const TNorvaBlockingGuard&) = delete;
  TNorvaBlockingGuard& operator=(const TNorvaBlockingGuard&) = delete;
  static bool Active();
};

}  // namespace norva
