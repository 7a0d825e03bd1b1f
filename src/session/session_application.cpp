/*
 * Default page hooks for a session without forms: both the page configuration and the bootstrap
 * page go through FPage and MainModule(), which the base class gives as nullptr.
 */
#include "session/session_application.h"

#include "core/managed_session.h"
#include "session/gui_session.h"

namespace norva {

void TNorvaSessionApplication::AddPageConfiguration(TNorvaGUISession& session, TIdHTTPResponseInfo& response) {
  FPage.AddConfiguration(session, MainModule());
  TNorvaBootstrapPage::SetPageHeaders(session, response);
}

std::string TNorvaSessionApplication::BuildPage(TNorvaGUISession& session, const std::string& initialScript) {
  return FPage.Build(session, MainModule(), initialScript);
}

void TNorvaSessionApplication::BrowserClosed(TNorvaGUISession& session) {
  session.ScheduleTermination(0, trBrowserClosed);
}

}  // namespace norva
