/*
 * Passes single events to handle_selection_event with fakes in place of the readers, the popup and
 * the screen, then checks the captured text, the calls made on the popup and the printed lines.
 * For a candidate the accessible reader is asked first, and PRIMARY only when that reader is
 * absent or has no answer. The captured text and the on/off switch belong to the whole process, so
 * the fixture resets them around each test.
 */
#include "korvanta/selection/worker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvanta/host/process_flags.hpp"
#include "korvanta/selection/captured_selection.hpp"
#include "korvanta/testing/capture_output.hpp"

namespace korvanta::selection {
namespace {

struct FakeAccessible final : AccessibleReader {
  AccessibleAnswer answer;
  // Lets a test show that the reader was not asked at all.
  int calls = 0;
  AccessibleAnswer read_focused_selection() override {
    ++calls;
    return answer;
  }
};

struct FakePrimary final : PrimaryReader {
  std::optional<std::string> text;
  // Keeps the press time of each read, so a test sees both whether PRIMARY was asked and with
  // which time.
  std::vector<std::uint32_t> asked;
  std::optional<std::string> read_fresh(std::uint32_t press_time) override {
    asked.push_back(press_time);
    return text;
  }
};

struct FakePopup final : PopupPort {
  std::vector<std::string> calls;
  void show_at(std::int32_t x, std::int32_t y) override {
    calls.push_back("show " + std::to_string(x) + "," + std::to_string(y));
  }
  void hide() override { calls.push_back("hide"); }
};

struct WorkerFixture : ::testing::Test {
  FakeAccessible accessible;
  FakePrimary primary;
  FakePopup popup;
  host::ScreenSnapshot screen;
  bool with_accessibility = true;

  // A null reader stands for a missing accessibility bus. The screen is fetched through a lambda
  // that reads the fixture's field, so a test can change it between events.
  WorkerPorts ports() {
    return WorkerPorts{with_accessibility ? &accessible : nullptr, primary, popup, [this] { return screen; }};
  }
  std::vector<std::string> handle(SelectionEvent event) {
    return testing::stdout_lines_of([&] { handle_selection_event(ports(), event); });
  }
  // Taking the captured text empties it, which drops anything an earlier test left behind.
  void SetUp() override {
    host::SELECTION_POPUP_ENABLED = true;
    (void)take_captured_selection();
  }
  void TearDown() override { host::SELECTION_POPUP_ENABLED = true; }
};

const SelectionEvent kCandidate{SelectionEventKind::Candidate, 200, 300, 4242};

// Rows name only what differs from the defaults. A row without captured expects a refusal: no text
// kept, no popup, and the refusal line printed.
struct ReadRow {
  std::string name;
  AccessibleAnswer accessible = {};
  std::optional<std::string> primary = std::nullopt;
  bool with_accessibility = true;
  std::optional<std::string> captured = std::nullopt;  // none: "no readable selection"
  bool primary_asked = false;
};

class WorkerReading : public WorkerFixture, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(WorkerReading, CapturesOrRefusesAsTheVerdictSays) {
  const ReadRow& row = GetParam();
  accessible.answer = row.accessible;
  primary.text = row.primary;
  with_accessibility = row.with_accessibility;
  const auto lines = handle(kCandidate);
  // Checked in both directions, so an unneeded read of PRIMARY fails just as a missing one does.
  EXPECT_EQ(primary.asked.empty(), !row.primary_asked);
  if (row.primary_asked) {
    EXPECT_EQ(primary.asked, std::vector<std::uint32_t>{4242});
  }
  auto captured = take_captured_selection();
  EXPECT_EQ(captured, row.captured);
  // A capture shows the popup at the candidate's own point. Its printed line has a test of its own
  // below.
  if (row.captured) {
    EXPECT_EQ(popup.calls, std::vector<std::string>{"show 200,300"});
  } else {
    EXPECT_EQ(lines, std::vector<std::string>{"[sel] candidate 200,300: no readable selection"});
    EXPECT_TRUE(popup.calls.empty());
  }
}

using V = AccessibleVerdict;
// Rows that must not ask PRIMARY can still put text there, so a wrong fallback would turn up as
// captured text. Blanks include the ideographic space U+3000 and the no-break space U+00A0, not
// just ASCII ones. They decide only whether a text is refused; a text that is kept keeps its
// surrounding blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkerReading,
    ::testing::Values(
        ReadRow{.name = "accessible_text", .accessible = {V::Text, "hello"}, .primary = "other", .captured = "hello"},
        ReadRow{.name = "surrounding_blanks_kept", .accessible = {V::Text, "  hi \n"}, .captured = "  hi \n"},
        ReadRow{.name = "only_blanks", .accessible = {V::Text, " \t\n\u3000"}},
        ReadRow{.name = "password_never_asks_primary", .accessible = {V::Password, ""}, .primary = "secret"},
        ReadRow{.name = "unreadable_role_never_asks_primary", .accessible = {V::Unreadable, ""}, .primary = "secret"},
        ReadRow{.name = "no_answer_falls_back_to_primary",
                .accessible = {V::NoAnswer, ""},
                .primary = "from xterm",
                .captured = "from xterm",
                .primary_asked = true},
        ReadRow{.name = "no_answer_and_no_fresh_primary", .accessible = {V::NoAnswer, ""}, .primary_asked = true},
        ReadRow{.name = "blank_primary", .accessible = {V::NoAnswer, ""}, .primary = "\u00a0 ", .primary_asked = true},
        ReadRow{.name = "no_accessibility_bus",
                .primary = "text",
                .with_accessibility = false,
                .captured = "text",
                .primary_asked = true}),
    [](const auto& row_info) { return row_info.param.name; });

// "béta" is 5 bytes in UTF-8 but 4 code points. The emoji takes 4 bytes and counts as one, and the
// blanks on both sides count too, which gives 3.
TEST_F(WorkerFixture, CountsCodePointsNotBytes) {
  accessible.answer = {V::Text, "béta"};
  EXPECT_EQ(handle(kCandidate), std::vector<std::string>{"[sel] candidate 200,300: 4 chars"});
  accessible.answer = {V::Text, " 👍 "};
  EXPECT_EQ(handle(kCandidate), std::vector<std::string>{"[sel] candidate 200,300: 3 chars"});
}

// There is room for one text only: the second overwrites the first, and a second take finds
// nothing.
TEST_F(WorkerFixture, SecondCandidateReplacesTheFirst) {
  accessible.answer = {V::Text, "first"};
  handle(kCandidate);
  accessible.answer = {V::Text, "second"};
  handle(kCandidate);
  EXPECT_EQ(take_captured_selection(), "second");
  EXPECT_EQ(take_captured_selection(), std::nullopt);
}

// The candidate at 200,300 lies inside both windows: main spans 150 to 610 by 250 to 830, the
// popup 190 to 224 by 290 to 324.
TEST_F(WorkerFixture, CandidatesInOwnWindowsOrWhileOffPrintNothing) {
  accessible.answer = {V::Text, "x"};
  screen.windows = {{"main", true, 150, 250, 460, 580, 1.0}};
  EXPECT_TRUE(handle(kCandidate).empty());
  screen.windows = {{"selection_popup", true, 190, 290, 34, 34, 1.0}};
  EXPECT_TRUE(handle(kCandidate).empty());
  screen.windows.clear();
  host::SELECTION_POPUP_ENABLED = false;
  EXPECT_TRUE(handle(kCandidate).empty());
  // The reader was never asked, so these conditions are tested before any text is read.
  EXPECT_EQ(accessible.calls, 0);
  EXPECT_TRUE(popup.calls.empty());
}

// 110,110 is inside the popup's 100 to 134 square and must leave it up so that it can be clicked.
// A press elsewhere hides it even with the feature off, so a popup still on screen can be
// dismissed.
TEST_F(WorkerFixture, PressOnThePopupKeepsItElsewhereHidesEvenWhenOff) {
  screen.windows = {{"selection_popup", true, 100, 100, 34, 34, 1.0}};
  handle({SelectionEventKind::ButtonDown, 110, 110, 0});
  EXPECT_TRUE(popup.calls.empty());
  host::SELECTION_POPUP_ENABLED = false;
  handle({SelectionEventKind::ButtonDown, 500, 500, 0});
  EXPECT_EQ(popup.calls, std::vector<std::string>{"hide"});
}

}  // namespace
}  // namespace korvanta::selection
