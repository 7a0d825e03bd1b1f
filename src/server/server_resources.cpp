/*
 * Runs the resource monitor: the constructor starts SampleLoop on FThread, declared last so every
 * member it touches already exists; the loop writes processor load under FLock, Refresh merges
 * memory and handle peaks under the same lock, and Current copies the figures. The destructor sets
 * FStop under FWakeMutex, wakes the thread and joins it.
 */
#include "server/server_resources.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace norva {

TNorvaGUIServerResources::TNorvaGUIServerResources() : FThread([this] { SampleLoop(); }) {}

TNorvaGUIServerResources::~TNorvaGUIServerResources() {
  {
    std::lock_guard<std::mutex> g(FWakeMutex);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TNorvaGUIServerResources::SampleLoop() {
  auto delay = std::chrono::seconds(5);
  std::unique_lock<std::mutex> lock(FWakeMutex);
  {
    std::lock_guard<TNorvaCriticalSection> g(FLock);
    FLastCpu = ReadCpuTimes();
  }
  // wait_for returns true once FStop is set, ending the loop; otherwise it times out and one
  // sample is taken.
  while (!FWake.wait_for(lock, delay, [this] { return FStop; })) {
    delay = std::chrono::seconds(1);
    TCpuTimes now = ReadCpuTimes();
    std::lock_guard<TNorvaCriticalSection> g(FLock);
    uint64_t total = now.total - FLastCpu.total;
    // Busy share of elapsed processor time: 30 busy of 120 total gives 0.25; no elapsed time gives
    // 0.
    double load = total ? static_cast<double>(now.busy - FLastCpu.busy) / static_cast<double>(total) : 0;
    FFigures.cpuLoad = std::clamp(load, 0.0, 1.0);
    FFigures.peakCpuLoad = std::max(FFigures.peakCpuLoad, FFigures.cpuLoad);
    FLastCpu = now;
  }
}

TNorvaResourceFigures TNorvaGUIServerResources::Refresh() {
  TMemoryFigures mem = ReadMemoryFigures();
  int handles = OpenHandleCount();
  std::lock_guard<TNorvaCriticalSection> g(FLock);
  FFigures.allocated = mem.allocated;
  FFigures.peakAllocated = std::max(FFigures.peakAllocated, mem.allocated);
  FFigures.workingSet = mem.workingSet;
  FFigures.peakWorkingSet = std::max({FFigures.peakWorkingSet, mem.peakWorkingSet, mem.workingSet});
  FFigures.handles = handles;
  FFigures.peakHandles = std::max(FFigures.peakHandles, handles);
  return FFigures;
}

TNorvaResourceFigures TNorvaGUIServerResources::Current() const {
  std::lock_guard<TNorvaCriticalSection> g(FLock);
  return FFigures;
}

}  // namespace norva
