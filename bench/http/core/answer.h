// The answer both comparison servers give: the 4 KiB file with the headers
// our file server sends for it. Date and Expires are made once per second.
#pragma once

#include <ctime>
#include <string>

namespace bench {

inline std::string HttpDate(std::time_t T) {
  char Buf[64];
  std::tm G;
  gmtime_r(&T, &G);
  std::strftime(Buf, sizeof Buf, "%a, %d %b %Y %H:%M:%S GMT", &G);
  return Buf;
}

// Header text of the answer at second Now (per thread: no lock).
inline const std::string& AnswerHead(std::time_t LastModified, std::size_t Length) {
  thread_local std::time_t Second = -1;
  thread_local std::string Head;
  const std::time_t Now = std::time(nullptr);
  if (Now != Second) {
    Second = Now;
    Head =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/javascript; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(Length) + "\r\nDate: " + HttpDate(Now) + "\r\nExpires: " + HttpDate(Now + 30 * 86400) +
        "\r\nLast-Modified: " + HttpDate(LastModified) + "\r\nServer: New Application\r\n\r\n";
  }
  return Head;
}

}  // namespace bench
