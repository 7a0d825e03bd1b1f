// The server's counters in the Prometheus text exposition format (0.0.4).
#pragma once

#include <string>

namespace norva {

class TNorvaGUIServerStats;
class TNorvaHTTPCompression;

// The content type of the text RenderMetrics writes.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every metric with its HELP and TYPE lines; label sets that never counted
// are left out (requests by kind and status).
std::string RenderMetrics(const TNorvaGUIServerStats& stats, const TNorvaHTTPCompression& compression);

}  // namespace norva
