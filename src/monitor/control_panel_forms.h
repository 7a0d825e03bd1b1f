// The control panel's two stored forms. TServerControlPanelForm shows the
// server's figures (refreshed on a timer of the page), the live sessions and
// the log, and carries the actions, each behind a confirmation. The login
// form TNorvaControlLogin comes first when a password is set.
#pragma once

#include <string>
#include <vector>

#include "monitor/monitor_snapshot.h"
#include "script/form.h"

namespace norva {

class TNorvaServerMonitor;
class TNorvaGUISession;

class TServerControlPanelForm : public TNorvaForm {
public:
  explicit TServerControlPanelForm(const TNorvaFormSettings& settings);

  // Reads a new snapshot and shows it; calls the main module's OnServerMonitorUpdate.
  void Refresh();

  // Handlers, wired by name in the stored form.
  void RefreshTimer(TNorvaControl* sender);
  void ButtonPauseClick(TNorvaControl* sender);
  void ButtonEndSessionClick(TNorvaControl* sender);
  void ButtonDrainClick(TNorvaControl* sender);

  // The identifiers behind the rows of the session list as last shown.
  const std::vector<TNorvaMonitorSessionRow>& Rows() const { return FRows; }

private:
  template <class T>
  T& Control(const std::string& name) const;
  // The monitor, after checking that this session may use the panel.
  TNorvaServerMonitor& Monitor() const;
  // The row the user picked in the session list, or -1.
  int SelectedRow() const;
  void ShowHistory();

  std::vector<TNorvaMonitorSessionRow> FRows;
};

class TNorvaControlLogin : public TNorvaForm {
public:
  explicit TNorvaControlLogin(const TNorvaFormSettings& settings);
  void ButtonLoginClick(TNorvaControl* sender);

private:
  template <class T>
  T& Control(const std::string& name) const;
};

// Registers both form classes and their stored resources.
void RegisterControlPanelForms();
// Registers the resources compiled into the monitor (generated at build time).
void RegisterMonitorResources();

}  // namespace norva
