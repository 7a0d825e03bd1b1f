// TNorvaServerModule: the print-service application's server module. It adds
// nothing to the framework's module but its stored settings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/server_module.h"

namespace norva {

class TNorvaServerModule : public TNorvaGUIServerModule {
public:
  // customize may add to the start-up (the web control panel installs itself there).
  explicit TNorvaServerModule(std::vector<std::string> arguments,
                              const std::function<void(TNorvaModuleStartup&)>& customize = {});
};

// Registers the resources compiled into the program (generated at build time).
void RegisterAppResources();

}  // namespace norva
