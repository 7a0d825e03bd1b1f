#include "session/session_application.h"

#include "server/server_module.h"
#include "session/gui_session.h"
#include "server/js_text.h"

namespace norva {

// Seam for the bootstrap page: until the application layer supplies the page
// builder, a page request is answered with a minimal document that carries
// the session identifier and the event address and runs the initial script.
std::string TNorvaSessionApplication::BuildPage(TNorvaGUISession& session, const std::string& initialScript) {
  return "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<title>" + session.Module().Title() +
         "</title>\r\n</head>\r\n<script>\r\n_S_ID=\"_S_ID=" + session.SessionIdentifier() +
         "\";Ext_appUri=" + QuoteJSText(session.MethodURI("HandleEvent")) + ";\r\n" + initialScript +
         "\r\n</script>\r\n<body>\r\n</body>\r\n</html>";
}

}  // namespace norva
