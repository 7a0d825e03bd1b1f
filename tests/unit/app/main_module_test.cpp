// The print application's main module: its stored settings and the classes
// it registers with the session layer.
#include <gtest/gtest.h>

#include "app/norva_main_module.h"
#include "app/norva_server_module.h"
#include "session/main_module.h"

namespace norva {
namespace {

TEST(NorvaMainModuleTest, StoredSettingsAndRegisteredClasses) {
  RegisterAppResources();
  TNorvaMainModule m;
  // The stored theme is kept as it is; the page falls back when Ext JS lacks it.
  EXPECT_EQ(m.Theme(), "blue");
  EXPECT_TRUE(m.MonitoredKeys().Keys.empty());
  // Everything else keeps its default.
  EXPECT_EQ(m.TouchTheme(), "triton");
  EXPECT_EQ(m.ExtLocale(), "[Auto]");
  EXPECT_TRUE(m.TerminateOnBrowserClose());
  EXPECT_EQ(m.BrowserOptions(), std::set<TNorvaBrowserOption>{TNorvaBrowserOption::boDisableChromeRefresh});

  RegisterApplicationClasses();
  const TNorvaApplicationClasses classes = ApplicationClasses();
  EXPECT_EQ(classes.MainModuleClassName, "TNorvaMainModule");
  EXPECT_EQ(classes.MainFormClass, "TMainForm");
  EXPECT_TRUE(classes.LoginFormClass.empty());
  ASSERT_TRUE(classes.CreateMainModule);
}

}  // namespace
}  // namespace norva
