#pragma once
// Background deleter of session cache folders and temporary files.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/empty_folder.h"
#include "core/sync_event.h"

namespace norva {

class TNorvaGUICacheEraser {
public:
  // cacheRoot: the server cache folder (a trailing separator is added);
  // releaseId: called with a session identifier once its folder is deleted.
  TNorvaGUICacheEraser(std::string cacheRoot, TNorvaLogFn log, std::function<void(const std::string&)> releaseId);
  ~TNorvaGUICacheEraser();

  // Item forms: a bare session identifier (its folder under the cache root is
  // deleted, then the identifier released); "@" + absolute folder (deleted);
  // "#" + absolute file (deleted).
  void QueueErase(const std::string& item);
  // Queues "@" + folder; a blank folder is ignored.
  void QueueEraseFolder(const std::string& folder);
  void Start();
  // Stops the thread (pending items stay queued).
  void Stop();
  size_t PendingCount();

  std::atomic<int64_t>* PendingGauge = nullptr;  // statistics gauge, optional

private:
  void Execute();
  void EraseItem(const std::string& item, int& deletedFiles);

  const std::string FCacheRoot;
  TNorvaLogFn FLog;
  std::function<void(const std::string&)> FReleaseId;
  std::mutex FLock;
  std::deque<std::string> FQueue;
  TNorvaSyncEvent FWorkEvent{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{true};
  std::thread FThread;
};

}  // namespace norva
