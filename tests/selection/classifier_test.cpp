/*
 * Feeds scripted button presses and releases to a classifier and compares each answer with the
 * expected event, or with none. Every named sequence runs as a test of its own through one fresh
 * classifier, so sequences are independent. Within a sequence the order matters, because an answer
 * can depend on the earlier press and on the release before it.
 */
#include "korvanta/selection/classifier.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanta::selection {
namespace {

// In milliseconds, measured from release to release, and inclusive: releases at 1000 and 1400 make
// a double click, releases at 1000 and 1401 do not.
constexpr std::uint32_t kDoubleClick = 400;

struct Step {
  // The defaults stand for the commonest step, with the flag on and no event expected, so such a
  // row needs only its input.
  Step(ButtonInput in, bool on = true, std::optional<SelectionEvent> out = std::nullopt)
      : input(in), enabled(on), expected(out) {}
  ButtonInput input;
  bool enabled;
  std::optional<SelectionEvent> expected;
};

struct Sequence {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  std::vector<Step> steps;
};

ButtonInput press(int x, int y, std::uint32_t t, int button = 1) { return {true, button, x, y, t}; }
ButtonInput release(int x, int y, std::uint32_t t, int button = 1) { return {false, button, x, y, t}; }
SelectionEvent down(int x, int y, std::uint32_t t) { return {SelectionEventKind::ButtonDown, x, y, t}; }
// Joins the position of the release with the time of the press: a drag from 10,10 at 1000 to 15,10
// at 1300 gives 15,10 and 1000.
SelectionEvent candidate(int x, int y, std::uint32_t press_time) {
  return {SelectionEventKind::Candidate, x, y, press_time};
}

class ClassifierSequences : public ::testing::TestWithParam<Sequence> {};

TEST_P(ClassifierSequences, SendsExactlyTheExpectedEvents) {
  HookClassifier classifier(kDoubleClick);
  int i = 0;
  for (const Step& step : GetParam().steps) {
    // Steps that expect nothing are compared too, so a surplus event fails just as a missing one
    // does.
    EXPECT_EQ(classifier.classify(step.input, step.enabled), step.expected) << "step " << i;
    ++i;
  }
}

// Lies 256 ms before the 32-bit millisecond counter returns to zero, so a sequence that starts
// here crosses the wrap.
constexpr std::uint32_t kNearWrap = 0xFFFFFF00u;

// A drag needs 5 pixels on one axis: 4 on both is none, although the diagonal is longer. The same
// distance on an axis parts two clicks. A third click is measured from the second: releases at
// 1350 and 1700 are 350 ms apart, while the first was 650 ms back. A release stamped 50 ms before
// the previous one must not count as close to it. A press made with the flag off is not recorded,
// so a later release finds no press.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifierSequences,
    ::testing::Values(
        Sequence{"click", {{press(10, 10, 1000), true, down(10, 10, 1000)}, {release(10, 10, 1050)}}},
        Sequence{"first_release_without_press", {{release(10, 10, 1000)}}},
        Sequence{"drag_4px_both_axes", {{press(10, 10, 1000), true, down(10, 10, 1000)}, {release(14, 14, 1300)}}},
        Sequence{
            "drag_5px_x",
            {{press(10, 10, 1000), true, down(10, 10, 1000)}, {release(15, 10, 1300), true, candidate(15, 10, 1000)}}},
        Sequence{
            "drag_5px_y_upwards",
            {{press(10, 10, 1000), true, down(10, 10, 1000)}, {release(10, 5, 1300), true, candidate(10, 5, 1000)}}},
        Sequence{"double_click_4px_apart",
                 {{press(10, 10, 1000), true, down(10, 10, 1000)},
                  {release(10, 10, 1050)},
                  {press(14, 14, 1200), true, down(14, 14, 1200)},
                  {release(14, 14, 1250), true, candidate(14, 14, 1200)}}},
        Sequence{"double_click_5px_apart",
                 {{press(10, 10, 1000), true, down(10, 10, 1000)},
                  {release(10, 10, 1050)},
                  {press(15, 10, 1200), true, down(15, 10, 1200)},
                  {release(15, 10, 1250)}}},
        Sequence{"double_click_at_time_limit",
                 {{press(10, 10, 1000), true, down(10, 10, 1000)},
                  {release(10, 10, 1000)},
                  {press(10, 10, 1300), true, down(10, 10, 1300)},
                  {release(10, 10, 1400), true, candidate(10, 10, 1300)}}},
        Sequence{"double_click_1ms_past_limit",
                 {{press(10, 10, 1000), true, down(10, 10, 1000)},
                  {release(10, 10, 1000)},
                  {press(10, 10, 1300), true, down(10, 10, 1300)},
                  {release(10, 10, 1401)}}},
        Sequence{"triple_click_compares_with_second",
                 {{press(10, 10, 1000), true, down(10, 10, 1000)},
                  {release(10, 10, 1050)},
                  {press(10, 10, 1300), true, down(10, 10, 1300)},
                  {release(10, 10, 1350), true, candidate(10, 10, 1300)},
                  {press(10, 10, 1600), true, down(10, 10, 1600)},
                  {release(10, 10, 1700), true, candidate(10, 10, 1600)}}},
        Sequence{"right_button_never", {{press(10, 10, 1000, 3)}, {release(50, 50, 1100, 3)}}},
        Sequence{"wheel_never", {{press(10, 10, 1000, 4)}, {release(10, 10, 1000, 4)}}},
        Sequence{"flag_off_records_nothing",
                 {{press(10, 10, 1000), false}, {release(50, 50, 1100), false}, {release(50, 50, 1150), true}}},
        Sequence{"flag_off_between_press_and_release",
                 {{press(10, 10, 1000), true, down(10, 10, 1000)}, {release(50, 50, 1100), false}}},
        Sequence{"timestamp_wrap_double_click",
                 {{press(10, 10, kNearWrap), true, down(10, 10, kNearWrap)},
                  {release(10, 10, kNearWrap + 100)},
                  {press(10, 10, kNearWrap + 300), true, down(10, 10, kNearWrap + 300)},
                  // 0xFFFFFF00 + 0x1F4 wraps to 0xF4: 400 ms after the first release.
                  {release(10, 10, kNearWrap + 500), true, candidate(10, 10, kNearWrap + 300)}}},
        Sequence{"release_stamped_before_previous_is_not_double",
                 {{press(10, 10, 5000), true, down(10, 10, 5000)},
                  {release(10, 10, 5000)},
                  {press(10, 10, 4900), true, down(10, 10, 4900)},
                  {release(10, 10, 4950)}}}),
    [](const auto& row_info) { return row_info.param.name; });

}  // namespace
}  // namespace korvanta::selection
