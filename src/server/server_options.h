// The server module's option objects. Each is a small record of published
// settings with their defaults; assigning one copies its fields. They are kept
// together here because they are plain data read by many units.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "http/ssl_options.h"

namespace norva {

enum class TNorvaServerOption {
  soAutoPlatformSwitch,
  soDisableBrowserCompatibilityMessage,
  soRestartSessionOnTimeout,
  soAllowSessionRecording,
  soWipeShadowSessions,
  soControlNameAsId,
  soDontLoadJQueryLib,
  soLogSessionCreate,
  soLogSessionTerminate,
};
using TNorvaServerOptions = std::set<TNorvaServerOption>;

enum class TNorvaSessionRestrict { srNone, srOnePerIP, srOnePerPC };

struct TNorvaGUIServerLimits {
  int MaxSessions = 250;
  int MaxRequests = 50;
  int MaxConnections = 500;
  // Connections one peer address may hold open at once (0 = no limit):
  // enough for a few dozen browsers behind one NAT address, far below
  // MaxConnections so that one address cannot take every place.
  int MaxConnectionsPerIP = 100;
  // Parameters ("&"-separated pieces of query and form body) one request may
  // carry; more are answered 413 (0 = no limit).
  int MaxRequestParams = 10000;
  int MaxGDIObjects = 10000;
  int ThreadPoolSize = 250;
  TNorvaSessionRestrict SessionRestrict = TNorvaSessionRestrict::srNone;
  int AntiFloodPerIP = 0;
};

struct TNorvaHTTPServerOptions {
  bool KeepAlive = true;
  int MaxAliveSecs = 120;
  int MaxPoolSize = 200;
  bool DisableKeepAliveInDebugMode = true;
};

enum class TNorvaLogOption { logWireExceptions, logSessionExceptions, logWireSSLExceptions };

struct TNorvaServerLogger {
  bool Enabled = true;
  std::set<TNorvaLogOption> Options = {TNorvaLogOption::logWireExceptions, TNorvaLogOption::logSessionExceptions,
                                       TNorvaLogOption::logWireSSLExceptions};
};

struct TNorvaSSL {
  bool Enabled = false;
  int SSLPort = 0;
  std::string SSLPassword;
  TIdSSLOptions SSLOptions;  // the TLS layer never negotiates below TLS 1.2, whatever the stored method
};

struct TNorvaServerMessages {
  static std::string DefaultExceptionTemplate();
  static std::string DefaultShortTemplate();

  std::string InvalidSessionMessage = "Invalid session or session Timeout.";
  std::string TerminateMessage = "Web session terminated.";
  std::string LoadingMessage = "Loading...";
  std::string UnavailableErrMsg = "Communication Error";
  std::string ExceptionTemplate = DefaultExceptionTemplate();
  std::string InvalidSessionTemplate = DefaultShortTemplate();
  std::string TerminateTemplate = DefaultShortTemplate();
};

struct TNorvaConnectionFailureRecovery {
  bool Enabled = true;
  bool LogEnabled = true;
  bool DetailedLog = false;
  bool FullSequenceLog = false;
  bool ShowMessage = true;
  std::string ErrorMessage = "Connection Error";
  std::string RetryMessage = "Retrying...";
  int TextColor = 11162880;
  int ShowMaskAfterErrorCount = 1;  // a negative value is stored as 0

  void SetShowMaskAfterErrorCount(int value) { ShowMaskAfterErrorCount = value < 0 ? 0 : value; }
};

enum class TNorvaXFrameOptions { uxoDefault, uxoDeny, uxoSameOrigin };

struct TNorvaExServerOptions {
  bool PatchVCL = true;
  bool AllowUIChangeInDataRequest = true;
  TNorvaXFrameOptions XFrameOptions = TNorvaXFrameOptions::uxoDefault;
};

// Stored only: settings for hosting inside another web server, which this
// server does not do.
struct TNorvaISAPI {
  bool AsyncMode = false;
  bool ThreadPoolEnabled = true;
  int ThreadPoolsize = 100;
  int ThreadRecycleCount = 100;
  int ThreadStackSize = 0;  // a non-zero value below 32768 is raised to 32768
  bool LegacyOmniHttpd = false;

  void SetThreadStackSize(int value) { ThreadStackSize = value != 0 && value < 32768 ? 32768 : value; }
};

struct TNorvaNodeRecycling {
  bool Enabled = true;
  int RecycleAfterSecs = 3600;
  int RecycleAfterSessions = 0;
  int RecycleAfterIdleSecs = 300;
  bool RecycleWhenEmpty = true;
};

// The metrics page (Prometheus text format) on a listener of its own. Off by
// default; only the allowed peer addresses get an answer (others 403).
struct TNorvaMetricsOptions {
  bool Enabled = false;
  int Port = 9187;                    // the start-up parameter "metrics_port" overrides it and enables the page
  std::string Address = "127.0.0.1";  // listening address (IPv4); empty: all addresses
  std::vector<std::string> AllowedAddresses = {"127.0.0.1", "::1"};
  std::string Path = "/metrics";
};

enum class TNorvaSuppressError { errObjectNotFound, errAjax };
enum class TNorvaMainFormDisplayMode { mfWindow, mfPage };
enum class TNorvaImageFormat { cfJpeg, cfPNG };
enum class TNorvaFaviconOption { foVisible, foLocalCache };

}  // namespace norva
