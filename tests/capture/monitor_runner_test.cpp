// The loop's runner: the start line, one cycle a tick on its own thread, stop on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes.hpp"

namespace korvanta::capture::testing {
namespace {

using namespace std::chrono_literals;

struct CountingClipboard : Clipboard {
  std::atomic<int> reads{0};
  std::atomic<bool> throw_once{false};
  Result<std::string, ClipboardError> read_text() override {
    ++reads;
    if (throw_once.exchange(false)) throw std::runtime_error("driver fault");
    return fail(ClipboardError::not_available());
  }
  Result<ClipboardImage, ClipboardError> read_image() override { return fail(ClipboardError::not_available()); }
  void reinitialize() override {}

  // Whether it tells of changes, and how far off each wait's deadline was.
  bool tells = false;
  std::mutex waits_mutex;
  std::vector<std::chrono::steady_clock::duration> waits;
  bool tells_changes() override { return tells; }
  bool wait_for_change(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
    {
      std::lock_guard lock(waits_mutex);
      waits.push_back(deadline - std::chrono::steady_clock::now());
    }
    return Clipboard::wait_for_change(deadline, std::move(stop));
  }
  std::vector<std::chrono::steady_clock::duration> recorded_waits() {
    std::lock_guard lock(waits_mutex);
    return waits;
  }
};

struct LockedConsole : Console {
  std::mutex mutex;
  std::vector<std::string> lines;
  void out(std::string_view l) override { add("out: " + std::string(l)); }
  void err(std::string_view l) override { add("err: " + std::string(l)); }
  void add(std::string l) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(l));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

template <class F>
bool eventually(F&& f) {
  for (int i = 0; i < 200; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

// Every port of a running loop, as fakes.
struct RunnerFakes {
  CountingClipboard clipboard;
  FakeForeground foreground;
  FakeClipStore clips;
  FakeImageStore images;
  FakeEmitter emitter;
  FakeSettings settings;
  LockedConsole console;
  TempQueue queue{console};

  CapturePorts ports() {
    return {clipboard, foreground, system_clock(), clips, images, emitter, settings, console, *queue.queue};
  }
};

TEST(MonitorRunner, PrintsTheStartLineCyclesAndStops) {
  RunnerFakes f;
  auto& clipboard = f.clipboard;
  auto& console = f.console;
  clipboard.throw_once = true;
  {
    ClipboardMonitor monitor(f.ports());
    ASSERT_TRUE(eventually([&] { return clipboard.reads >= 2; }));
    monitor.stop();
    const int after_stop = clipboard.reads;
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(clipboard.reads, after_stop);
  }
  const auto lines = console.snapshot();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "out: 🔍 Clipboard monitoring started (text + images)...");
  // A fault inside a cycle is printed and the loop goes on.
  EXPECT_EQ(lines[1], "err: ❌ Clipboard capture cycle failed: driver fault");
}

// After a cycle the loop looks again within a second, unless the clipboard
// tells of each change: then only a change (or the half-minute look) wakes it.
struct WaitCase {
  std::string name;
  bool tells;
  std::chrono::milliseconds longest;
  std::chrono::milliseconds shortest;
};

class MonitorWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(MonitorWaits, AfterACycleTheWaitLastsAsLongAsTheClipboardAllows) {
  const auto& c = GetParam();
  RunnerFakes f;
  f.clipboard.tells = c.tells;
  ClipboardMonitor monitor(f.ports());
  ASSERT_TRUE(eventually([&] { return f.clipboard.recorded_waits().size() >= 2; }));
  monitor.stop();
  const auto waits = f.clipboard.recorded_waits();
  // The first look comes a poll interval after the start either way.
  EXPECT_LE(waits[0], std::chrono::steady_clock::duration(CLIPBOARD_POLL_INTERVAL));
  EXPECT_LE(waits[1], std::chrono::steady_clock::duration(c.longest));
  EXPECT_GT(waits[1], std::chrono::steady_clock::duration(c.shortest));
}

INSTANTIATE_TEST_SUITE_P(Table, MonitorWaits,
                         ::testing::Values(WaitCase{"polled", false, CLIPBOARD_POLL_INTERVAL, 500ms},
                                           WaitCase{"told_of_changes", true, CLIPBOARD_TOLD_INTERVAL, 25s}),
                         [](const ::testing::TestParamInfo<WaitCase>& param_info) { return param_info.param.name; });

TEST(MonitorRunner, DestructionStopsARunningLoop) {
  RunnerFakes f;
  auto& clipboard = f.clipboard;
  auto monitor = std::make_unique<ClipboardMonitor>(f.ports());
  ASSERT_TRUE(eventually([&] { return clipboard.reads >= 1; }));
  monitor.reset();  // joins; the ports may go away afterwards
  const int reads = clipboard.reads;
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(clipboard.reads, reads);
}

TEST(MonitorRunner, StopEndsBothThreadsAndLeavesUnstoredClipsQueuedOnDisk) {
  FakeClipboard clipboard;
  clipboard.text = std::string("kept for the next start");
  FakeForeground foreground;
  FakeClipStore clips;
  for (int i = 0; i < 100; ++i) clips.save_failures.push_back(StoreError("no connection"));
  FakeImageStore images;
  FakeEmitter emitter;
  FakeSettings settings;
  LockedConsole console;
  korvanta::testing::TempDir dir;
  const auto folder = dir.path() / "queue";
  {
    auto queue = ClipQueue::open(folder, console);
    ASSERT_TRUE(queue.ok());
    ClipboardMonitor monitor({clipboard, foreground, system_clock(), clips, images, emitter, settings, console, **queue});
    ASSERT_TRUE(eventually([&] {
      const auto lines = console.snapshot();
      return std::find(lines.begin(), lines.end(), "out: ⏳ Clipboard entry queued until it can be saved: no connection") !=
             lines.end();
    }));
    monitor.stop();
    const int attempts = clips.save_calls;
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(clips.save_calls, attempts);
  }
  auto reopened = ClipQueue::open(folder, console);
  ASSERT_TRUE(reopened.ok());
  auto taken = (*reopened)->take_oldest("org_1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->clip.entry.content, "kept for the next start");
}

}  // namespace
}  // namespace korvanta::capture::testing
