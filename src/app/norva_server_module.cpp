/*
 * Assembles the start-up description that TNorvaServerModule hands to its base constructor.
 * Startup registers the resources and application classes, fills in the arguments, class name and
 * stored resource, and turns on GUI sessions before the caller's hook runs.
 */
#include "app/norva_server_module.h"

#include "app/norva_main_module.h"
#include "session/session_setup.h"

namespace norva {

namespace {

TNorvaModuleStartup Startup(std::vector<std::string> arguments,
                            const std::function<void(TNorvaModuleStartup&)>& customize) {
  RegisterAppResources();
  RegisterApplicationClasses();
  TNorvaModuleStartup s;
  s.Arguments = std::move(arguments);
  s.ClassName = "TNorvaServerModule";
  s.StoredResource = "NorvaServerModule";
  UseNorvaGUISessions(s);
  // The hook runs last, so it can see and override every default set above. An empty function is
  // skipped.
  if (customize) customize(s);
  return s;
}

}  // namespace

TNorvaServerModule::TNorvaServerModule(std::vector<std::string> arguments,
                                       const std::function<void(TNorvaModuleStartup&)>& customize)
    : TNorvaGUIServerModule(Startup(std::move(arguments), customize)) {}

}  // namespace norva
