// The configured main window and the size commands, as the page sees them.
#include <gtest/gtest.h>

#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

TEST(MainWindow, StartsAt460By580AndKeepsItsHeightWithinTheLimits) {
  wait_for_page("main");
  // Other cases may have hidden it (it hides when another window takes the focus).
  on_main([] {
    ASSERT_TRUE(shell().show_window("main").ok());
    ASSERT_TRUE(shell().focus_window("main").ok());
  });
  wait_until_true("main", "return window.innerWidth === 460 && window.innerHeight === 580;");

  struct Step {
    const char* asked;
    int height;
  };
  for (const Step& step : {Step{"1000", 640}, Step{"100", 360}, Step{"500", 500}, Step{"580", 580}}) {
    json::Value r = call_from_page("main", "resize_window", std::string("{height: ") + step.asked + "}");
    ASSERT_EQ(r["ok"], true) << r.dump();
    wait_until_true("main", "return window.innerWidth === 460 && window.innerHeight === " +
                                std::to_string(step.height) + ";");
  }
}

}  // namespace
}  // namespace korvanta::shell::testing
