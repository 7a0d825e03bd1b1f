/*
 * Reads process and machine figures from the Linux /proc text files. Each function opens its file
 * afresh and scans for a line with a known prefix, and a missing line leaves the figure at zero or
 * false. Heap use comes from glibc's mallinfo2 instead.
 */
#include "platform/process_info.h"

#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace norva {

bool DebuggerAttached() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  return false;
}

TCpuTimes ReadCpuTimes() {
  TCpuTimes t;
  std::ifstream in("/proc/stat");
  std::string cpu;
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  // Only the first line is read, the machine-wide cpu totals; idle and iowait are the counters
  // kept out of busy, so busy divided by total over the difference of two samples gives the load.
  if (in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) {
    t.busy = user + nice + system + irq + softirq + steal;
    t.total = t.busy + idle + iowait;
  }
  return t;
}

TMemoryFigures ReadMemoryFigures() {
  TMemoryFigures m;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // These status figures are in kB, followed by a " kB" suffix at which stoull stops parsing,
    // hence the factor 1024.
    if (line.rfind("VmRSS:", 0) == 0)
      m.workingSet = std::stoull(line.substr(6)) * 1024;
    else if (line.rfind("VmHWM:", 0) == 0)
      m.peakWorkingSet = std::stoull(line.substr(6)) * 1024;
  }
  struct mallinfo2 mi = mallinfo2();
  // Bytes in use on the main heap plus bytes held in mmap-ed blocks.
  m.allocated = mi.uordblks + mi.hblkhd;
  return m;
}

int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

int OpenHandleCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++count;
    closedir(d);
    --count;  // the descriptor of the listing itself
  }
  return count;
}

}  // namespace norva
