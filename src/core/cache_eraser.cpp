#include "core/cache_eraser.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>

namespace norva {

namespace {
const char kTag[] = "TNorvaGUICacheEraser";
}

TNorvaGUICacheEraser::TNorvaGUICacheEraser(std::string cacheRoot, TNorvaLogFn log,
                                           std::function<void(const std::string&)> releaseId)
    : FCacheRoot([&] {
        std::string r = NormalizeFolderPath(std::move(cacheRoot));
        if (!r.empty() && r.back() != '/') r.push_back('/');
        return r;
      }()),
      FLog(std::move(log)),
      FReleaseId(std::move(releaseId)) {}

TNorvaGUICacheEraser::~TNorvaGUICacheEraser() { Stop(); }

void TNorvaGUICacheEraser::Start() {
  if (FThread.joinable()) return;
  FTerminated = false;
  FFinished = false;
  FThread = std::thread([this] { Execute(); });
}

void TNorvaGUICacheEraser::Stop() {
  if (!FThread.joinable()) return;
  FTerminated = true;
  FWorkEvent.Set();
  FThread.join();
}

void TNorvaGUICacheEraser::QueueErase(const std::string& item) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> g(FLock);
    wasEmpty = FQueue.empty();
    FQueue.push_back(item);
  }
  if (PendingGauge) ++*PendingGauge;
  if (wasEmpty) FWorkEvent.Set();
}

void TNorvaGUICacheEraser::QueueEraseFolder(const std::string& folder) {
  size_t b = folder.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return;
  QueueErase("@" + folder);
}

size_t TNorvaGUICacheEraser::PendingCount() {
  std::lock_guard<std::mutex> g(FLock);
  return FQueue.size();
}

void TNorvaGUICacheEraser::EraseItem(const std::string& item, int& deletedFiles) {
  if (item.empty()) return;
  if (item[0] == '#') {
    std::string path = NormalizeFolderPath(item.substr(1));
    if (unlink(path.c_str()) != 0 && FLog)
      FLog(kTag, "Error deleting file: \"" + path + "\" [OS Error:" + std::to_string(errno) + "]");
    return;
  }
  if (item[0] == '@') {
    deletedFiles += EmptyFolder(item.substr(1), true, FLog, 0, kTag);
    return;
  }
  // A bare identifier never contains a separator; anything else is refused so
  // that a malformed item cannot delete outside the cache root.
  if (item.find('/') == std::string::npos && item.find('\\') == std::string::npos && item != "." && item != ".." &&
      !FCacheRoot.empty())
    deletedFiles += EmptyFolder(FCacheRoot + item + "/", true, FLog, 0, kTag);
  if (FReleaseId) FReleaseId(item);
}

void TNorvaGUICacheEraser::Execute() {
  int deleted = 0;
  int erasedSinceTrim = 0;
  while (!FTerminated) {
    std::string item;
    bool have = false;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (!FQueue.empty()) {
        item = std::move(FQueue.front());
        FQueue.pop_front();
        have = true;
      }
    }
    if (!have) {
      deleted = 0;
      // Every ended session passes through here. Once a second has passed
      // without more work, the memory of the sessions that ended sits in the
      // allocator's free lists (spread over the arenas of the connection
      // threads that created them); it is handed back to the system so that
      // the process shrinks again after a burst of sessions.
      if (erasedSinceTrim > 0) {
        if (!FWorkEvent.WaitFor(1000)) {
          malloc_trim(0);
          erasedSinceTrim = 0;
        }
        continue;
      }
      FWorkEvent.WaitFor(60000);
      continue;
    }
    ++erasedSinceTrim;
    if (PendingGauge) --*PendingGauge;
    try {
      EraseItem(item, deleted);
      if (deleted > 1000) {
        FWorkEvent.WaitFor(100);
        deleted = 0;
      }
    } catch (const std::exception& e) {
      if (FLog) FLog(kTag, e.what());
      if (!FTerminated) FWorkEvent.WaitFor(10000);
    }
  }
  FFinished = true;
}

}  // namespace norva
