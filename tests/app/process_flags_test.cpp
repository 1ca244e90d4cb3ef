// The setup routine's loading of the two process-wide switches.
#include <gtest/gtest.h>

#include "../commands/fake_app_handle.hpp"
#include "../commands/temp_dir.hpp"
#include "korvanta/app/startup.hpp"
#include "korvanta/host/process_flags.hpp"

namespace korvanta::app {
namespace {

class ProcessFlagsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host::SECRET_FILTER_ENABLED.store(false);
    host::SELECTION_POPUP_ENABLED.store(true);
  }
  testing::TempDir dir;
  testing::FakeAppHandle app;
  settings::LocalSettingsFile settings{dir.path()};
};

TEST_F(ProcessFlagsTest, NoFileGivesFilterOffAndPopupOn) {
  host::SECRET_FILTER_ENABLED.store(true);
  host::SELECTION_POPUP_ENABLED.store(false);
  load_process_flags(app, settings);
  EXPECT_FALSE(host::SECRET_FILTER_ENABLED.load());
  EXPECT_TRUE(host::SELECTION_POPUP_ENABLED.load());
  EXPECT_TRUE(app.posted.empty());
}

TEST_F(ProcessFlagsTest, SavedValuesAreLoaded) {
  ASSERT_TRUE(settings.write_filter_secrets(true).ok());
  ASSERT_TRUE(settings.write_bool_setting("selection_popup_enabled", false).ok());
  app.windows["selection_popup"].visible = true;
  load_process_flags(app, settings);
  EXPECT_TRUE(host::SECRET_FILTER_ENABLED.load());
  EXPECT_FALSE(host::SELECTION_POPUP_ENABLED.load());
  app.run_posted();
  EXPECT_FALSE(app.windows["selection_popup"].visible);
}

}  // namespace
}  // namespace korvanta::app
