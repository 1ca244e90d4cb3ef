// The text phase of the capture loop, stepped cycle by cycle with doubles.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "korvanta/capture/copied_back.hpp"

namespace korvanta::capture::testing {
namespace {

// One cycle of a scenario: what the world looks like, then what the cycle must do.
struct TextStep {
  std::variant<std::string, ClipboardError> clipboard;
  std::optional<std::string> organization = "org_1";
  bool filter = false;
  int save_failures = 0;               // the next saves that fail
  std::vector<std::string> lines;      // console lines of the cycle, in order
  std::vector<std::string> announced;  // texts of "clipboard-update" events of the cycle
};

struct TextScenario {
  std::string name;
  std::vector<TextStep> steps;
};

const std::string kSecret = "ghp_0123456789abcdefABCDEF0123456789abcd";
const std::string kOtherSecret = "password: hunter2";

ClipboardError other(std::string d) { return ClipboardError::other(std::move(d)); }

std::vector<TextScenario> text_scenarios() {
  const auto saved = [](const std::string& text, int id) {
    return std::vector<std::string>{"out: 📋 Saved clipboard text (len " + std::to_string(text.size()) + ")",
                                    "out: ✅ Saved clipboard entry #" + std::to_string(id) + " for organization: org_1"};
  };
  return {
      {"blank text changes nothing", {{" \t\n\u3000\u2028", {}, false, 0, {}, {}}}},
      {"empty clipboard prints nothing", {{ClipboardError::not_available(), {}, false, 0, {}, {}}}},
      {"a text is stored once while it stays",
       {{"hello", "org_1", false, 0, saved("hello", 1), {"hello"}}, {"hello", "org_1", false, 0, {}, {}}}},
      {"A, B, A gives three saves, the third answering the first row",
       {{"A", "org_1", false, 0, saved("A", 1), {"A"}},
        {"B", "org_1", false, 0, saved("B", 2), {"B"}},
        {"A", "org_1", false, 0, saved("A", 1), {"A"}}}},
      {"a blank text between two copies of a text is no new clip",
       {{"A", "org_1", false, 0, saved("A", 1), {"A"}},
        {"   ", "org_1", false, 0, {}, {}},
        {"A", "org_1", false, 0, {}, {}}}},
      {"white space at the ends makes a new clip, stored untrimmed",
       {{"A", "org_1", false, 0, saved("A", 1), {"A"}}, {" A ", "org_1", false, 0, saved(" A ", 2), {" A "}}}},
      {"length counts UTF-8 bytes", {{"é😀", "org_1", false, 0, saved("é😀", 1), {"é😀"}}}},
      {"nobody signed in: skipped once, not stored after sign-in until the text changes",
       {{"A",
         std::nullopt,
         false,
         0,
         {"out: ⚠️ No organization ID found - user not logged in, skipping clipboard save"},
         {}},
        {"A", std::nullopt, false, 0, {}, {}},
        {"A", "org_1", false, 0, {}, {}},
        {"B", "org_1", false, 0, saved("B", 1), {"B"}}}},
      {"filter off: a secret is stored", {{kSecret, "org_1", false, 0, saved(kSecret, 1), {kSecret}}}},
      {"filter on: a secret is dropped with one message while it stays",
       {{kSecret, "org_1", true, 0, {"out: 🔒 Discarded a secret-looking clip (privacy filter on)"}, {}},
        {kSecret, "org_1", true, 0, {}, {}},
        {kSecret, "org_1", true, 0, {}, {}}}},
      {"filter on: one message per distinct secret",
       {{kSecret, "org_1", true, 0, {"out: 🔒 Discarded a secret-looking clip (privacy filter on)"}, {}},
        {kOtherSecret, "org_1", true, 0, {"out: 🔒 Discarded a secret-looking clip (privacy filter on)"}, {}},
        {kOtherSecret, "org_1", true, 0, {}, {}},
        {kSecret, "org_1", true, 0, {"out: 🔒 Discarded a secret-looking clip (privacy filter on)"}, {}}}},
      {"filter switched off while the secret stays: stored in the next cycle",
       {{kSecret, "org_1", true, 0, {"out: 🔒 Discarded a secret-looking clip (privacy filter on)"}, {}},
        {kSecret, "org_1", false, 0, saved(kSecret, 1), {kSecret}}}},
      {"filter on: an ordinary text is stored",
       {{"lunch at noon", "org_1", true, 0, saved("lunch at noon", 1), {"lunch at noon"}}}},
      {"nobody signed in comes before the filter",
       {{kSecret,
         std::nullopt,
         true,
         0,
         {"out: ⚠️ No organization ID found - user not logged in, skipping clipboard save"},
         {}}}},
      {"a failed save keeps the text queued with one line; it is stored once the store answers",
       {{"A",
         "org_1",
         false,
         2,
         {"out: 📋 Saved clipboard text (len 1)", "out: ⏳ Clipboard entry queued until it can be saved: pool timed out"},
         {}},
        {"A", "org_1", false, 0, {}, {}},
        {"A", "org_1", false, 0, {"out: ✅ Saved clipboard entry #1 for organization: org_1"}, {"A"}},
        {"A", "org_1", false, 0, {}, {}}}},
      {"the clipboard reports its text unchanged: nothing is read or stored",
       {{"A", "org_1", false, 0, saved("A", 1), {"A"}},
        {ClipboardError::unchanged(), "org_1", false, 0, {}, {}},
        {ClipboardError::unchanged(), "org_1", true, 0, {}, {}}}},
      {"an unchanged secret is stored once the filter goes off",
       {{kSecret, "org_1", true, 0, {"out: 🔒 Discarded a secret-looking clip (privacy filter on)"}, {}},
        {ClipboardError::unchanged(), "org_1", true, 0, {}, {}},
        {ClipboardError::unchanged(), "org_1", false, 0, saved(kSecret, 1), {kSecret}},
        {ClipboardError::unchanged(), "org_1", false, 0, {}, {}}}},
      {"a read error other than no text reinitializes the clipboard access",
       {{other("owner timed out"),
         "org_1",
         false,
         0,
         {"err: ⚠️ Clipboard error: owner timed out", "out: 🔄 Clipboard reinitialized"},
         {}},
        {"A", "org_1", false, 0, saved("A", 1), {"A"}}}},
  };
}

class TextPhase : public ::testing::TestWithParam<TextScenario> {};

TEST_P(TextPhase, FollowsTheScenario) {
  Rig rig;
  int step_no = 0;
  for (const TextStep& step : GetParam().steps) {
    SCOPED_TRACE("cycle " + std::to_string(++step_no));
    rig.clipboard.text = step.clipboard;
    rig.settings.organization = step.organization;
    rig.settings.filter = step.filter;
    for (int i = 0; i < step.save_failures; ++i) rig.clips.save_failures.push_back(StoreError("pool timed out"));
    rig.emitter.events.clear();
    rig.cycle();
    EXPECT_EQ(rig.console.take(), step.lines);
    std::vector<std::string> announced;
    for (const auto& [event, payload] : rig.emitter.events) {
      EXPECT_EQ(event, "clipboard-update");
      announced.push_back(nlohmann::json::parse(payload).at("text").get<std::string>());
    }
    EXPECT_EQ(announced, step.announced);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TextPhase, ::testing::ValuesIn(text_scenarios()),
                         [](const auto& test_info) { return "case" + std::to_string(test_info.index); });

TEST(TextPhaseDetails, StoredClipCarriesOrganizationSourceAndClassification) {
  Rig rig;
  rig.foreground.current = "notes.txt - Notepad";
  rig.clipboard.text = "https://example.com/a@b.c";
  rig.cycle();
  ASSERT_EQ(rig.clips.saved.size(), 1u);
  const db::NewClipboardEntry& e = rig.clips.saved[0];
  EXPECT_EQ(e.content, "https://example.com/a@b.c");
  EXPECT_EQ(e.content_type, "url");
  EXPECT_EQ(e.content_hash, "75e29502af76f3ed3454847d2a82d03b");
  EXPECT_EQ(e.source_app, "Notepad");
  EXPECT_EQ(e.source_window, "notes.txt - Notepad");
  EXPECT_EQ(e.organization_id, std::optional<std::string>("org_1"));
  EXPECT_EQ(e.tags, std::nullopt);
  EXPECT_EQ(e.timestamp, rig.clock.utc_now());
}

TEST(TextPhaseDetails, EventPayloadIsTheCompactObjectInFieldOrder) {
  Rig rig;
  rig.clipboard.text = "say \"hi\"\n";
  rig.cycle();
  ASSERT_EQ(rig.emitter.events.size(), 1u);
  EXPECT_EQ(rig.emitter.events[0].second,
            "{\"text\":\"say \\\"hi\\\"\\n\",\"timestamp\":" + std::to_string(rig.clock.unix_seconds()) +
                ",\"content_type\":\"text\",\"source_app\":\"Unknown\",\"source_window\":\"Unknown\"}");
}

TEST(TextPhaseDetails, EmissionFailureIsPrintedAndTheTextCountsAsHandled) {
  Rig rig;
  rig.emitter.failure = "no window";
  rig.clipboard.text = "A";
  rig.cycle();
  EXPECT_EQ(rig.console.take(), (std::vector<std::string>{"out: 📋 Saved clipboard text (len 1)",
                                                          "out: ✅ Saved clipboard entry #1 for organization: org_1",
                                                          "out: ❌ Failed to emit clipboard event: no window"}));
  rig.cycle();
  EXPECT_EQ(rig.clips.save_calls, 1);
}

TEST(TextPhaseDetails, AFaultInTheTextPhaseStillLetsTheImagePhaseRun) {
  Rig rig;
  rig.clipboard.text_read_throws = "driver fault";
  rig.clipboard.image = make_image(2, 2, 5);
  for (int i = 0; i < 3; ++i) rig.cycle();
  const auto lines = rig.console.take();
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], "err: ❌ Clipboard capture cycle failed: driver fault");
  EXPECT_EQ(lines[3], "out: 🖼️ New clipboard image detected (2x2)");
  EXPECT_TRUE(lines[4].starts_with("out: ✅ Saved clipboard image to R2: images/org_1/")) << lines[4];
  EXPECT_EQ(rig.images.uploads.size(), 1u);
}

TEST(TextPhaseDetails, ARefusedTextIsPrintedOnceAndDoesNotHoldUpTheNextOne) {
  Rig rig;
  rig.clips.save_failures.push_back(StoreError::refusal("error returned from database: invalid byte sequence"));
  rig.clipboard.text = "A";
  rig.cycle();
  rig.clipboard.text = "B";
  rig.cycle();
  EXPECT_EQ(rig.console.take(),
            (std::vector<std::string>{"out: 📋 Saved clipboard text (len 1)",
                                      "out: ❌ Failed to save clipboard entry: error returned from database: invalid "
                                      "byte sequence",
                                      "out: 📋 Saved clipboard text (len 1)",
                                      "out: ✅ Saved clipboard entry #1 for organization: org_1"}));
  ASSERT_EQ(rig.clips.saved.size(), 1u);
  EXPECT_EQ(rig.clips.saved[0].content, "B");
}

TEST(TextPhaseDetails, TheTextOfAnEditIsTakenAsStoredOnce) {
  Rig rig;
  note_edited_text("edited text");
  rig.clipboard.text = "edited text";
  rig.cycle();
  EXPECT_TRUE(rig.console.take().empty());
  EXPECT_EQ(rig.clips.save_calls, 0);
  // Copied again later (after another text), it is an ordinary clip.
  rig.clipboard.text = "other";
  rig.cycle();
  rig.clipboard.text = "edited text";
  rig.cycle();
  ASSERT_EQ(rig.clips.saved.size(), 2u);
  EXPECT_EQ(rig.clips.saved[1].content, "edited text");
}

TEST(TextPhaseDetails, OrganizationIsAskedOnlyForNewText) {
  Rig rig;
  rig.clipboard.text = "A";
  rig.cycle();
  rig.cycle();
  rig.clipboard.text = "  ";
  rig.cycle();
  EXPECT_EQ(rig.settings.organization_reads, 1);
}

}  // namespace
}  // namespace korvanta::capture::testing
