// TNorvaServerModule: the print-service application's server module. It adds
// nothing to the framework's module but its stored settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/server_module.h"

namespace norva {

class TNorvaServerModule : public TNorvaGUIServerModule {
public:
  explicit TNorvaServerModule(std::vector<std::string> arguments);
};

// Registers the resources compiled into the program (generated at build time).
void RegisterAppResources();

}  // namespace norva
