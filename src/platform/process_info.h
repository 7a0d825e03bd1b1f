// Facts about the running process and the machine, read from /proc.
#pragma once

#include <cstdint>

namespace norva {

// True while a debugger (any tracer) is attached to this process.
bool DebuggerAttached();

// Processor time counters of the whole machine: busy and total jiffies.
struct TCpuTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
};
TCpuTimes ReadCpuTimes();

// Resident set size and its peak, and the process's heap use, in bytes.
struct TMemoryFigures {
  uint64_t workingSet = 0;
  uint64_t peakWorkingSet = 0;
  uint64_t allocated = 0;  // bytes held by the allocator for the program
};
TMemoryFigures ReadMemoryFigures();

// Number of open file descriptors (the nearest thing to a handle count).
int OpenHandleCount();

// Number of threads of this process.
int ThreadCount();

}  // namespace norva
