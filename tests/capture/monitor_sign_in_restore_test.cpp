// Clips copied while the saved sign-in is being restored after a start: held
// for the saved organization, stored once it is signed in again, dropped with
// the signed-out line when the restore ends otherwise or the wait passes.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "korvanta/capture/sign_in_restore.hpp"

namespace korvanta::capture::testing {
namespace {

using std::chrono::seconds;

const std::string kHeld = "out: ⏳ Clipboard entry held until the saved sign-in is restored (organization: org_1)";
const std::string kTextDropped = "out: ⚠️ No organization ID found - user not logged in, skipping clipboard save";
const std::string kImageDropped = "out: ⚠️ Image copied but user not logged in, skipping";

std::string queued_line(const std::string& text) {
  return "out: 📋 Saved clipboard text (len " + std::to_string(text.size()) + ")";
}
std::string stored_line(int id, const std::string& organization) {
  return "out: ✅ Saved clipboard entry #" + std::to_string(id) + " for organization: " + organization;
}

// One look of the loop: the session then, an optional new text, and the lines.
struct Look {
  std::optional<std::string> copied;  // a new text on the clipboard
  std::optional<std::string> signed_in;
  std::uint64_t changes = 0;  // sign-ins and sign-outs since the start
  seconds after{1};           // since the previous look
  std::vector<std::string> lines;
};

struct RestoreCase {
  std::string name;
  std::optional<std::string> saved;
  std::vector<Look> looks;
  std::vector<std::pair<std::string, std::string>> stored;  // content and organization, in order
};

std::vector<RestoreCase> restore_cases() {
  const std::string org = "org_1";
  return {
      {"held while the restore is pending, stored once the saved organization is signed in again",
       org,
       {{"A", std::nullopt, 0, seconds(1), {queued_line("A"), kHeld}},
        {std::nullopt, std::nullopt, 0, seconds(5), {}},
        {std::nullopt, org, 1, seconds(1), {stored_line(1, org)}},
        // The restore is over: a later sign-out drops what is copied, as ever.
        {"B", std::nullopt, 2, seconds(1), {kTextDropped}}},
       {{"A", org}}},
      {"two held clips are stored in the order they were copied",
       org,
       {{"A", std::nullopt, 0, seconds(1), {queued_line("A"), kHeld}},
        {"B", std::nullopt, 0, seconds(1), {queued_line("B"), kHeld}},
        {std::nullopt, org, 1, seconds(1), {stored_line(1, org), stored_line(2, org)}}},
       {{"A", org}, {"B", org}}},
      {"the restore ends signed out: dropped with the signed-out line",
       org,
       {{"A", std::nullopt, 0, seconds(1), {queued_line("A"), kHeld}},
        {std::nullopt, std::nullopt, 1, seconds(1), {kTextDropped}},
        {std::nullopt, org, 2, seconds(1), {}}},
       {}},
      {"another organization signs in: dropped, stored for neither",
       org,
       {{"A", std::nullopt, 0, seconds(1), {queued_line("A"), kHeld}},
        {std::nullopt, "org_2", 1, seconds(1), {kTextDropped}},
        {std::nullopt, org, 2, seconds(1), {}}},
       {}},
      {"the page does not answer within the wait: dropped when it passes",
       org,
       {{"A", std::nullopt, 0, seconds(1), {queued_line("A"), kHeld}},
        {std::nullopt, std::nullopt, 0, seconds(58), {}},
        {std::nullopt, std::nullopt, 0, seconds(2), {kTextDropped}},
        {std::nullopt, org, 1, seconds(1), {}}},
       {}},
      {"copied once the wait has passed: dropped at once",
       org,
       {{std::nullopt, std::nullopt, 0, seconds(1), {}}, {"A", std::nullopt, 0, seconds(60), {kTextDropped}}},
       {}},
      {"copied after the restore ended signed out: dropped at once",
       org,
       {{"A", std::nullopt, 1, seconds(1), {kTextDropped}}},
       {}},
      {"nothing saved: dropped at once",
       std::nullopt,
       {{"A", std::nullopt, 0, seconds(1), {kTextDropped}}, {std::nullopt, org, 1, seconds(1), {}}},
       {}},
      {"signed in before the copy: stored at once",
       org,
       {{"A", org, 1, seconds(1), {queued_line("A"), stored_line(1, org)}}},
       {{"A", org}}},
  };
}

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class SignInRestoreLoop : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(SignInRestoreLoop, FollowsTheCase) {
  Rig rig;
  rig.settings.saved = GetParam().saved;
  int look_no = 0;
  for (const Look& look : GetParam().looks) {
    SCOPED_TRACE("look " + std::to_string(++look_no));
    if (look.copied) rig.clipboard.text = *look.copied;
    rig.settings.organization = look.signed_in;
    rig.settings.changes = look.changes;
    rig.cycle(look.after);
    EXPECT_EQ(rig.console.take(), look.lines);
  }
  std::vector<std::pair<std::string, std::string>> stored;
  for (const auto& entry : rig.clips.saved) stored.emplace_back(entry.content, entry.organization_id.value_or(""));
  EXPECT_EQ(stored, GetParam().stored);
  EXPECT_EQ(rig.queue.queue->size(), 0u) << "a held clip was neither stored nor dropped";
}

INSTANTIATE_TEST_SUITE_P(Cases, SignInRestoreLoop, ::testing::ValuesIn(restore_cases()),
                         [](const auto& test_info) { return "case" + std::to_string(test_info.index); });

// An image settles like any other and is held, then stored, or dropped with its own line.
TEST(SignInRestoreImages, HeldImageIsStoredOnRestoreOrDroppedWithItsLine) {
  for (const bool restored : {true, false}) {
    SCOPED_TRACE(restored ? "restored" : "ends signed out");
    Rig rig;
    rig.settings.saved = "org_1";
    rig.settings.organization = std::nullopt;
    rig.clipboard.image = make_image(3, 2, 9);
    rig.cycle();
    rig.cycle(std::chrono::milliseconds(1600));
    EXPECT_EQ(rig.console.take(), (std::vector<std::string>{"out: 🖼️ New clipboard image detected (3x2)", kHeld}));
    if (restored) rig.settings.organization = "org_1";
    rig.settings.changes = 1;
    rig.cycle();
    const auto lines = rig.console.take();
    ASSERT_EQ(lines.size(), 1u);
    if (restored) {
      EXPECT_EQ(lines[0], "out: ✅ Saved clipboard image to R2: images/org_1/" + md5_of(make_image(3, 2, 9)) + ".png");
      EXPECT_EQ(rig.images.uploads.size(), 1u);
    } else {
      EXPECT_EQ(lines[0], kImageDropped);
      EXPECT_TRUE(rig.images.uploads.empty());
    }
    EXPECT_EQ(rig.queue.queue->size(), 0u);
  }
}

// A held clip outlives the program: still queued for the saved organization
// when the program ends before the page has answered.
TEST(SignInRestoreQueue, AHeldClipStaysQueuedForTheSavedOrganizationUntilTheRestoreEnds) {
  Rig rig;
  rig.settings.saved = "org_1";
  rig.settings.organization = std::nullopt;
  rig.clipboard.text = "A";
  rig.cycle();
  EXPECT_EQ(rig.queue.queue->organizations(), (std::map<std::string, std::size_t>{{"org_1", 1}}));
  EXPECT_TRUE(rig.clips.saved.empty());
}

// While clips are held the loop looks every poll interval, even on a clipboard
// that tells of each change, so a restore that ends is acted on soon.
TEST(SignInRestoreQueue, HeldClipsShortenTheWaitOfAToldClipboard) {
  Rig rig;
  rig.settings.saved = "org_1";
  rig.settings.organization = std::nullopt;
  const auto now = rig.clock.monotonic_now();
  EXPECT_EQ(next_cycle_due(rig.state, now, true), now + CLIPBOARD_TOLD_INTERVAL);
  rig.clipboard.text = "A";
  rig.cycle();
  const auto later = rig.clock.monotonic_now();
  EXPECT_EQ(next_cycle_due(rig.state, later, true), later + CLIPBOARD_POLL_INTERVAL);
  rig.settings.organization = "org_1";
  rig.settings.changes = 1;
  rig.cycle();
  EXPECT_EQ(next_cycle_due(rig.state, rig.clock.monotonic_now(), true),
            rig.clock.monotonic_now() + CLIPBOARD_TOLD_INTERVAL);
}

// The decision on its own: what a restore answers at each point.
struct Decision {
  std::string name;
  std::optional<std::string> saved;
  std::uint64_t changes;
  seconds since_start;
  std::optional<std::string> signed_in;  // at settle
  std::optional<std::string> holds_for;  // a clip copied then (with nobody signed in)
  bool drops_held;                       // a clip held before is dropped
};

std::vector<Decision> decisions() {
  return {
      {"pending: held", "org_1", 0, seconds(10), std::nullopt, "org_1", false},
      {"restored to the saved organization: stored", "org_1", 1, seconds(10), "org_1", std::nullopt, false},
      {"ends signed out: dropped", "org_1", 1, seconds(10), std::nullopt, std::nullopt, true},
      {"another organization signs in: dropped", "org_1", 1, seconds(10), "org_2", std::nullopt, true},
      {"the wait passes: dropped", "org_1", 0, seconds(60), std::nullopt, std::nullopt, true},
      {"the wait passes, then the saved organization signs in: stored", "org_1", 1, seconds(61), "org_1", std::nullopt,
       false},
      {"nothing saved: nothing held", std::nullopt, 0, seconds(1), std::nullopt, std::nullopt, true},
  };
}

void PrintTo(const Decision& d, std::ostream* os) { *os << d.name; }

class SignInRestoreDecision : public ::testing::TestWithParam<Decision> {};

TEST_P(SignInRestoreDecision, Answers) {
  const Decision& d = GetParam();
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  SignInRestore restore(d.saved, start);
  // A clip held right at the start (when anything is saved).
  if (auto held = restore.holding_for(0, start)) {
    EXPECT_EQ(held, d.saved);
    restore.hold(HeldClip{7, false});
  }
  const auto now = start + d.since_start;
  const std::vector<HeldClip> dropped = restore.settle(d.signed_in, d.changes, now);
  const std::vector<HeldClip> expected =
      d.drops_held && d.saved ? std::vector<HeldClip>{HeldClip{7, false}} : std::vector<HeldClip>{};
  EXPECT_EQ(dropped, expected);
  EXPECT_EQ(restore.holding_for(d.changes, now), d.holds_for);
  EXPECT_EQ(restore.holding(), !d.drops_held && d.saved && !d.signed_in);
}

INSTANTIATE_TEST_SUITE_P(Table, SignInRestoreDecision, ::testing::ValuesIn(decisions()),
                         [](const auto& test_info) { return "case" + std::to_string(test_info.index); });

}  // namespace
}  // namespace korvanta::capture::testing
