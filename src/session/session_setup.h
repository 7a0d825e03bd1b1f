#pragma once
// Wires the session layer into the server module: the session manager with
// TNorvaGUISession as its session class, and the request router as the
// module's request handler.
#include "server/server_module.h"

namespace norva {

// Sets startup.CreateSessionManager. The module then creates the session
// manager after reading its settings; the manager owns the router, which is
// attached as the module's RequestHandler (file requests go to the module's
// file server).
void UseNorvaGUISessions(TNorvaModuleStartup& startup);

}  // namespace norva
