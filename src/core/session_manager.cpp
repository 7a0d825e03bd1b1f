/*
 * Runs the session registry. The constructor builds the registry, starts the cache eraser (whose
 * callback frees identifiers in the registry) and starts a thread that purges expired sessions
 * every PurgeIntervalMs until the destructor stops it. It also keeps a pool of worker threads:
 * GetSessionWorker hands them out, and ReturnToPool or ReleaseSessionWorker takes them back, with
 * the pool vector guarded by FPoolLock. The host interface methods forward to the registry.
 */
#include "core/session_manager.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "core/session_worker_thread.h"
#include "platform/blocking_scope.h"
#include "server/exceptions.h"

namespace norva {

namespace {

const char kTag[] = "TNorvaGUISessionManager";

// Rethrows the stored exception to read its message; a null pointer yields an empty string.
std::string ErrorMessage(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
  return "";
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Resident and peak resident size of the process, in bytes.
std::string DefaultMemoryFigures() {
  std::ifstream status("/proc/self/status");
  std::string line;
  long long rss = 0, hwm = 0;
  while (std::getline(status, line)) {
    // The kernel reports these figures in kB, hence the factor 1024; atoll skips the spaces after
    // the prefix. An unreadable file leaves both figures at zero.
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atoll(line.c_str() + 6) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atoll(line.c_str() + 6) * 1024;
  }
  return "mem_process=" + std::to_string(rss) + ";mem_internal=" + std::to_string(rss) +
         ";mem_process_peak=" + std::to_string(hwm) + ";mem_internal_peak=" + std::to_string(hwm);
}

}  // namespace

TNorvaGUISessionManager::TNorvaGUISessionManager(TNorvaSessionManagerConfig config) : FConfig(std::move(config)) {
#ifdef __GLIBC__
  // Sessions are created on connection threads and freed on the housekeeping
  // thread. With an allocator arena per connection thread, the memory of
  // ended sessions stays resident in the arenas of threads that are gone; a
  // few shared arenas (one per core) let it go back to the system once the
  // sessions have ended, at no measurable cost in throughput.
  const unsigned cores = std::thread::hardware_concurrency();
  mallopt(M_ARENA_MAX, static_cast<int>(cores < 2 ? 2 : cores));
#endif
  // The registry is built before the eraser, whose callback calls into it through a raw pointer.
  // The purge thread starts last, once both exist for Execute to use.
  FSessions = std::make_unique<TNorvaGUISessions>(this, FConfig.NodeNumber, FConfig.TrackRemovedSessions);
  FSessions->SetFactory(FConfig.Factory);
  TNorvaGUISessions* sessions = FSessions.get();
  FEraser = std::make_unique<TNorvaGUICacheEraser>(
      FConfig.CacheRoot, FConfig.Log, [sessions](const std::string& id) { sessions->ReleaseSessionId(id); });
  FEraser->Start();
  FThread = std::thread([this] { Execute(); });
}

TNorvaGUISessionManager::~TNorvaGUISessionManager() {
  try {
    Log("Terminating Session manager.");
    Log("Stopping Cache Eraser...");
    // The eraser stops first, so its callback never reaches the registry freed below.
    FEraser->Stop();
    Log("Cache Eraser Stopped.");
    FTerminated = true;
    // Both events are set, so the purge loop leaves its wait and a waiting GetSessionWorker
    // rechecks FTerminated and gives up.
    FWakeEvent.Set();
    FWorkerReturnedEvent.Set();
    SleepMs(10);
    if (!FFinished) {
      Log("Waiting for session manager thread...");
      while (!FFinished) SleepMs(5);
      Log("Session manager thread terminated.");
    }
    if (FThread.joinable()) FThread.join();
    // Every session ends now. Their cache folders stay queued: the server
    // module empties the whole cache folder at the end of its shutdown.
    FSessions.reset();
    Log("Destroying Worker Threads.");
    DestroyWorkerThreads();
  } catch (...) {
    LogException("Shutdown", std::current_exception());
  }
  // Reached again when a step above threw, because a std::thread that is still joinable at
  // destruction calls std::terminate.
  if (FThread.joinable()) {
    FTerminated = true;
    FWakeEvent.Set();
    FThread.join();
  }
  FEraser.reset();
  Log("Session manager terminated.");
}

void TNorvaGUISessionManager::Log(const std::string& message) {
  if (FConfig.Log) FConfig.Log(kTag, message);
}

void TNorvaGUISessionManager::LogException(const std::string& context, std::exception_ptr error) {
  Log(context + ":" + ErrorMessage(error));
  HandleException(error, context);
}

// Errors thrown by the application's handler are swallowed, so reporting an error never throws
// from the purge thread or a destructor.
void TNorvaGUISessionManager::HandleException(std::exception_ptr error, const std::string& category) {
  if (FConfig.HandleException) {
    try {
      FConfig.HandleException(error, category);
    } catch (...) {
    }
  }
}

void TNorvaGUISessionManager::NotifySessionCountChanged() {
  if (FConfig.OnSessionCountChanged) FConfig.OnSessionCountChanged();
}

void TNorvaGUISessionManager::Execute() {
  // The first pass comes one interval after the start: there is nothing to
  // purge before then, and a pass at once would race with whoever starts the
  // manager and runs passes of its own (the tests do).
  for (;;) {
    // WaitFor returns early when WakeUp or the destructor sets the event; either way FTerminated
    // is checked before a pass.
    FWakeEvent.WaitFor(FConfig.PurgeIntervalMs);
    if (FTerminated) break;
    try {
      FSessions->PurgeSessions(false);
    } catch (...) {
      LogException("Execute", std::current_exception());
    }
  }
  FFinished = true;
}

TNorvaSessionWorkerThread* TNorvaGUISessionManager::GetSessionWorker(TNorvaManagedSession* session) {
  TNorvaSessionWorkerThread* worker = nullptr;
  while (!worker && !FTerminated) {
    bool create = false;
    try {
      {
        std::lock_guard<TNorvaCriticalSection> g(FPoolLock);
        if (session->FWorker) return session->FWorker;
        // The pool is scanned from its end, so the most recently returned worker is reused; a
        // worker still being released by ReleaseSessionWorker is skipped.
        for (size_t i = FPool.size(); i-- > 0;) {
          if (!FPool[i]->FReleasing) {
            worker = FPool[i];
            FPool.erase(FPool.begin() + static_cast<std::ptrdiff_t>(i));
            FWorkersIdle = static_cast<int>(FPool.size());
            break;
          }
        }
        // The slot is counted under the lock before the worker is built outside it, so concurrent
        // callers cannot exceed ThreadPoolSize; a failed construction gives the slot back.
        if (!worker && (FConfig.ThreadPoolSize == 0 || FWorkersCreated.load() < FConfig.ThreadPoolSize)) {
          ++FWorkersCreated;
          create = true;
        }
      }
      if (create) {
        try {
          worker = new TNorvaSessionWorkerThread(*this);
        } catch (...) {
          --FWorkersCreated;
          LogException("TNorvaSessionWorkerThread.Create", std::current_exception());
          throw;
        }
      }
      if (worker) {
        std::lock_guard<TNorvaCriticalSection> g(FPoolLock);
        // Session and worker are linked under the lock, and the done event is reset so that
        // QueueEvent waits until this worker finishes.
        session->FWorker = worker;
        session->FDoneEvent.Reset();
        worker->FAttached = true;
        worker->FSession = session;
        ++FWorkersBusy;
        return worker;
      }
    } catch (...) {
      LogException("Fatal Error: TNorvaGUISessionManager.GetSessionWorker", std::current_exception());
      throw;
    }
    if (FTerminated) throw EAbort();
    TNorvaBlockingScope Blocking;  // every worker is busy: wait for one to come back
    const int ajax = FConfig.AjaxTimeoutMs;
    // Waits for a returned worker while leaving two seconds of the Ajax timeout: 30000 ms gives
    // 20000 (the cap), 10000 gives 8000, and 2000 or less gives 1 ms. A timed-out wait throws.
    const int waitMs = ajax <= 2000 ? 1 : std::min(ajax - 2000, 20000);
    if (!FWorkerReturnedEvent.WaitFor(waitMs))
      throw ENorvaGUIException("TNorvaGUISessionManager.GetSessionWorker: Unable to create more worker threads.");
  }
  throw EAbort();
}

// Called by the worker thread after each loop step. It drops queued events and sets the session's
// done event, which lets a caller blocked in QueueEvent go on.
void TNorvaGUISessionManager::ReturnToPool(TNorvaSessionWorkerThread* worker) {
  {
    std::lock_guard<TNorvaCriticalSection> g(FPoolLock);
    --FWorkersBusy;
    FPool.push_back(worker);
    FWorkersIdle = static_cast<int>(FPool.size());
    {
      std::lock_guard<std::mutex> q(worker->FQueueLock);
      worker->FQueue.clear();
    }
    worker->FAttached = false;
    if (TNorvaManagedSession* s = worker->FSession.load()) {
      s->FWorker = nullptr;
      worker->FSession = nullptr;
      s->FDoneEvent.Set();
    }
    // Clearing the wake event keeps a stale wake-up from running the pooled worker again before it
    // is handed out.
    worker->FWakeEvent.Reset();
  }
  FWorkerReturnedEvent.Set();
}

void TNorvaGUISessionManager::ReleaseSessionWorker(TNorvaManagedSession* session, bool wait) {
  FPoolLock.Enter();
  TNorvaSessionWorkerThread* worker = session->FWorker;
  if (!worker) {
    FPoolLock.Leave();
    return;
  }
  // FReleasing stays set until the end, so GetSessionWorker does not hand the worker out while
  // this release is still waiting on it.
  worker->FReleasing = true;
  worker->FAttached = false;
  // The session is detached here, so that a worker that goes back to the
  // pool later never touches a session that has been freed meanwhile.
  session->FWorker = nullptr;
  worker->FSession = nullptr;
  const bool neverStarted = !worker->FThreadStarted.load();
  FPoolLock.Leave();
  session->FDoneEvent.Set();
  // A worker whose thread never started has no loop to return it, so it goes back here. Otherwise
  // the wake makes its loop step find no session, throw EAbort and return itself.
  if (neverStarted) {
    ReturnToPool(worker);
  } else {
    worker->Wake();
    // With wait set, this polls until the worker has left both the event it was running and its
    // loop step.
    if (wait) {
      TNorvaBlockingScope Blocking;
      while (worker->Executing() > 0) SleepMs(5);
      while (worker->Running() > 0) SleepMs(5);
    }
  }
  std::lock_guard<TNorvaCriticalSection> g(FPoolLock);
  worker->FReleasing = false;
}

void TNorvaGUISessionManager::WorkerDestroyed() {
  // Called from each worker's destructor; it frees the worker's slot and wakes callers waiting for
  // one.
  --FWorkersCreated;
  FWorkerReturnedEvent.Set();
}

void TNorvaGUISessionManager::DestroyWorkerThreads() {
  try {
    // Busy workers get up to 60 seconds (12000 waits of 5 ms) to come back; only the pooled
    // workers are deleted.
    for (int i = 0; FWorkersBusy.load() > 0 && i < 12000; ++i) SleepMs(5);
    std::lock_guard<TNorvaCriticalSection> g(FPoolLock);
    for (TNorvaSessionWorkerThread* w : FPool) delete w;
    FPool.clear();
    FWorkersIdle = 0;
  } catch (...) {
    LogException("DestroyWorkerThreads", std::current_exception());
  }
}

TNorvaHostedSession* TNorvaGUISessionManager::FindSession(const std::string& id, const std::string& address,
                                                          bool& addressMismatch) {
  return FSessions->FindSession(id, address, addressMismatch);
}

TNorvaHostedSession* TNorvaGUISessionManager::CreateSession(const std::string& remoteIP, bool controlPanel,
                                                            bool reserved) {
  TNorvaManagedSession* s = FSessions->CreateSession(remoteIP, controlPanel, reserved);
  NotifySessionCountChanged();
  return s;
}

bool TNorvaGUISessionManager::ReserveSession(int maxSessions, int& current) {
  return FSessions->ReserveSession(maxSessions, current);
}

void TNorvaGUISessionManager::CancelReservation() { FSessions->CancelReservation(); }

void TNorvaGUISessionManager::ClearSessionBusy(TNorvaHostedSession* session) {
  FSessions->ClearSessionBusy(static_cast<TNorvaManagedSession*>(session));
}

void TNorvaGUISessionManager::TerminateSessionsOfAddress(const std::string& ip) {
  FSessions->TerminateSessionsOfAddress(ip);
}

void TNorvaGUISessionManager::TerminateSessionById(const std::string& id) { FSessions->TerminateSessionById(id); }

int TNorvaGUISessionManager::SessionCount() { return FSessions->Count(); }

int TNorvaGUISessionManager::ControlPanelSessionCount() { return FSessions->ControlPanelCount(); }

std::string TNorvaGUISessionManager::StatusText() {
  // Example: three sessions on an undrained node give "count=3;purged=false;" followed by the
  // memory figures.
  std::string text = "count=" + std::to_string(FSessions->Count()) + ";purged=" + (FPurged ? "true" : "false") + ";";
  text += FConfig.MemoryFigures ? FConfig.MemoryFigures() : DefaultMemoryFigures();
  return text;
}

std::string TNorvaGUISessionManager::SessionListText() { return FSessions->SessionListText(); }

std::string TNorvaGUISessionManager::RemovedSessionsReport() { return FSessions->RemovedSessionsReport(); }

void TNorvaGUISessionManager::AcknowledgeRemovedSessions() { FSessions->AcknowledgeRemovedSessions(); }

}  // namespace norva
