#pragma once
// What request routing needs of a session: its identifier, the facts of the
// request that created it, and its request handling. The session registry
// (core) and the session class (session) implement it; routing lives below
// them and reaches sessions only through this interface and TNorvaSessionHost.
#include <string>

namespace norva {

class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

// Facts of the request that created a session.
struct TNorvaSessionStartFacts {
  bool Secure = false;
  std::string ScriptName;
  std::string UrlPath;
  std::string Host;  // forwarded host in node mode, else empty
  // The request's X-Forwarded-For cut at its first "," and trimmed (the
  // client behind a proxy); session log lines name it after the address.
  std::string ForwardedFor;
  bool ControlPanel = false;
  bool FullTimeout = false;  // "NORVA_STRESS_TEST: 1": start with the full session timeout
};

class TNorvaHostedSession {
public:
  virtual ~TNorvaHostedSession() = default;
  virtual const std::string& SessionIdentifier() const = 0;
  // Called once by routing right after the session was created.
  virtual void SetStartFacts(const TNorvaSessionStartFacts& facts) = 0;
  virtual void HandleRequest(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) = 0;
  // A session of the web control panel (document "server").
  virtual bool IsControlPanel() const { return false; }
};

}  // namespace norva
