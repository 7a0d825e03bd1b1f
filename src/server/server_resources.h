// TNorvaGUIServerResources: the resource monitor. A sampling thread measures
// the machine's processor load (first after 5 seconds, then every second);
// memory and handle figures are read on demand. Every value keeps its peak.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/critical_section.h"
#include "platform/process_info.h"

namespace norva {

struct TNorvaResourceFigures {
  double cpuLoad = 0, peakCpuLoad = 0;           // 0..1
  uint64_t allocated = 0, peakAllocated = 0;     // bytes held by the allocator
  uint64_t workingSet = 0, peakWorkingSet = 0;   // resident bytes
  int gdiObjects = 0, peakGdiObjects = 0;        // no such objects here: always 0
  int windowObjects = 0, peakWindowObjects = 0;  // likewise
  int handles = 0, peakHandles = 0;              // open file descriptors
};

class TNorvaGUIServerResources {
public:
  TNorvaGUIServerResources();
  ~TNorvaGUIServerResources();
  TNorvaGUIServerResources(const TNorvaGUIServerResources&) = delete;
  TNorvaGUIServerResources& operator=(const TNorvaGUIServerResources&) = delete;

  // Refreshes the memory and handle figures and returns all of them.
  TNorvaResourceFigures Refresh();
  TNorvaResourceFigures Current() const;
  int GDIObjects() const { return 0; }

private:
  void SampleLoop();

  mutable TNorvaCriticalSection FLock;
  TNorvaResourceFigures FFigures;
  TCpuTimes FLastCpu;
  std::mutex FWakeMutex;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

}  // namespace norva
