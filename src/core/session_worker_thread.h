#pragma once
// A pooled thread that runs a session's event handlers when the application
// asks for synchronous (blocking) operations, so that a handler can wait for
// the browser's answer while the connection thread answers the request.
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "core/managed_session.h"
#include "core/sync_event.h"

namespace norva {

class TNorvaGUISessionManager;

class TNorvaSessionWorkerThread {
public:
  explicit TNorvaSessionWorkerThread(TNorvaGUISessionManager& manager);
  // Terminates and wakes the thread, waits for it, and gives back its slot.
  ~TNorvaSessionWorkerThread();

  // Connection-thread side: queues an event for the attached session, starts
  // or wakes the worker and waits until it has run out of work or has gone
  // back to the pool.
  void QueueEvent(TNorvaSessionEvent event);
  // One step of the worker's loop (worker thread only): runs the oldest queued
  // event (true), or, with an empty queue, signals the session's done event
  // and waits for more work (false).
  bool ProcessEventQueue();
  // Runs steps until one event has run (a blocking dialog waiting for the
  // browser's answer); worker thread only.
  void WaitForNextEvent();

  bool IsOwnThread() const { return std::this_thread::get_id() == FThreadId.load(); }
  int Running() const { return FRunning.load(); }
  int Executing() const { return FExecuting.load(); }

private:
  friend class TNorvaGUISessionManager;
  void Execute();
  void Wake() { FWakeEvent.Set(); }

  TNorvaGUISessionManager& FManager;
  std::atomic<TNorvaManagedSession*> FSession{nullptr};  // changed under the manager's pool lock
  std::atomic<bool> FAttached{false};
  std::atomic<bool> FReleasing{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<std::thread::id> FThreadId{};
  std::mutex FQueueLock;
  std::deque<TNorvaSessionEvent> FQueue;
  TNorvaSyncEvent FWakeEvent{false};
  std::atomic<int> FRunning{0};
  std::atomic<int> FExecuting{0};
  std::thread FThread;
  std::once_flag FStarted;
  std::atomic<bool> FThreadStarted{false};
};

}  // namespace norva
