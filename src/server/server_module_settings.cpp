// The published properties of TNorvaGUIServerModule: how stored settings and
// the settings file map onto the module's setters.
#include <map>
#include <string>

#include "http/http_text.h"
#include "server/server_module.h"

namespace norva {

namespace {

using M = TNorvaGUIServerModule;
using V = TStoredValue;

// Every integer property, and each binding's port, goes through this one conversion: AsInteger's
// result narrowed to int by static_cast.
int Int(const V& v) { return static_cast<int>(v.AsInteger()); }

// String lists are stored as "Name.Strings = ( ... )"; the bare name is accepted too.
void AddStrings(TPublishedProperties<M>& p, const std::string& name,
                void (M::*setter)(const std::vector<std::string>&)) {
  // The member-function pointer is captured by value, so the setter stays valid after this call
  // returns; registering the same lambda under both names makes "CustomCSS" and
  // "CustomCSS.Strings" reach SetCustomCSS alike.
  auto set = [setter](M& m, const V& v) { (m.*setter)(v.AsStrings()); };
  p.Add(name, set);
  p.Add(name + ".Strings", set);
}

// Each lookup table maps an enum identifier, spelled all in lower case, to its member;
// "soautoplatformswitch" is TNorvaServerOption::soAutoPlatformSwitch. StoredEnumValue picks one
// member through a table, StoredSetValue builds a set, and the tables serve only those two calls.
const std::map<std::string, TNorvaServerOption> kServerOptions = {
    {"soautoplatformswitch", TNorvaServerOption::soAutoPlatformSwitch},
    {"sodisablebrowsercompatibilitymessage", TNorvaServerOption::soDisableBrowserCompatibilityMessage},
    {"sorestartsessionontimeout", TNorvaServerOption::soRestartSessionOnTimeout},
    {"soallowsessionrecording", TNorvaServerOption::soAllowSessionRecording},
    {"sowipeshadowsessions", TNorvaServerOption::soWipeShadowSessions},
    {"socontrolnameasid", TNorvaServerOption::soControlNameAsId},
    {"sodontloadjquerylib", TNorvaServerOption::soDontLoadJQueryLib},
    {"sologsessioncreate", TNorvaServerOption::soLogSessionCreate},
    {"sologsessionterminate", TNorvaServerOption::soLogSessionTerminate},
};
// Read by ServerLimits.SessionRestrict only, as a single value.
const std::map<std::string, TNorvaSessionRestrict> kRestrict = {
    {"srnone", TNorvaSessionRestrict::srNone},
    {"sroneperip", TNorvaSessionRestrict::srOnePerIP},
    {"sroneperpc", TNorvaSessionRestrict::srOnePerPC},
};
const std::map<std::string, TNorvaLogOption> kLogOptions = {
    {"logwireexceptions", TNorvaLogOption::logWireExceptions},
    {"logsessionexceptions", TNorvaLogOption::logSessionExceptions},
    {"logwiresslexceptions", TNorvaLogOption::logWireSSLExceptions},
};
// Serves twice: SSL.SSLOptions.Method takes one version from it, SSL.SSLOptions.SSLVersions a set
// of them.
const std::map<std::string, TIdSSLVersion> kSSLVersions = {
    {"sslvsslv2", TIdSSLVersion::sslvSSLv2},     {"sslvsslv23", TIdSSLVersion::sslvSSLv23},
    {"sslvsslv3", TIdSSLVersion::sslvSSLv3},     {"sslvtlsv1", TIdSSLVersion::sslvTLSv1},
    {"sslvtlsv1_1", TIdSSLVersion::sslvTLSv1_1}, {"sslvtlsv1_2", TIdSSLVersion::sslvTLSv1_2},
    {"sslvtlsv1_3", TIdSSLVersion::sslvTLSv1_3},
};
const std::map<std::string, TIdSSLMode> kSSLModes = {
    {"sslmunassigned", TIdSSLMode::sslmUnassigned},
    {"sslmclient", TIdSSLMode::sslmClient},
    {"sslmserver", TIdSSLMode::sslmServer},
    {"sslmboth", TIdSSLMode::sslmBoth},
};
// A set, not a single value: SSL.SSLOptions.VerifyMode is read with StoredSetValue.
const std::map<std::string, TIdSSLVerifyModeItem> kVerifyModes = {
    {"sslvrfpeer", TIdSSLVerifyModeItem::sslvrfPeer},
    {"sslvrffailifnopeercert", TIdSSLVerifyModeItem::sslvrfFailIfNoPeerCert},
    {"sslvrfclientonce", TIdSSLVerifyModeItem::sslvrfClientOnce},
};
const std::map<std::string, TNorvaSuppressError> kSuppress = {
    {"errobjectnotfound", TNorvaSuppressError::errObjectNotFound},
    {"errajax", TNorvaSuppressError::errAjax},
};
const std::map<std::string, TNorvaMainFormDisplayMode> kDisplayModes = {
    {"mfwindow", TNorvaMainFormDisplayMode::mfWindow},
    {"mfpage", TNorvaMainFormDisplayMode::mfPage},
};
const std::map<std::string, TNorvaImageFormat> kImageFormats = {
    {"cfjpeg", TNorvaImageFormat::cfJpeg},
    {"cfpng", TNorvaImageFormat::cfPNG},
};
const std::map<std::string, TNorvaFaviconOption> kFaviconOptions = {
    {"fovisible", TNorvaFaviconOption::foVisible},
    {"folocalcache", TNorvaFaviconOption::foLocalCache},
};
const std::map<std::string, TNorvaXFrameOptions> kXFrame = {
    {"uxodefault", TNorvaXFrameOptions::uxoDefault},
    {"uxodeny", TNorvaXFrameOptions::uxoDeny},
    {"uxosameorigin", TNorvaXFrameOptions::uxoSameOrigin},
};
// Fixed levels and named ones share the table; Compression.Level reads one of them.
const std::map<std::string, TZCompressionLevel> kLevels = {
    {"zcnone", TZCompressionLevel::zcNone},       {"zcfastest", TZCompressionLevel::zcFastest},
    {"zcdefault", TZCompressionLevel::zcDefault}, {"zcmax", TZCompressionLevel::zcMax},
    {"zclevel1", TZCompressionLevel::zcLevel1},   {"zclevel2", TZCompressionLevel::zcLevel2},
    {"zclevel3", TZCompressionLevel::zcLevel3},   {"zclevel4", TZCompressionLevel::zcLevel4},
    {"zclevel5", TZCompressionLevel::zcLevel5},   {"zclevel6", TZCompressionLevel::zcLevel6},
    {"zclevel7", TZCompressionLevel::zcLevel7},   {"zclevel8", TZCompressionLevel::zcLevel8},
    {"zclevel9", TZCompressionLevel::zcLevel9},
};
const std::map<std::string, THTTPCompressionOption> kCompressionOptions = {
    {"coresponsetext", THTTPCompressionOption::coResponseText},
    {"cotextfilesonly", THTTPCompressionOption::coTextFilesOnly},
};
// Consulted only for an IPVersion field inside a Bindings item.
const std::map<std::string, TIdIPVersion> kIPVersions = {
    {"id_ipv4", TIdIPVersion::Id_IPv4},
    {"id_ipv6", TIdIPVersion::Id_IPv6},
};

// Fills the name-to-setter table once; each setter receives the module and one stored value and
// writes it either through a module setter or straight into a field of a sub-object reached by
// reference. Dotted names such as "SSL.SSLOptions.KeyFile" address those sub-objects level by
// level.
TPublishedProperties<M> Build() {
  TPublishedProperties<M> p;
  p.Add("Enabled", [](M& m, const V& v) { m.SetEnabled(v.AsBoolean()); });
  p.Add("Port", [](M& m, const V& v) { m.SetPort(Int(v)); });
  p.Add("Title", [](M& m, const V& v) { m.SetTitle(v.AsString()); });
  p.Add("ServerRoot", [](M& m, const V& v) { m.SetServerRoot(v.AsString()); });
  p.Add("CacheFolder", [](M& m, const V& v) { m.SetCacheFolder(v.AsString()); });
  p.Add("FilesFolder", [](M& m, const V& v) { m.SetFilesFolder(v.AsString()); });
  p.Add("TempFolder", [](M& m, const V& v) { m.SetTempFolder(v.AsString()); });
  p.Add("ExtRoot", [](M& m, const V& v) { m.SetExtRoot(v.AsString()); });
  p.Add("NorvaRoot", [](M& m, const V& v) { m.SetNorvaRoot(v.AsString()); });
  p.Add("NorvaMobileRoot", [](M& m, const V& v) { m.SetNorvaMobileRoot(v.AsString()); });
  p.Add("NorvaPackagesRoot", [](M& m, const V& v) { m.SetNorvaPackagesRoot(v.AsString()); });
  p.Add("CharSet", [](M& m, const V& v) { m.SetCharSet(v.AsString()); });
  p.Add("ExtJSVersion", [](M& m, const V& v) { m.SetExtJSVersion(v.AsString()); });
  p.Add("ExtLocale", [](M& m, const V& v) { m.SetExtLocale(v.AsString()); });
  p.Add("SessionTimeout", [](M& m, const V& v) { m.SetSessionTimeout(Int(v)); });
  p.Add("IdleTimeoutSecs", [](M& m, const V& v) { m.SetIdleTimeoutSecs(Int(v)); });
  p.Add("AjaxTimeout", [](M& m, const V& v) { m.SetAjaxTimeout(Int(v)); });
  p.Add("AsyncRequest", [](M& m, const V& v) { m.SetAsyncRequest(v.AsBoolean()); });
  // Colours are stored as plain integers and narrowed by Int like every other number.
  p.Add("BGColor", [](M& m, const V& v) { m.SetBGColor(Int(v)); });
  p.Add("BGColorLogin", [](M& m, const V& v) { m.SetBGColorLogin(Int(v)); });
  // Takes the value's raw text field instead of AsString, passing the favicon data to SetFavicon
  // as stored.
  p.Add("Favicon.Data", [](M& m, const V& v) { m.SetFavicon(v.text); });
  p.Add("FaviconOptions", [](M& m, const V& v) { m.SetFaviconOptions(StoredSetValue(v, kFaviconOptions)); });
  p.Add("DefaultImageFormat", [](M& m, const V& v) { m.SetDefaultImageFormat(StoredEnumValue(v, kImageFormats)); });
  p.Add("UseGlobalImageCache", [](M& m, const V& v) { m.SetUseGlobalImageCache(v.AsBoolean()); });
  p.Add("SuppressErrors", [](M& m, const V& v) { m.SetSuppressErrors(StoredSetValue(v, kSuppress)); });
  p.Add("MainFormDisplayMode", [](M& m, const V& v) { m.SetMainFormDisplayMode(StoredEnumValue(v, kDisplayModes)); });
  p.Add("AllowMultiIP", [](M& m, const V& v) { m.SetAllowMultiIP(v.AsBoolean()); });
  p.Add("AllowWebMonitor", [](M& m, const V& v) { m.SetAllowWebMonitor(v.AsBoolean()); });
  // Surrounding whitespace is trimmed before the hash is kept, so a stored value padded with
  // spaces gives the same hash text.
  p.Add("MonitorPasswordHash", [](M& m, const V& v) { m.SetMonitorPasswordHash(httptext::TrimStr(v.AsString())); });
  p.Add("AutoCoInitialize", [](M& m, const V& v) { m.SetAutoCoInitialize(v.AsBoolean()); });
  AddStrings(p, "CustomFiles", &M::SetCustomFiles);
  AddStrings(p, "CustomCSS", &M::SetCustomCSS);
  AddStrings(p, "CustomMeta", &M::SetCustomMeta);
  AddStrings(p, "BlockedIPList", &M::SetBlockedIPList);
  AddStrings(p, "WhiteIPList", &M::SetWhiteIPList);
  p.Add("UrlPath", [](M& m, const V& v) { m.SetUrlPath(v.AsString()); });
  p.Add("UrlReferer", [](M& m, const V& v) { m.SetUrlReferer(v.AsString()); });
  // Rebuilds the whole binding list from a collection of items, each a set of name and value
  // pairs; names are matched after LowerCase, so "Port" and "PORT" are one field.
  p.Add("Bindings", [](M& m, const V& v) {
    // A wrong kind throws before anything is built, so the module's bindings stay as they were.
    if (v.kind != V::Kind::Collection) throw EStoredResourceError("Invalid property value: collection expected");
    std::vector<TIdSocketHandle> list;
    for (const auto& item : v.collection) {
      // Fields an item does not name keep TIdSocketHandle's own defaults.
      TIdSocketHandle b;
      for (const auto& [name, value] : item) {
        std::string n = httptext::LowerCase(name);
        // The port is narrowed to 16 bits: a stored 70000 becomes 70000 - 65536 = 4464. An unknown
        // field name throws, which also leaves SetBindings uncalled.
        if (n == "ip")
          b.IP = value.AsString();
        else if (n == "port")
          b.Port = static_cast<uint16_t>(Int(value));
        else if (n == "ipversion")
          b.IPVersion = StoredEnumValue(value, kIPVersions);
        else
          throw EStoredResourceError("Property " + name + " does not exist");
      }
      list.push_back(b);
    }
    // Reached only when every item parsed; the new list replaces the old one in one call.
    m.SetBindings(list);
  });
  // Options is a set: the module gets the stored server options as a whole, replacing any earlier
  // set.
  p.Add("Options", [](M& m, const V& v) { m.SetOptions(StoredSetValue(v, kServerOptions)); });

  // ServerLimits
  p.Add("ServerLimits.MaxSessions", [](M& m, const V& v) { m.ServerLimits().MaxSessions = Int(v); });
  // The limit fields are assigned directly on the reference ServerLimits() returns; no setter
  // runs, so no range check applies to them here.
  p.Add("ServerLimits.MaxRequests", [](M& m, const V& v) { m.ServerLimits().MaxRequests = Int(v); });
  p.Add("ServerLimits.MaxConnections", [](M& m, const V& v) { m.ServerLimits().MaxConnections = Int(v); });
  p.Add("ServerLimits.MaxConnectionsPerIP", [](M& m, const V& v) { m.ServerLimits().MaxConnectionsPerIP = Int(v); });
  p.Add("ServerLimits.MaxRequestParams", [](M& m, const V& v) { m.ServerLimits().MaxRequestParams = Int(v); });
  p.Add("ServerLimits.MaxGDIObjects", [](M& m, const V& v) { m.ServerLimits().MaxGDIObjects = Int(v); });
  p.Add("ServerLimits.ThreadPoolSize", [](M& m, const V& v) { m.ServerLimits().ThreadPoolSize = Int(v); });
  // SessionRestrict is the only limit read as an enum rather than an integer.
  p.Add("ServerLimits.SessionRestrict",
        [](M& m, const V& v) { m.ServerLimits().SessionRestrict = StoredEnumValue(v, kRestrict); });
  p.Add("ServerLimits.AntiFloodPerIP", [](M& m, const V& v) { m.ServerLimits().AntiFloodPerIP = Int(v); });

  // HTTPServerOptions
  p.Add("HTTPServerOptions.KeepAlive", [](M& m, const V& v) { m.HTTPServerOptions().KeepAlive = v.AsBoolean(); });
  p.Add("HTTPServerOptions.MaxAliveSecs", [](M& m, const V& v) { m.HTTPServerOptions().MaxAliveSecs = Int(v); });
  p.Add("HTTPServerOptions.MaxPoolSize", [](M& m, const V& v) { m.HTTPServerOptions().MaxPoolSize = Int(v); });
  p.Add("HTTPServerOptions.DisableKeepAliveInDebugMode",
        [](M& m, const V& v) { m.HTTPServerOptions().DisableKeepAliveInDebugMode = v.AsBoolean(); });

  // ServerLogger
  p.Add("ServerLogger.Enabled", [](M& m, const V& v) { m.ServerLogger().Enabled = v.AsBoolean(); });
  // The stored set replaces the whole default set of three log options.
  p.Add("ServerLogger.Options", [](M& m, const V& v) { m.ServerLogger().Options = StoredSetValue(v, kLogOptions); });

  // SSL
  p.Add("SSL.Enabled", [](M& m, const V& v) { m.SSL().Enabled = v.AsBoolean(); });
  // Every SSL name writes one field of the record SSL() returns, a level deeper for the SSLOptions
  // ones.
  p.Add("SSL.SSLPort", [](M& m, const V& v) { m.SSL().SSLPort = Int(v); });
  p.Add("SSL.SSLPassword", [](M& m, const V& v) { m.SSL().SSLPassword = v.AsString(); });
  p.Add("SSL.SSLOptions.RootCertFile", [](M& m, const V& v) { m.SSL().SSLOptions.RootCertFile = v.AsString(); });
  p.Add("SSL.SSLOptions.CertFile", [](M& m, const V& v) { m.SSL().SSLOptions.CertFile = v.AsString(); });
  p.Add("SSL.SSLOptions.KeyFile", [](M& m, const V& v) { m.SSL().SSLOptions.KeyFile = v.AsString(); });
  p.Add("SSL.SSLOptions.DHParamsFile", [](M& m, const V& v) { m.SSL().SSLOptions.DHParamsFile = v.AsString(); });
  p.Add("SSL.SSLOptions.Method",
        [](M& m, const V& v) { m.SSL().SSLOptions.Method = StoredEnumValue(v, kSSLVersions); });
  p.Add("SSL.SSLOptions.SSLVersions",
        [](M& m, const V& v) { m.SSL().SSLOptions.SSLVersions = StoredSetValue(v, kSSLVersions); });
  p.Add("SSL.SSLOptions.Mode", [](M& m, const V& v) { m.SSL().SSLOptions.Mode = StoredEnumValue(v, kSSLModes); });
  p.Add("SSL.SSLOptions.VerifyMode",
        [](M& m, const V& v) { m.SSL().SSLOptions.VerifyMode = StoredSetValue(v, kVerifyModes); });
  p.Add("SSL.SSLOptions.VerifyDepth", [](M& m, const V& v) { m.SSL().SSLOptions.VerifyDepth = Int(v); });
  p.Add("SSL.SSLOptions.VerifyDirs", [](M& m, const V& v) { m.SSL().SSLOptions.VerifyDirs = v.AsString(); });
  p.Add("SSL.SSLOptions.CipherList", [](M& m, const V& v) { m.SSL().SSLOptions.CipherList = v.AsString(); });

  // ServerMessages
  auto msg = [&p](const std::string& name, std::string TNorvaServerMessages::*field) {
    // The field is a pointer to a TNorvaServerMessages string, captured by value in the setter; p
    // alone is captured by reference, which holds because msg is only called while Build runs.
    p.Add("ServerMessages." + name, [field](M& m, const V& v) { m.ServerMessages().*field = v.AsString(); });
  };
  msg("InvalidSessionMessage", &TNorvaServerMessages::InvalidSessionMessage);
  msg("TerminateMessage", &TNorvaServerMessages::TerminateMessage);
  msg("LoadingMessage", &TNorvaServerMessages::LoadingMessage);
  msg("UnavailableErrMsg", &TNorvaServerMessages::UnavailableErrMsg);
  auto tmpl = [&p](const std::string& name, std::string TNorvaServerMessages::*field) {
    // Joins the stored lines with each one followed by "\r\n": ["<html>", "</html>"] becomes
    // "<html>\r\n</html>\r\n", the same line ending as the default templates. An empty list leaves
    // the template empty rather than restoring the default.
    auto set = [field](M& m, const V& v) {
      std::string text;
      for (const auto& line : v.AsStrings()) text += line + "\r\n";
      m.ServerMessages().*field = text;
    };
    // Like AddStrings, both the bare name and the ".Strings" form lead to the same setter.
    p.Add("ServerMessages." + name, set);
    p.Add("ServerMessages." + name + ".Strings", set);
  };
  // Templates are multi-line and joined by tmpl; the messages above are single strings.
  tmpl("ExceptionTemplate", &TNorvaServerMessages::ExceptionTemplate);
  tmpl("InvalidSessionTemplate", &TNorvaServerMessages::InvalidSessionTemplate);
  tmpl("TerminateTemplate", &TNorvaServerMessages::TerminateTemplate);

  // ConnectionFailureRecovery
  using R = TNorvaConnectionFailureRecovery;
  // Registers one boolean field of the recovery record under "ConnectionFailureRecovery." plus its
  // name.
  auto cfrBool = [&p](const std::string& name, bool R::*field) {
    p.Add("ConnectionFailureRecovery." + name,
          [field](M& m, const V& v) { m.ConnectionFailureRecovery().*field = v.AsBoolean(); });
  };
  cfrBool("Enabled", &R::Enabled);
  cfrBool("LogEnabled", &R::LogEnabled);
  cfrBool("DetailedLog", &R::DetailedLog);
  cfrBool("FullSequenceLog", &R::FullSequenceLog);
  cfrBool("ShowMessage", &R::ShowMessage);
  p.Add("ConnectionFailureRecovery.ErrorMessage",
        [](M& m, const V& v) { m.ConnectionFailureRecovery().ErrorMessage = v.AsString(); });
  p.Add("ConnectionFailureRecovery.RetryMessage",
        [](M& m, const V& v) { m.ConnectionFailureRecovery().RetryMessage = v.AsString(); });
  p.Add("ConnectionFailureRecovery.TextColor",
        [](M& m, const V& v) { m.ConnectionFailureRecovery().TextColor = Int(v); });
  // Goes through the setter, which stores a negative count as 0: a stored -3 becomes 0, while 2
  // stays 2.
  p.Add("ConnectionFailureRecovery.ShowMaskAfterErrorCount",
        [](M& m, const V& v) { m.ConnectionFailureRecovery().SetShowMaskAfterErrorCount(Int(v)); });

  // ExOptions
  p.Add("MetricsOptions.Enabled", [](M& m, const V& v) { m.MetricsOptions().Enabled = v.AsBoolean(); });
  p.Add("MetricsOptions.Port", [](M& m, const V& v) { m.MetricsOptions().Port = Int(v); });
  p.Add("MetricsOptions.Address", [](M& m, const V& v) { m.MetricsOptions().Address = v.AsString(); });
  p.Add("MetricsOptions.Path", [](M& m, const V& v) { m.MetricsOptions().Path = v.AsString(); });
  {
    // The stored list replaces the default pair of loopback addresses outright; both name forms
    // are accepted.
    auto set = [](M& m, const V& v) { m.MetricsOptions().AllowedAddresses = v.AsStrings(); };
    p.Add("MetricsOptions.AllowedAddresses", set);
    p.Add("MetricsOptions.AllowedAddresses.Strings", set);
  }
  p.Add("ExOptions.PatchVCL", [](M& m, const V& v) { m.ExOptions().PatchVCL = v.AsBoolean(); });
  p.Add("ExOptions.AllowUIChangeInDataRequest",
        [](M& m, const V& v) { m.ExOptions().AllowUIChangeInDataRequest = v.AsBoolean(); });
  // XFrameOptions is one value from kXFrame; uxoDefault is what TNorvaExServerOptions starts with.
  p.Add("ExOptions.XFrameOptions", [](M& m, const V& v) { m.ExOptions().XFrameOptions = StoredEnumValue(v, kXFrame); });

  // Compression
  p.Add("Compression.Enabled", [](M& m, const V& v) { m.Compression().SetEnabled(v.AsBoolean()); });
  // Unlike most sub-objects, compression is changed through its setters, so whatever those setters
  // check applies to stored values too.
  p.Add("Compression.Level", [](M& m, const V& v) { m.Compression().SetLevel(StoredEnumValue(v, kLevels)); });
  p.Add("Compression.Options",
        [](M& m, const V& v) { m.Compression().SetOptions(StoredSetValue(v, kCompressionOptions)); });
  p.Add("Compression.MinTextSize", [](M& m, const V& v) { m.Compression().SetMinTextSize(Int(v)); });

  // ISAPIOptions (stored only)
  p.Add("ISAPIOptions.AsyncMode", [](M& m, const V& v) { m.ISAPIOptions().AsyncMode = v.AsBoolean(); });
  p.Add("ISAPIOptions.ThreadPoolEnabled", [](M& m, const V& v) { m.ISAPIOptions().ThreadPoolEnabled = v.AsBoolean(); });
  p.Add("ISAPIOptions.ThreadPoolsize", [](M& m, const V& v) { m.ISAPIOptions().ThreadPoolsize = Int(v); });
  p.Add("ISAPIOptions.ThreadRecycleCount", [](M& m, const V& v) { m.ISAPIOptions().ThreadRecycleCount = Int(v); });
  // The setter raises a non-zero size below 32768: a stored 4096 becomes 32768, while 0 stays 0
  // and 65536 stays 65536.
  p.Add("ISAPIOptions.ThreadStackSize", [](M& m, const V& v) { m.ISAPIOptions().SetThreadStackSize(Int(v)); });
  p.Add("ISAPIOptions.LegacyOmniHttpd", [](M& m, const V& v) { m.ISAPIOptions().LegacyOmniHttpd = v.AsBoolean(); });

  // NodeRecycling of the hyper-node sub-object (stored only)
  using NR = TNorvaNodeRecycling;
  // nrBool and nrInt differ only in the field type and the conversion, AsBoolean or Int.
  auto nrBool = [&p](const std::string& name, bool NR::*field) {
    p.Add("HyperNode.NodeRecycling." + name, [field](M& m, const V& v) { m.NodeRecycling().*field = v.AsBoolean(); });
  };
  auto nrInt = [&p](const std::string& name, int NR::*field) {
    p.Add("HyperNode.NodeRecycling." + name, [field](M& m, const V& v) { m.NodeRecycling().*field = Int(v); });
  };
  // Enabled and RecycleWhenEmpty are the two booleans; the other three recycling settings are
  // integers.
  nrBool("Enabled", &NR::Enabled);
  nrInt("RecycleAfterSecs", &NR::RecycleAfterSecs);
  nrInt("RecycleAfterSessions", &NR::RecycleAfterSessions);
  nrInt("RecycleAfterIdleSecs", &NR::RecycleAfterIdleSecs);
  nrBool("RecycleWhenEmpty", &NR::RecycleWhenEmpty);

  // Retired names of older stored records.
  p.Retire("StandAloneServer", [](M&, const V& v) { (void)v.AsBoolean(); });
  // Retired names can still take a setter: the old top-level LoadingMessage and UnavailableErrMsg
  // now land in ServerMessages, and StandAloneServer's value is converted and then dropped.
  p.Retire("LoadingMessage", [](M& m, const V& v) { m.ServerMessages().LoadingMessage = v.AsString(); });
  p.Retire("UnavailableErrMsg", [](M& m, const V& v) { m.ServerMessages().UnavailableErrMsg = v.AsString(); });
  // Designer bookkeeping carried by every stored record.
  p.Retire("OldCreateOrder");
  // These names get no setter, so a record carrying them changes nothing on the module.
  p.Retire("Height");
  p.Retire("Width");
  // Returned by value into the static in PublishedProperties, the only caller of Build.
  return p;
}

}  // namespace

// The table is built on the first call only; a function-local static is initialised once even when
// threads race, and every later call returns the same object.
const TPublishedProperties<M>& TNorvaGUIServerModule::PublishedProperties() {
  static const TPublishedProperties<M> properties = Build();
  return properties;
}

// Default for ExceptionTemplate, with [###message###] and [###url###] left in the text as markers;
// each line ends in "\r\n".
std::string TNorvaServerMessages::DefaultExceptionTemplate() {
  return "<html>\r\n"
         "<body bgcolor=\"#dfe8f6\">\r\n"
         "<p style=\"text-align:center;color:#A05050\">An Exception has occured in application:</p>\r\n"
         "<p style=\"text-align:center;color:#0000A0\">[###message###]</p>\r\n"
         "<p style=\"text-align:center;color:#A05050\"><a href=\"[###url###]\">Restart application</a></p>\r\n"
         "</body>\r\n"
         "</html>\r\n";
}

// The exception page without its heading line, the default for InvalidSessionTemplate and
// TerminateTemplate.
std::string TNorvaServerMessages::DefaultShortTemplate() {
  return "<html>\r\n"
         "<body bgcolor=\"#dfe8f6\">\r\n"
         "<p style=\"text-align:center;color:#0000A0\">[###message###]</p>\r\n"
         "<p style=\"text-align:center;color:#A05050\"><a href=\"[###url###]\">Restart application</a></p>\r\n"
         "</body>\r\n"
         "</html>\r\n";
}

}  // namespace norva
