#include "core/session_worker_thread.h"

#include <stdexcept>

#include "core/session_manager.h"
#include "platform/blocking_scope.h"
#include "server/exceptions.h"

namespace norva {

TNorvaSessionWorkerThread::TNorvaSessionWorkerThread(TNorvaGUISessionManager& manager) : FManager(manager) {}

TNorvaSessionWorkerThread::~TNorvaSessionWorkerThread() {
  FTerminated = true;
  FWakeEvent.Set();
  if (FThread.joinable()) FThread.join();
  FManager.WorkerDestroyed();
  std::lock_guard<std::mutex> g(FQueueLock);
  FQueue.clear();
}

void TNorvaSessionWorkerThread::QueueEvent(TNorvaSessionEvent event) {
  TNorvaManagedSession* session = FSession.load();
  {
    std::lock_guard<std::mutex> g(FQueueLock);
    FQueue.push_back(std::move(event));
  }
  bool started = false;
  std::call_once(FStarted, [&] {
    FThread = std::thread([this] { Execute(); });
    started = true;
    FThreadStarted = true;
  });
  if (!started) FWakeEvent.Set();
  if (session) {
    // The event runs on the session's worker thread, which may hold it for
    // as long as a blocking modal wait lasts.
    TNorvaBlockingScope Blocking;
    session->FDoneEvent.Wait();
  }
}

bool TNorvaSessionWorkerThread::ProcessEventQueue() {
  if (!IsOwnThread())
    throw ENorvaGUIException(
        "TNorvaSessionWorkerThread: Can not call this method from a different thread.\r"
        "Synchronous operations must be performed in NorvaGUI event handlers.");
  // The executing count is raised before the session is read: a release of
  // the session clears the reference first and then waits for the count to
  // drop, so the session is never used after it has been freed.
  ++FExecuting;
  TNorvaManagedSession* session = FSession.load();
  if (FTerminated || !FAttached || !session) {
    --FExecuting;
    throw EAbort();
  }
  TNorvaSessionEvent event;
  bool popped = false;
  {
    std::lock_guard<std::mutex> g(FQueueLock);
    if (!FQueue.empty()) {
      event = std::move(FQueue.front());
      FQueue.pop_front();
      popped = true;
    }
  }
  if (popped) {
    try {
      session->RunQueuedEvent(event);
    } catch (...) {
      session->HandleWorkerException(std::current_exception(), "");
    }
    --FExecuting;
    return true;
  }
  session->FDoneEvent.Set();
  --FExecuting;
  if (FAttached) FWakeEvent.Wait();
  return false;
}

void TNorvaSessionWorkerThread::WaitForNextEvent() {
  while (!ProcessEventQueue()) {
  }
}

void TNorvaSessionWorkerThread::Execute() {
  FThreadId = std::this_thread::get_id();
  while (!FTerminated) {
    ++FRunning;
    try {
      ProcessEventQueue();
    } catch (const EAbort&) {
    } catch (...) {
      TNorvaManagedSession* session = FSession.load();
      if (session)
        session->HandleWorkerException(std::current_exception(),
                                       "Unhandled Exception: TNorvaSessionWorkerThread.Execute()");
      else
        FManager.HandleException(std::current_exception(), "Fatal Exception: TNorvaSessionWorkerThread.Execute()");
      FWakeEvent.WaitFor(1000);
    }
    if (!FTerminated) {
      FManager.ReturnToPool(this);
      --FRunning;
      FWakeEvent.Wait();
    } else {
      --FRunning;
    }
  }
  FFinished = true;
}

}  // namespace norva
