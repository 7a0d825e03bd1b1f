#pragma once
// The session manager: owns the registry, runs the expiry pass every 5
// seconds on its own thread, owns the cache eraser and the worker pool, and
// is what request routing talks to (TNorvaSessionHost).
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/cache_eraser.h"
#include "core/sessions.h"
#include "core/sync_event.h"
#include "platform/critical_section.h"
#include "server/request_router.h"
#include "server/server_module.h"
#include "server/session_host.h"

namespace norva {

class TNorvaSessionWorkerThread;

struct TNorvaSessionManagerConfig {
  std::string CacheRoot;  // the server cache folder
  int NodeNumber = -1;
  bool TrackRemovedSessions = false;  // removed-identifier report (node mode)
  int ThreadPoolSize = 250;           // 0 = no limit
  int AjaxTimeoutMs = 30000;
  int PurgeIntervalMs = 5000;
  TNorvaLogFn Log;                                                              // category, message
  std::function<void(std::exception_ptr, const std::string&)> HandleException;  // error, category
  std::function<std::string()> MemoryFigures;  // "mem_process=..;mem_internal=..;..." (optional)
  std::function<void()> OnSessionCountChanged;
  TNorvaSessionFactory Factory;
};

class TNorvaGUISessionManager : public TNorvaSessionManagerBase, public TNorvaSessionHost {
public:
  explicit TNorvaGUISessionManager(TNorvaSessionManagerConfig config);
  // Shutdown: stops the eraser and the purge thread, frees every session
  // (reason "Server Shutdown."), destroys the workers; every step is logged.
  ~TNorvaGUISessionManager() override;

  TNorvaGUISessions& Sessions() { return *FSessions; }
  // The request router that talks to this registry (owned here so that it
  // lives exactly as long as the sessions it routes to).
  std::unique_ptr<TNorvaRequestRouter> Router;
  TNorvaGUICacheEraser& CacheEraser() { return *FEraser; }
  const TNorvaSessionManagerConfig& Config() const { return FConfig; }

  // Wakes the purge loop at once.
  void WakeUp() { FWakeEvent.Set(); }

  // Worker pool.
  TNorvaSessionWorkerThread* GetSessionWorker(TNorvaManagedSession* session);
  void ReturnToPool(TNorvaSessionWorkerThread* worker);
  void ReleaseSessionWorker(TNorvaManagedSession* session, bool wait);
  void WorkerDestroyed();
  int WorkersCreated() const { return FWorkersCreated.load(); }
  int WorkersBusy() const { return FWorkersBusy.load(); }
  int WorkersIdle() const { return FWorkersIdle.load(); }

  // Log lines with the tag "TNorvaGUISessionManager".
  void Log(const std::string& message);
  void LogException(const std::string& context, std::exception_ptr error);
  void HandleException(std::exception_ptr error, const std::string& category);
  void NotifySessionCountChanged();

  // TNorvaSessionHost
  TNorvaHostedSession* FindSession(const std::string& id, const std::string& address, bool& addressMismatch) override;
  TNorvaHostedSession* CreateSession(const std::string& remoteIP, bool controlPanel, bool reserved = false) override;
  bool ReserveSession(int maxSessions, int& current) override;
  void CancelReservation() override;
  void ClearSessionBusy(TNorvaHostedSession* session) override;
  void TerminateSessionsOfAddress(const std::string& ip) override;
  void TerminateSessionById(const std::string& id) override;
  int SessionCount() override;
  int ControlPanelSessionCount() override;
  std::string StatusText() override;
  std::string SessionListText() override;
  std::string RemovedSessionsReport() override;
  void AcknowledgeRemovedSessions() override;
  bool IsPurged() override { return FPurged.load(); }
  void SetPurged(bool purged) override { FPurged.store(purged); }

private:
  void Execute();
  void DestroyWorkerThreads();

  TNorvaSessionManagerConfig FConfig;
  std::unique_ptr<TNorvaGUISessions> FSessions;
  std::unique_ptr<TNorvaGUICacheEraser> FEraser;
  TNorvaCriticalSection FPoolLock;
  std::vector<TNorvaSessionWorkerThread*> FPool;
  std::atomic<int> FWorkersCreated{0};
  std::atomic<int> FWorkersBusy{0};
  std::atomic<int> FWorkersIdle{0};
  std::atomic<bool> FPurged{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  TNorvaSyncEvent FWakeEvent{false};
  TNorvaSyncEvent FWorkerReturnedEvent{false};
  std::thread FThread;
};

}  // namespace norva
