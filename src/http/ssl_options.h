#pragma once

#include <set>
#include <string>

namespace norva {

// TLS method names as stored in settings. Old names (SSL 2/3, TLS 1.0/1.1)
// are accepted, but connections never negotiate below TLS 1.2.
enum class TIdSSLVersion { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2, sslvTLSv1_3 };
enum class TIdSSLMode { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
enum class TIdSSLVerifyModeItem { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };

// TLS settings handed to the TLS layer. File names are absolute or relative
// to the working folder (the server module resolves them).
struct TIdSSLOptions {
  std::string RootCertFile = "root.pem";
  std::string CertFile = "cert.pem";
  std::string KeyFile = "key.pem";
  std::string DHParamsFile;
  TIdSSLVersion Method = TIdSSLVersion::sslvTLSv1_1;
  std::set<TIdSSLVersion> SSLVersions;
  TIdSSLMode Mode = TIdSSLMode::sslmUnassigned;
  std::set<TIdSSLVerifyModeItem> VerifyMode;
  int VerifyDepth = 0;
  std::string VerifyDirs;
  std::string CipherList;
};

// Maps a stored method name ("sslvTLSv1_1", "sslvSSLv3", ...) to its value;
// returns false for an unknown name.
bool SSLVersionFromName(const std::string& Name, TIdSSLVersion& Value);

}  // namespace norva
