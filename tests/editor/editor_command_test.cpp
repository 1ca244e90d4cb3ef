// The command with a hand-stepped scheduler: console lines in order, the answer,
// the 300 looks, and the edit file kept for the editor once it has answered;
// with the real dispatcher, open edits hold no command thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/post.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "../commands/temp_dir.hpp"
#include "editor_fakes.hpp"
#include "korvanta/editor/asio_scheduler.hpp"
#include "korvanta/editor/editor_command.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::editor {
namespace {

using namespace editor::testing;

// One edit from start to answer on the doubles. The answer callback keeps a pointer to this object
// and the console ports keep a reference to lines, so an EditRun must stay in place while queued
// work can still run.
struct EditRun {
  // Empty until the command answers.
  std::optional<commands::BodyResult> answer;
  // Counted because a second answer would otherwise just overwrite the first unseen.
  int answers = 0;
  Lines lines;
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  korvanta::testing::TempDir tmp;

  // The ports come back by value but share this run's launcher, scheduler and lines, so a test can
  // swap one port before start and still check the rest here.
  EditorPorts ports() { return fake_ports(launcher, scheduler, lines, tmp.path()); }
  // Only starts the command: the work waits in the manual scheduler until the test steps it with
  // run_one or run_all.
  void start(EditorPorts p, std::string content) {
    open_in_notepad_and_wait(p, std::move(content), [this](commands::BodyResult r) {
      ++answers;
      answer = std::move(r);
    });
  }
  bool temp_is_empty() const { return std::filesystem::is_empty(tmp.path()); }
  // After the answer the file the editor was given is still there, the user's
  // alone, and the editor can save it again.
  void expect_kept_for_the_editor() const {
    ASSERT_EQ(launcher->launched.size(), 1u);
    const auto& path = launcher->launched[0];
    struct stat file {}, folder {};
    // Checked before the file is reopened, because an ofstream would create a missing file and
    // hide that it had been removed.
    ASSERT_EQ(::lstat(path.c_str(), &file), 0) << path;
    ASSERT_EQ(::lstat(path.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // The path is temporary folder, then private folder, then file, so the temporary folder is two
    // parents up.
    EXPECT_EQ(path.parent_path().parent_path(), tmp.path());
    std::ofstream again(path, std::ios::trunc);
    again << "saved again";
    // Closed before good() is asked, since buffered text may fail only when it is flushed.
    again.close();
    EXPECT_TRUE(again.good()) << "a second save in the editor";
    EXPECT_EQ(*text::read_file(path), "saved again");
  }
};

TEST(EditorCommand, NoSaveAnswersTheOriginalAfter300LooksEvery200Ms) {
  EditRun run;
  run.start(run.ports(), "keep me");
  // Runs the preparation and all the looks in one go; no real time passes, because the scheduler
  // only records the pauses.
  run.scheduler->run_all();
  ASSERT_EQ(run.answers, 1);
  ASSERT_TRUE(run.answer->ok());
  // The answer is JSON text, hence the quotes inside the string. The first star opens the
  // optional, the second the result.
  EXPECT_EQ(**run.answer, "\"keep me\"");
  // One pause before each look: 300 times 200 ms, a minute of waiting for the user.
  EXPECT_EQ(run.scheduler->pauses.size(), 300u);
  for (auto p : run.scheduler->pauses) EXPECT_EQ(p, std::chrono::milliseconds(200));
  ASSERT_EQ(run.launcher->launched.size(), 1u);
  const auto path = run.launcher->launched[0];
  // The whole console output: unsuccessful looks print nothing of their own.
  EXPECT_EQ(run.lines.lines, (std::vector<std::string>{
                                 "out: Temporary file created: " + path.string(),
                                 "out: Opening Notepad with content...",
                                 "out:  Waiting for user modifications...",
                                 "out: \u2139\uFE0F  No modifications detected, returning original content",
                             }));
  run.expect_kept_for_the_editor();
}

TEST(EditorCommand, SavedChangeIsAnsweredOnceASecondLookReadsTheSame) {
  EditRun run;
  run.start(run.ports(), "before");
  ASSERT_TRUE(run.scheduler->run_one());  // prepare
  // Three looks that find the file as it was created.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.scheduler->run_one());
  const auto path = run.launcher->launched.at(0);
  // Gives the file's modification time room to differ from the recorded one where the file
  // system's clock ticks coarsely.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(path, std::ios::trunc) << "after  \n";
  // The fourth look sees the change and the fifth reads the same text again, which settles it.
  // That makes five pauses, three before the save and two after.
  run.scheduler->run_all();
  ASSERT_EQ(run.answers, 1);
  // Trailing blanks and the newline survive; the newline appears as \n because the answer is JSON.
  EXPECT_EQ(**run.answer, "\"after  \\n\"");
  EXPECT_EQ(run.scheduler->pauses.size(), 5u);
  EXPECT_EQ(run.lines.lines.back(), "out: Content modified by user");
  run.expect_kept_for_the_editor();
}

// A save in place truncates the file, then writes it: a look in between must
// not answer the empty (or half-written) file as the user's edit.
TEST(EditorCommand, ALookBetweenTruncateAndWriteIsNotTheAnswer) {
  EditRun run;
  run.start(run.ports(), "before");
  ASSERT_TRUE(run.scheduler->run_one());  // prepare
  const auto path = run.launcher->launched.at(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(path, std::ios::trunc).flush();  // truncated, not yet written
  // This look reads an empty file, which is a change from "before" but has been seen only once.
  ASSERT_TRUE(run.scheduler->run_one());
  std::ofstream(path, std::ios::trunc) << "after";
  // "after" differs from the empty text of the look before, so it counts as a first sighting and
  // the wait for a matching look starts over.
  ASSERT_TRUE(run.scheduler->run_one());
  EXPECT_EQ(run.answers, 0);  // "after" seen once so far
  // The next look reads "after" again and answers.
  run.scheduler->run_all();
  ASSERT_EQ(run.answers, 1);
  EXPECT_EQ(**run.answer, "\"after\"");
}

TEST(EditorCommand, LockedFileIsReportedEveryTenLooksThenTimesOut) {
  EditRun run;
  auto ports = run.ports();
  // A double is needed because file permissions do not stop a test that runs as root.
  ports.reader = [](const std::filesystem::path&) {
    return FileRead{FileRead::Status::permission_denied, "Permission denied"};
  };
  run.start(ports, "locked");
  run.scheduler->run_all();
  ASSERT_EQ(run.answers, 1);
  EXPECT_EQ(**run.answer, "\"locked\"");
  // The three opening lines hold a path that changes with each run, so they are copied from the
  // output; the rest is spelled out.
  std::vector<std::string> expected(run.lines.lines.begin(), run.lines.lines.begin() + 3);
  // Attempts 1, 11, 21 and so on to 291 give 30 lines. The next would be 301, past the last look.
  for (int attempt = 1; attempt <= 291; attempt += 10) {
    expected.push_back("out: Notepad still open, waiting... (attempt " + std::to_string(attempt) + ")");
  }
  // A file still locked at the end gets the timeout line, not the one for no modifications.
  expected.push_back("out: \u23F0 Timeout reached, returning original content");
  EXPECT_EQ(run.lines.lines, expected);
  run.expect_kept_for_the_editor();
}

TEST(EditorCommand, FailedLooksGoToStandardErrorAndTheLastAnswersTheOriginal) {
  EditRun run;
  auto ports = run.ports();
  ports.reader = [](const std::filesystem::path&) { return FileRead{FileRead::Status::failed, "I/O error"}; };
  run.start(ports, "orig");
  run.scheduler->run_all();
  EXPECT_EQ(**run.answer, "\"orig\"");
  // Unlike locked looks, each of the 300 failed ones prints a line, after the three opening lines.
  // No closing line follows, so the last one is still an error.
  ASSERT_EQ(run.lines.lines.size(), 3u + 300u);
  EXPECT_EQ(run.lines.lines.back(), "err: \u26A0\uFE0F  Error checking file: Failed to read file: I/O error");
}

TEST(EditorCommand, LaunchFailureAnswersTheErrorAndRemovesTheFile) {
  EditRun run;
  // The launcher records the path and then fails, so the file already exists when the command has
  // to clean up.
  run.launcher->error = "no application is set to open text files";
  run.start(run.ports(), "x");
  run.scheduler->run_all();
  ASSERT_EQ(run.answers, 1);
  ASSERT_FALSE(run.answer->ok());
  EXPECT_EQ(run.answer->error(), "Failed to open Notepad: no application is set to open text files");
  // Created and opening, but not the waiting line, since no look is ever scheduled.
  EXPECT_EQ(run.lines.lines.size(), 2u);
  // No editor holds the file, so it goes together with its private folder; this is the opposite of
  // a run whose launch worked.
  EXPECT_TRUE(run.temp_is_empty());
}

TEST(EditorCommand, UnusableTemporaryDirectoryAnswersTheCreateError) {
  EditRun run;
  auto ports = run.ports();
  ports.temp_dir = [] { return std::filesystem::path("/nonexistent-korvanta-dir"); };
  run.start(ports, "x");
  run.scheduler->run_all();
  ASSERT_FALSE(run.answer->ok());
  EXPECT_TRUE(run.answer->error().starts_with("Failed to create temp file: "));
  // Creation comes before launch, so its failure must stop the command before an editor is asked
  // for.
  EXPECT_TRUE(run.launcher->launched.empty());
}

// Eight open edits on real timers, a command pool of two threads: a quick
// command still answers at once, since the edits hold no pool thread.
TEST(EditorCommand, OpenEditsHoldNoCommandThread) {
  asio::io_context io;
  // Keeps io.run() from returning while no timer is pending, as before the first edit is
  // dispatched.
  auto guard = asio::make_work_guard(io);
  std::thread timers([&] { io.run(); });
  asio::thread_pool pool(2);
  commands::Dispatcher dispatcher([&pool](std::function<void()> task) { asio::post(pool, std::move(task)); });
  korvanta::testing::TempDir tmp;
  Lines lines;
  register_editor_commands(dispatcher, fake_ports(std::make_shared<RecordingLauncher>(),
                                                  std::make_shared<AsioEditScheduler>(io), lines, tmp.path()));
  dispatcher.add("quick", commands::Kind::async, [](const commands::CallContext&) { return commands::ok_null(); });

  // Atomic because replies may arrive on a thread other than the test's.
  std::atomic<int> edits_answered{0};
  // Eight edits against two pool threads: if each held a thread while waiting, the pool would be
  // full and "quick" would queue behind them.
  for (int i = 0; i < 8; ++i) {
    dispatcher.dispatch({"main", "open_in_notepad_and_wait", json::Value{{"content", "text " + std::to_string(i)}},
                         [&](commands::Reply) { ++edits_answered; }});
  }
  std::promise<commands::Reply> quick;
  const auto asked = std::chrono::steady_clock::now();
  dispatcher.dispatch({"main", "quick", json::Value::object(), [&](commands::Reply r) { quick.set_value(r); }});
  auto answered = quick.get_future();
  // An unsaved edit looks for a minute, so an answer within two seconds cannot have waited for one
  // to finish.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_TRUE(answered.get().ok);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_EQ(edits_answered.load(), 0);  // still looking

  // Drops the pending timers instead of sitting out the minute. The join must follow before the
  // locals go, because the edits still refer to lines and the counter, and destroying a joinable
  // std::thread ends the program.
  io.stop();
  timers.join();
}

TEST(EditorCommand, MissingContentIsRefusedByName) {
  // Runs each task at once on the calling thread, so reply is filled in when dispatch returns.
  commands::Dispatcher dispatcher([](std::function<void()> t) { t(); });
  Lines lines;
  korvanta::testing::TempDir tmp;
  auto scheduler = std::make_shared<ManualScheduler>();
  register_editor_commands(dispatcher, fake_ports(std::make_shared<RecordingLauncher>(), scheduler, lines, tmp.path()));
  EXPECT_EQ(dispatcher.kind_of("open_in_notepad_and_wait"), commands::Kind::deferred);
  commands::Reply reply;
  // The key is there but holds a number, and that is refused too.
  dispatcher.dispatch(
      {"main", "open_in_notepad_and_wait", json::Value{{"content", 5}}, [&](commands::Reply r) { reply = r; }});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("content"), std::string::npos) << reply.text;
  // Refused before anything was scheduled, so no file was made and no editor opened.
  EXPECT_TRUE(scheduler->queue.empty());
}

}  // namespace
}  // namespace korvanta::editor
