// The on-disk clip queue and the storer's order, retries and organizations.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "fakes.hpp"
#include "korvanta/capture/classification.hpp"

namespace korvanta::capture::testing {
namespace {

using std::chrono::milliseconds;

// The copy time is a fixed base plus `second`, so tests can give clips distinct, predictable
// times: second 0 is 2023-11-14T22:13:20Z, which the full-queue test expects in its message.
QueuedClip text_clip(const std::string& text, const std::string& organization = "org_1", std::int64_t second = 0) {
  QueuedClip clip;
  clip.entry = new_clipboard_entry(text, "Editor", "notes - Editor",
                                   UtcDateTime::from_unix_micros((1'700'000'000 + second) * 1'000'000));
  clip.entry.organization_id = organization;
  return clip;
}

// Keeps only the nine permission bits, so the result compares directly with values such as 0600.
// If stat fails, the test is marked failed and the zeroed struct yields 0.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::vector<std::string> stored_texts(const FakeClipStore& clips) {
  std::vector<std::string> out;
  for (const auto& e : clips.saved) out.push_back(e.content);
  return out;
}

TEST(ClipQueue, EachClipIsAPrivateFileInAPrivateFolderUntilItIsStored) {
  RecordingConsole console;
  TempQueue q(console);
  q.queue->push(text_clip("one"));
  QueuedClip image = text_clip("images/org_1/abc.png");
  image.entry.content_type = "image";
  // The zero byte inside the data checks that the image comes back by length and does not end at
  // the first zero.
  image.png = {0x89, 'P', 'N', 'G', 0, 1, 2};
  image.replaceable = true;
  q.queue->push(image);
  EXPECT_EQ(mode_of(q.queue->folder()), 0700u);
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::directory_iterator(q.queue->folder())) files.push_back(f.path());
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) EXPECT_EQ(mode_of(f), 0600u) << f;

  auto first = q.queue->take_oldest("org_1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->clip.entry.content, "one");
  // Taking a clip does not settle it: finish, called with the clip's sequence number, does. Both
  // clips go through it before the folder is expected to be empty.
  q.queue->finish(first->seq);
  auto second = q.queue->take_oldest("org_1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->clip.png, image.png);
  EXPECT_TRUE(second->clip.replaceable);
  EXPECT_EQ(second->clip.entry.timestamp, image.entry.timestamp);
  q.queue->finish(second->seq);
  EXPECT_TRUE(std::filesystem::is_empty(q.queue->folder()));
}

TEST(ClipQueue, AReopenedQueueHoldsWhatWasLeftInOrderAndDropsWhatDoesNotRead) {
  RecordingConsole console;
  korvanta::testing::TempDir dir;
  const auto folder = dir.path() / "queue";
  {
    // This queue lives in its own block so that it is destroyed before the folder is tampered with
    // and opened again, as after a restart.
    auto q = ClipQueue::open(folder, console);
    ASSERT_TRUE(q.ok());
    for (const char* t : {"a", "b", "c"}) (*q)->push(text_clip(t));
  }
  std::ofstream(folder / "00000000000000000099.clip") << "not a clip";
  // The mode must be the queue's own 0600. Otherwise the file would be left out for its
  // permissions and its unreadable content would never be tested.
  std::filesystem::permissions(folder / "00000000000000000099.clip",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(folder / "00000000000000000100.clip.part") << "cut short";
  auto q = ClipQueue::open(folder, console);
  ASSERT_TRUE(q.ok());
  // The comparison covers the whole console output, so it also shows that the unfinished .part
  // file is removed without a line.
  EXPECT_EQ(console.take(), std::vector<std::string>{"err: ⚠️ Dropped an unreadable queued clip: " +
                                                     (folder / "00000000000000000099.clip").string()});
  EXPECT_FALSE(std::filesystem::exists(folder / "00000000000000000100.clip.part"));
  std::vector<std::string> order;
  while (auto taken = (*q)->take_oldest("org_1")) {
    order.push_back(taken->clip.entry.content);
    (*q)->finish(taken->seq);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  (*q)->push(text_clip("d"));  // numbering goes on after the clips found
  // The dropped file still counts for the numbering: the highest .clip number found was 99, so "d"
  // becomes 100. The .part file with that same number does not push it on to 101.
  EXPECT_TRUE(std::filesystem::exists(folder / "00000000000000000100.clip"));
}

// Writes a well-formed clip file as another program might, with the given mode.
void write_clip_file(const std::filesystem::path& path, const std::string& text, unsigned mode) {
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // mode is set. chmod is needed because the umask shapes the mode of a new file. A failed ASSERT
  // here leaves only this helper, not the calling test.
  std::ofstream(path, std::ios::binary) << encode_queued_clip(text_clip(text));
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Only files the queue itself wrote are stored: a clip file of another user, a
// link (to a well-formed clip file elsewhere) and a file anyone may read are
// each left where they are with one line, at the start and when planted later.
TEST(ClipQueue, FilesItDidNotWriteAreLeftOutWithOneLineEach) {
  struct Case {
    const char* name;
    const char* why;
    // Puts the foreign file at `file`, inside the queue folder. `elsewhere` lies outside it and
    // gives the link case a valid target, so the link itself is the only reason for leaving it
    // out.
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& elsewhere)> plant;
  };
  const Case cases[] = {
      {"another user's file", "owned by user 65534",
       [](const auto& file, const auto&) {
         write_clip_file(file, "planted", 0600);
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << "run as root";
       }},
      {"a link", "a link",
       [](const auto& file, const auto& elsewhere) {
         write_clip_file(elsewhere, "planted", 0600);
         std::filesystem::create_symlink(elsewhere, file);
       }},
      {"a file others may read", "mode 0644",
       [](const auto& file, const auto&) { write_clip_file(file, "planted", 0644); }},
  };
  for (const Case& c : cases) {
    // Each case runs twice because the file can be met in two places: while open scans the folder,
    // or when take_oldest comes to a number the queue already holds.
    for (const bool after_open : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (after_open ? ", planted after the start" : ", found at the start"));
      RecordingConsole console;
      korvanta::testing::TempDir dir;
      const auto folder = dir.path() / "queue";
      {
        auto q = ClipQueue::open(folder, console);
        ASSERT_TRUE(q.ok());
        (*q)->push(text_clip("mine"));
      }
      // Number 2 follows "mine", which took number 1, so it is the name the next push will use.
      const auto planted = folder / "00000000000000000002.clip";
      auto q = ClipQueue::open(folder, console);
      ASSERT_TRUE(q.ok());
      if (after_open) {
        (*q)->push(text_clip("mine too"));
        // "mine too" was just written under this name. Removing its file and planting another
        // there leaves the queue expecting its own clip at number 2 and finding something else.
        std::filesystem::remove(planted);
      }
      c.plant(planted, dir.path() / "elsewhere.clip");
      // In the found-at-the-start case the queue opened above has not seen the planted file, so
      // the folder is opened once more to have it scanned.
      if (!after_open) q = ClipQueue::open(folder, console);
      ASSERT_TRUE(q.ok());
      std::vector<std::string> taken;
      while (auto next = (*q)->take_oldest("org_1")) {
        taken.push_back(next->clip.entry.content);
        (*q)->finish(next->seq);
      }
      EXPECT_EQ(taken, std::vector<std::string>{"mine"});
      // Exact equality proves that the file is reported once over opening and taking together, not
      // once for each step that meets it.
      EXPECT_EQ(console.take(),
                std::vector<std::string>{"err: ⚠️ Left out a file of the clip queue this program did not write (" +
                                         std::string(c.why) + "): " + planted.string()});
      // symlink_status looks at the directory entry itself, so in the link case this checks the
      // link and not the file it points to.
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(planted)));
    }
  }
}

// The folder itself must be the user's own folder, not a link to one.
TEST(ClipQueue, AFolderThatIsALinkOrAnotherUsersIsRefused) {
  RecordingConsole console;
  korvanta::testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  // The link's target is a proper folder of the same user, so the refusal can only come from the
  // path being a link.
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
  EXPECT_FALSE(ClipQueue::open(dir.path() / "linked", console).ok());
  std::filesystem::create_directory(dir.path() / "foreign");
  ASSERT_EQ(::chown((dir.path() / "foreign").c_str(), 65534, 65534), 0) << "run as root";
  const auto opened = ClipQueue::open(dir.path() / "foreign", console);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), (dir.path() / "foreign").string() + " belongs to another user");
}

TEST(ClipQueue, AFullQueueDropsTheOldestWithOneLine) {
  struct Case {
    const char* name;
    ClipQueueLimits limits;
    std::size_t pushed;
    std::vector<std::string> kept;
  };
  // The texts pushed below are all two characters long, like "c0", so one encoded clip gives the
  // size of each. A limit of twice that size holds exactly two clips.
  const std::uint64_t clip_bytes = encode_queued_clip(text_clip("c0")).size();
  // By count, five pushes against a limit of three drop c0 and c1. By bytes, four pushes against
  // room for two drop the same pair, while the count limit of 100 is never reached.
  for (const Case& c : {Case{"by count", {3, 1 << 20}, 5, {"c2", "c3", "c4"}},
                        Case{"by bytes", {100, clip_bytes * 2}, 4, {"c2", "c3"}}}) {
    RecordingConsole console;
    TempQueue q(console, c.limits);
    for (std::size_t i = 0; i < c.pushed; ++i) {
      q.queue->push(text_clip("c" + std::to_string(i), "org_1", static_cast<std::int64_t>(i)));
    }
    const auto lines = console.take();
    // One line is expected for each dropped clip, two in both cases. It must be an ASSERT because
    // lines[0] is read next.
    ASSERT_EQ(lines.size(), c.pushed - c.kept.size()) << c.name;
    EXPECT_TRUE(lines[0].starts_with("err: ⚠️ Clipboard queue full (")) << lines[0];
    // The first clip dropped is c0, pushed with second 0, so its copy time is the base time of
    // text_clip.
    EXPECT_TRUE(lines[0].ends_with("dropped the oldest queued clip, copied 2023-11-14T22:13:20Z")) << lines[0];
    std::vector<std::string> kept;
    while (auto taken = q.queue->take_oldest("org_1")) {
      kept.push_back(taken->clip.entry.content);
      q.queue->finish(taken->seq);
    }
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

// Works on its own copy, so callers can pass temporaries. It is used where the order comes from a
// directory listing, which is unspecified.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string left_out_line(const std::filesystem::path& path, const std::string& why) {
  return "err: ⚠️ Left out a file of the clip queue this program did not write (" + why + "): " + path.string();
}

// Takes and finishes every clip of org_1 queued there, oldest first.
std::vector<std::string> take_all(ClipQueue& queue) {
  std::vector<std::string> taken;
  // Ends when no clip of org_1 is left; clips of other organizations would stay queued.
  while (auto next = queue.take_oldest("org_1")) {
    taken.push_back(next->clip.entry.content);
    queue.finish(next->seq);
  }
  return taken;
}

// A well-formed clip file of exactly `size` bytes, as if its text were that
// long; sparse, so the disk is not filled.
void write_clip_file_of_size(const std::filesystem::path& path, std::uint64_t size) {
  std::string head = encode_queued_clip(text_clip("x"));
  head.pop_back();  // the text; the head declares it one byte long
  const std::string one = "\"content_bytes\":1,";
  const auto at = head.find(one);
  ASSERT_NE(at, std::string::npos) << head;
  // The declared length has as many digits as the file's size (under 10^9).
  const std::string placeholder = "\"content_bytes\":000000000,";
  head.replace(at, one.size(), placeholder);
  // For a file of 700,000,000 bytes and a head of, say, 300 bytes this gives 699,999,700, which is
  // again nine digits.
  const std::uint64_t content = size - head.size();
  head.replace(at, placeholder.size(), "\"content_bytes\":" + std::to_string(content) + ",");
  ASSERT_EQ(std::to_string(content).size(), 9u);
  std::ofstream(path, std::ios::binary) << head;
  // Extends the file to the full size. The added range reads as zero bytes and stands for the
  // declared text.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0) << path;
}

// Three texts queued behind a stopped database, beside a link named with a
// number near 2^64, another user's file and a file of the user's larger than
// the whole queue: each of the three is taken once, in copy order, after a
// restart; every other file costs its own line, and another user's file stays.
TEST(ClipQueue, OneBadFileNeverCostsTheClipsBesideIt) {
  RecordingConsole console;
  korvanta::testing::TempDir dir;
  const auto folder = dir.path() / "queue";
  // Opened and closed at once just to have the queue create its folder, so that files can be
  // planted before the first real start.
  ASSERT_TRUE(ClipQueue::open(folder, console).ok());
  const auto link = folder / "18446744073709551614.clip";
  write_clip_file(dir.path() / "elsewhere.clip", "planted", 0600);
  std::filesystem::create_symlink(dir.path() / "elsewhere.clip", link);
  const auto others = folder / "00000000000000000002.clip";
  write_clip_file(others, "another user's", 0600);
  ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0) << "run as root";
  const std::vector<std::string> left_out =
      sorted({left_out_line(link, "a name it never gives"), left_out_line(others, "owned by user 65534")});
  {
    auto q = ClipQueue::open(folder, console);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(sorted(console.take()), left_out);
    for (const auto* text : {"first", "second", "third"}) (*q)->push(text_clip(text));
  }
  // The number lies above those of the three clips just pushed, so this file replaces none of
  // them.
  const auto huge = folder / "00000000000000000009.clip";
  write_clip_file_of_size(huge, 700'000'000);

  auto q = ClipQueue::open(folder, console);
  ASSERT_TRUE(q.ok());
  std::vector<std::string> lines = left_out;
  // 512 MiB is 536,870,912 bytes, so the file of 700,000,000 exceeds the limit by its size alone.
  // Unlike the left-out files it belongs to the user and is removed.
  lines.push_back("err: ⚠️ Dropped a queued clip larger than the whole queue may hold (512 MiB): " + huge.string());
  EXPECT_EQ(sorted(console.take()), sorted(lines));
  EXPECT_EQ(take_all(**q), (std::vector<std::string>{"first", "second", "third"}));
  // Taking the clips must not report the left-out files again; their lines belong to the start.
  EXPECT_TRUE(console.take().empty());

  q = ClipQueue::open(folder, console);  // the next start finds nothing more to store
  ASSERT_TRUE(q.ok());
  // The huge file has no line this time because the previous start removed it. The two files left
  // in place are reported at every start.
  EXPECT_EQ(sorted(console.take()), left_out);
  EXPECT_TRUE(take_all(**q).empty());
  std::vector<std::string> remaining;
  for (const auto& f : std::filesystem::directory_iterator(folder)) remaining.push_back(f.path().string());
  EXPECT_EQ(sorted(remaining), sorted({link.string(), others.string()}));
  struct stat st {};
  ASSERT_EQ(::lstat(others.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// A file named as the queue never names its files is left out with one line,
// and its number is not where the numbering goes on: the queue's own clips
// stay in copy order.
TEST(ClipQueue, NamesItNeverGivesAreLeftOutAndNumberNothing) {
  // The first name is 2^64 - 2, the second lacks the zeros that pad a number to 20 digits, and the
  // third has 20 digits but exceeds the largest 64-bit value.
  for (const char* name : {"18446744073709551614.clip", "2.clip", "99999999999999999999.clip"}) {
    SCOPED_TRACE(name);
    RecordingConsole console;
    korvanta::testing::TempDir dir;
    const auto folder = dir.path() / "queue";
    {
      auto q = ClipQueue::open(folder, console);
      ASSERT_TRUE(q.ok());
      (*q)->push(text_clip("before"));
    }
    write_clip_file(folder / name, "planted", 0600);
    // The first start pushes two clips beside the planted file and the second reads them back. Had
    // a 64-bit count gone on from 2^64 - 2, "after" would get the last number and "later" would
    // wrap to 0, ahead of "before".
    for (int start = 0; start < 2; ++start) {
      auto q = ClipQueue::open(folder, console);
      ASSERT_TRUE(q.ok());
      EXPECT_EQ(console.take(), std::vector<std::string>{left_out_line(folder / name, "a name it never gives")});
      if (start == 0) {
        (*q)->push(text_clip("after"));
        (*q)->push(text_clip("later"));
      } else {
        EXPECT_EQ(take_all(**q), (std::vector<std::string>{"before", "after", "later"}));
      }
    }
    EXPECT_TRUE(std::filesystem::exists(folder / name));
  }
}

// Another user's file the user may not even read is still not the user's to
// remove: left in place with its line, like one the user may read.
TEST(ClipQueueDeathTest, AnotherUsersFileTheUserMayNotReadIsLeftInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t kUser = 4242;
  korvanta::testing::TempDir dir;
  const auto folder = dir.path() / "queue";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // Owning the folder lets this user delete any file in it, even one that cannot be read. The
  // planted file therefore survives only if the queue chooses to leave it.
  ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
  const auto planted = folder / "00000000000000000001.clip";
  write_clip_file(planted, "planted", 0600);
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  // The block runs in a child process, so giving up root does not affect the test itself. Groups
  // go before the user id, since after setuid the right to change them is gone. The recorded lines
  // are printed because the pattern is matched against stderr. Exit code 2 means the user could
  // not be changed, 1 that opening failed or a clip was handed out.
  EXPECT_EXIT(
      {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) std::_Exit(2);
        RecordingConsole console;
        auto q = ClipQueue::open(folder, console);
        for (const auto& line : console.lines) std::fprintf(stderr, "%s\n", line.c_str());
        std::_Exit(q.ok() && !(*q)->take_oldest("org_1") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "Left out a file of the clip queue this program did not write \\(owned by user 65534\\)");
  EXPECT_TRUE(std::filesystem::exists(planted));
}

TEST(ClipStorer, RetriesInOrderWithAGrowingPauseUpTo30Seconds) {
  Rig rig;
  // Nine failures give nine pauses: the first step uses one up, the loop meets the other eight,
  // and the ninth pause ends in the successful save.
  for (int i = 0; i < 9; ++i) rig.clips.save_failures.push_back(StoreError("pool timed out"));
  rig.queue.queue->push(text_clip("first"));
  rig.queue.queue->push(text_clip("second"));
  std::vector<long long> pauses;
  auto failed_at = rig.clock.mono;
  ASSERT_EQ(rig.storer.step(), ClipStorer::Step::Failed);
  // The expected pauses add up to 121.5 seconds, or 1215 steps of 100 ms, so the guard of 5000
  // only stops a storer that never succeeds.
  for (int guard = 0; guard < 5000 && rig.clips.saved.empty(); ++guard) {
    rig.clock.advance(milliseconds(100));
    const auto s = rig.storer.step();
    if (s == ClipStorer::Step::Failed || s == ClipStorer::Step::Stored) {
      pauses.push_back(std::chrono::duration_cast<milliseconds>(rig.clock.mono - failed_at).count());
      failed_at = rig.clock.mono;
    }
  }
  // The pause doubles from 500 ms; after 16000 it would be 32000, which the cap cuts to 30000.
  // Each value is a multiple of the 100 ms step, so it is measured exactly.
  EXPECT_EQ(pauses, (std::vector<long long>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  rig.storer.run_due();
  EXPECT_EQ(stored_texts(rig.clips), (std::vector<std::string>{"first", "second"}));
  // One line for each clip held up by the failure, none for the retries.
  EXPECT_EQ(rig.console.take(),
            (std::vector<std::string>{"out: ⏳ Clipboard entry queued until it can be saved: pool timed out",
                                      "out: ⏳ Clipboard entry queued until it can be saved: pool timed out",
                                      "out: ✅ Saved clipboard entry #1 for organization: org_1",
                                      "out: ✅ Saved clipboard entry #2 for organization: org_1"}));
  // The clock has moved on by two minutes since the copy, so this shows that the clip keeps its
  // copy time and does not get the time of saving.
  EXPECT_EQ(rig.clips.saved[0].timestamp, text_clip("first").entry.timestamp);
}

TEST(ClipStorer, ClipsWaitForTheirOrganizationToSignInAgain) {
  Rig rig;
  rig.queue.queue->push(text_clip("of org 1", "org_1"));
  rig.queue.queue->push(text_clip("of org 2", "org_2"));
  // The storer reads the organization through the rig's shared settings, so this signs it out too.
  // With nobody signed in, neither clip is due.
  rig.settings.organization.reset();
  EXPECT_EQ(rig.storer.run_due(), ClipStorer::Step::Idle);
  rig.settings.organization = "org_2";
  rig.storer.run_due();
  EXPECT_EQ(stored_texts(rig.clips), std::vector<std::string>{"of org 2"});
  // The clip of org_1 was queued first yet does not block the one behind it; it stays counted
  // until its organization is back.
  EXPECT_EQ(rig.queue.queue->organizations(), (std::map<std::string, std::size_t>{{"org_1", 1}}));
  rig.settings.organization = "org_1";
  rig.storer.run_due();
  EXPECT_EQ(stored_texts(rig.clips), (std::vector<std::string>{"of org 2", "of org 1"}));
  EXPECT_EQ(rig.clips.saved[1].organization_id, std::optional<std::string>("org_1"));
}

}  // namespace
}  // namespace korvanta::capture::testing
