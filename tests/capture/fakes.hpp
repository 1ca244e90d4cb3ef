#pragma once
// Test doubles for the capture loop's ports, and a rig that steps the loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../commands/temp_dir.hpp"
#include "korvanta/capture/clip_storer.hpp"
#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/monitor.hpp"

namespace korvanta::capture::testing {

struct FakeClipboard : Clipboard {
  std::variant<std::string, ClipboardError> text = ClipboardError::not_available();
  std::variant<ClipboardImage, ClipboardError> image = ClipboardError::not_available();
  int reinitialized = 0;
  int text_reads = 0;
  std::optional<std::string> text_read_throws;  // a fault the text read raises

  Result<std::string, ClipboardError> read_text() override {
    ++text_reads;
    if (text_read_throws) throw std::runtime_error(*text_read_throws);
    if (auto* t = std::get_if<std::string>(&text)) return *t;
    return fail(std::get<ClipboardError>(text));
  }
  Result<ClipboardImage, ClipboardError> read_image() override {
    if (auto* i = std::get_if<ClipboardImage>(&image)) return *i;
    return fail(std::get<ClipboardError>(image));
  }
  void reinitialize() override { ++reinitialized; }
};

struct FakeForeground : ForegroundWindow {
  std::optional<std::string> current;
  std::optional<std::string> title() override { return current; }
};

struct FakeClock : Clock {
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1)};
  std::int64_t unix_ms = 1'700'000'000'000;
  void advance(std::chrono::milliseconds d) {
    mono += d;
    unix_ms += d.count();
  }
  std::chrono::steady_clock::time_point monotonic_now() override { return mono; }
  UtcDateTime utc_now() override { return UtcDateTime::from_unix_micros(unix_ms * 1000); }
  std::uint64_t unix_seconds() override { return static_cast<std::uint64_t>(unix_ms / 1000); }
};

// Upserts by content hash like the repository: the same hash answers the same id.
struct FakeClipStore : ClipStore {
  std::vector<db::NewClipboardEntry> saved;                   // every successful save
  std::deque<StoreError> save_failures;                       // next saves fail with these
  std::deque<Result<bool, StoreError>> remove_answers;        // next removes answer these (default: true)
  std::vector<std::pair<std::int64_t, std::string>> removed;  // every remove call
  std::map<std::pair<std::string, std::string>, std::int64_t> ids;
  std::int64_t next_id = 1;
  int save_calls = 0;

  bool database_answers = true;  // what answers() says
  int answer_checks = 0;
  // A failure for the saves of one content alone (none: it saves).
  std::function<std::optional<StoreError>(const db::NewClipboardEntry&)> fails;

  Result<SavedClip, StoreError> save(db::NewClipboardEntry entry) override {
    ++save_calls;
    if (fails) {
      if (auto e = fails(entry)) return fail(std::move(*e));
    }
    if (!save_failures.empty()) {
      StoreError e = save_failures.front();
      save_failures.pop_front();
      return fail(std::move(e));
    }
    const auto key = std::make_pair(entry.organization_id.value_or(""), entry.content_hash);
    auto [it, inserted] = ids.try_emplace(key, next_id);
    if (inserted) ++next_id;
    saved.push_back(std::move(entry));
    return SavedClip{it->second, inserted, UtcDateTime::from_unix_micros(save_calls)};
  }
  Result<bool, StoreError> remove(const SavedClip& row, const std::string& organization_id) override {
    removed.emplace_back(row.id, organization_id);
    if (remove_answers.empty()) return true;
    Result<bool, StoreError> a = remove_answers.front();
    remove_answers.pop_front();
    return a;
  }
  bool answers() override {
    ++answer_checks;
    return database_answers;
  }
};

struct Upload {
  std::string key;
  std::vector<std::uint8_t> body;
  std::string content_type;
};

struct FakeImageStore : ImageStore {
  std::vector<Upload> uploads;  // successful uploads
  std::deque<StoreError> upload_failures;
  std::vector<std::string> removed;  // every sweep_recorded call
  int upload_calls = 0;
  bool store_answers = true;  // what answers() says

  Result<void, StoreError> upload(const std::string& key, std::vector<std::uint8_t> body,
                                  const std::string& content_type) override {
    ++upload_calls;
    if (!upload_failures.empty()) {
      StoreError e = upload_failures.front();
      upload_failures.pop_front();
      return fail(std::move(e));
    }
    uploads.push_back({key, std::move(body), content_type});
    return {};
  }
  bool answers(const std::string&) override { return store_answers; }
  void sweep_recorded(const std::string& key) override { removed.push_back(key); }
};

struct FakeEmitter : Emitter {
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<std::string> failure;
  Result<void> emit(std::string_view event, std::string_view payload) override {
    events.emplace_back(std::string(event), std::string(payload));
    if (failure) return fail(*failure);
    return {};
  }
};

struct FakeSettings : CaptureSettings {
  std::optional<std::string> organization = "org_1";
  bool filter = false;
  std::optional<std::string> saved;        // signed in at the last end
  std::uint64_t changes = 0;               // sign-ins and sign-outs since the start
  std::atomic<int> organization_reads{0};  // capture and the storing worker both ask
  std::optional<std::string> organization_id() override {
    ++organization_reads;
    return organization;
  }
  bool secret_filter_enabled() override { return filter; }
  std::optional<std::string> saved_organization_id() override { return saved; }
  std::uint64_t session_changes() override { return changes; }
};

// The same session as another, without counting the storer's questions.
struct SameSession : CaptureSettings {
  FakeSettings& of;
  explicit SameSession(FakeSettings& settings) : of(settings) {}
  std::optional<std::string> organization_id() override { return of.organization; }
  bool secret_filter_enabled() override { return of.filter; }
};

struct RecordingConsole : Console {
  std::vector<std::string> lines;  // "out: ..." or "err: ..."
  void out(std::string_view line) override { lines.push_back("out: " + std::string(line)); }
  void err(std::string_view line) override { lines.push_back("err: " + std::string(line)); }
  std::vector<std::string> take() { return std::exchange(lines, {}); }
};

// A clip queue in a folder of its own, removed afterwards.
struct TempQueue {
  korvanta::testing::TempDir dir;
  std::unique_ptr<ClipQueue> queue;
  explicit TempQueue(Console& console, ClipQueueLimits limits = {}) {
    auto opened = ClipQueue::open(dir.path() / "queue", console, limits);
    if (!opened) throw std::runtime_error(opened.error());
    queue = std::move(*opened);
  }
};

struct Rig {
  FakeClipboard clipboard;
  FakeForeground foreground;
  FakeClock clock;
  FakeClipStore clips;
  FakeImageStore images;
  FakeEmitter emitter;
  FakeSettings settings;
  RecordingConsole console;
  TempQueue queue{console};
  ClipboardMonitorState state;
  CapturePorts ports{clipboard, foreground, clock, clips, images, emitter, settings, console, *queue.queue};
  SameSession storer_session{settings};
  ClipStorer storer{*queue.queue, {clips, images, emitter, storer_session, console, clock}};

  // Advances the clocks, then runs one cycle and lets the storer do what is due
  // (the loop's wait is the advance).
  void cycle(std::chrono::milliseconds after = std::chrono::milliseconds(1000)) {
    clock.advance(after);
    run_capture_cycle(state, ports);
    storer.run_due();
  }
};

// A w x h image whose pixels depend on seed.
inline ClipboardImage make_image(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = static_cast<std::uint8_t>(i * 7 + seed);
  ClipboardImage image;
  image.width = w;
  image.height = h;
  image.rgba = std::move(pixels);
  return image;
}

// The hash the loop keys an image by: MD5 of its RGBA pixels.
inline std::string md5_of(const ClipboardImage& image) { return md5_hex(std::span<const std::uint8_t>(*image.rgba)); }

}  // namespace korvanta::capture::testing
