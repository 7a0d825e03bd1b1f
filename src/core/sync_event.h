#pragma once
// Manual- and auto-reset events with timed waits, as used by the session
// manager, the cache eraser, the worker pool and the session pipeline.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace norva {

class TNorvaSyncEvent {
public:
  explicit TNorvaSyncEvent(bool manualReset) : FManualReset(manualReset) {}
  TNorvaSyncEvent(const TNorvaSyncEvent&) = delete;
  TNorvaSyncEvent& operator=(const TNorvaSyncEvent&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> g(FMutex);
      FSignalled = true;
    }
    if (FManualReset)
      FCond.notify_all();
    else
      FCond.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(FMutex);
    FSignalled = false;
  }
  // Waits until signalled or the time has passed; true when signalled. An
  // auto-reset event is cleared by the wait that sees it.
  bool WaitFor(int64_t ms) {
    std::unique_lock<std::mutex> l(FMutex);
    bool got = FCond.wait_for(l, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return FSignalled; });
    if (got && !FManualReset) FSignalled = false;
    return got;
  }
  void Wait() {
    std::unique_lock<std::mutex> l(FMutex);
    FCond.wait(l, [this] { return FSignalled; });
    if (!FManualReset) FSignalled = false;
  }

private:
  const bool FManualReset;
  bool FSignalled = false;
  std::mutex FMutex;
  std::condition_variable FCond;
};

}  // namespace norva
