/*
 * Maps TLS method names as stored in settings to TIdSSLVersion values through a fixed table.
 */
#include "http/ssl_options.h"

namespace norva {

bool SSLVersionFromName(const std::string& Name, TIdSSLVersion& Value) {
  static const struct {
    const char* Name;
    TIdSSLVersion Value;
  } kNames[] = {{"sslvSSLv2", TIdSSLVersion::sslvSSLv2},     {"sslvSSLv23", TIdSSLVersion::sslvSSLv23},
                {"sslvSSLv3", TIdSSLVersion::sslvSSLv3},     {"sslvTLSv1", TIdSSLVersion::sslvTLSv1},
                {"sslvTLSv1_1", TIdSSLVersion::sslvTLSv1_1}, {"sslvTLSv1_2", TIdSSLVersion::sslvTLSv1_2},
                {"sslvTLSv1_3", TIdSSLVersion::sslvTLSv1_3}};
  // Linear, exact and case-sensitive comparison; for an unknown name Value is left untouched and
  // false is returned.
  for (const auto& N : kNames)
    if (Name == N.Name) {
      Value = N.Value;
      return true;
    }
  return false;
}

}  // namespace norva
