#pragma once

#include <cstdint>

namespace norva {

// Operating-system identifier of the calling thread, small enough for the
// 8-hexadecimal-digit field of log lines (on Linux the kernel thread id).
std::uint32_t CurrentThreadId();

}  // namespace norva
