// Capture figures (a program, not a test): PNG settings on a 4K screenshot,
// copy -> row latency for text, long texts each followed by a small one, and
// the loop's CPU time while a 4K image sits on the clipboard. Needs the test
// services: scripts/with-services.sh build-*/bench/capture/capture_bench
// (--long-texts-only: the long texts alone).
#include <sys/resource.h>
#include <zlib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/app/capture_ports.hpp"
#include "korvanta/capture/monitor.hpp"
#include "korvanta/capture/png_codec.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/db/long_text_pieces.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"
#include "korvanta/session/user_session.hpp"
#include "sample_images.hpp"
#include "xclip_feed.hpp"

namespace {

using namespace std::chrono_literals;
using namespace korvanta;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// User plus system time of the whole process, so the threads behind the pool and the monitor count
// as well as main's, while child processes do not. It is a running total: the cost of a stretch is
// the difference of two readings.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct QuietConsole : capture::Console {
  void out(std::string_view) override {}
  void err(std::string_view line) override {
    // A string_view need not end in a zero byte, so its length goes in as the precision of %.*s.
    std::fprintf(stderr, "  loop: %.*s\n", static_cast<int>(line.size()), line.data());
  }
};

struct NullEmitter : capture::Emitter {
  Result<void> emit(std::string_view, std::string_view) override { return {}; }
};

// Asks the session on each call and keeps no copy, so the clear_user_session before the idle
// measurement also reaches monitors that are given this same object.
struct FixedOrganization : capture::CaptureSettings {
  std::optional<std::string> organization_id() override { return session::get_organization_id(); }
  bool secret_filter_enabled() override { return false; }
};

// Plain ASCII words, or characters of a large set of Chinese-like ones in no
// order, up to about `bytes`, after a tag that keeps each text new.
std::string long_text(std::size_t bytes, bool chinese_like, const std::string& tag) {
  std::string text = tag + " ";
  // The fixed seed gives the same words on each run; only the tag makes one text differ from
  // another of the same kind and size.
  std::mt19937 rng(7);
  static const char* const words[] = {"clip", "board", "history", "search", "text", "copied", "paste", "window"};
  // The loop ends at the first length at or past `bytes`, so a text can run over by up to 7 bytes
  // ("history" and its separator are 8). Callers therefore look for text.size(), not for the size
  // they asked for.
  while (text.size() < bytes) {
    if (chinese_like) {
      // The range 0x4E00 to 0x9C1F lies wholly within three-byte UTF-8 and below the surrogates,
      // so the three appends make valid text for each value. 0x4E00 becomes E4 B8 80.
      const std::uint32_t cp = 0x4E00 + rng() % 20000;
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text += words[rng() % 8];
      text += rng() % 12 == 0 ? "\n" : " ";
    }
  }
  return text;
}

// Milliseconds from `since` until a clip of exactly `bytes` bytes has a row
// newer than `after_id`; negative when none came within the limit.
double row_after(db::DbPool& pool, std::size_t bytes, std::int64_t after_id, Clock::time_point since) {
  // Length stands in for content, which spares sending up to 30 MB with each poll. It works only
  // while no other new clip has the same length, hence the id bound as well.
  db::Query q("SELECT id FROM clipboard_entries WHERE id > $1 AND octet_length(content) = $2 LIMIT 1");
  q.bind(after_id).bind(static_cast<std::int64_t>(bytes));
  while (ms_since(since) < 120000) {
    // A failed fetch counts as "no row yet" and is tried again until the limit. The pause below
    // means a row can be seen some 10 ms after it was written.
    auto rows = pool.fetch(q);
    if (rows && !rows->empty()) return ms_since(since);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

void png_sweep(const std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h, const char* label) {
  struct Filter {
    const char* name;
    int mask;
  };
  struct Strategy {
    const char* name;
    int value;
  };
  const Filter filters[] = {{"none", PNG_FILTER_NONE},
                            {"sub", PNG_FILTER_SUB},
                            {"up", PNG_FILTER_UP},
                            {"paeth", PNG_FILTER_PAETH},
                            {"adaptive", PNG_ALL_FILTERS}};
  const Strategy strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"rle", Z_RLE}};
  std::printf("\nPNG settings on %s (%ux%u, %.1f MB RGBA): median of 3 encodes\n", label, w, h,
              static_cast<double>(pixels.size()) / 1e6);
  std::printf("  %-5s %-9s %-9s %10s %10s\n", "level", "filter", "strategy", "ms", "KB");
  for (int level : {1, 3, 6, 9}) {
    for (const auto& f : filters) {
      for (const auto& s : strategies) {
        // Level 9 runs with the default strategy only, which leaves 50 lines in the table: 3
        // levels x 5 filters x 3 strategies, plus 5.
        if (level == 9 && s.value != Z_DEFAULT_STRATEGY) continue;
        std::vector<double> times;
        std::size_t size = 0;
        for (int i = 0; i < 3; ++i) {
          const auto t = Clock::now();
          auto png = capture::encode_png(w, h, pixels, capture::PngSettings{level, f.mask, s.value});
          times.push_back(ms_since(t));
          // A failed encode shows as 0 KB, and its time still enters the median. The size is that
          // of the last of the three encodes.
          size = png.ok() ? png->size() : 0;
        }
        std::sort(times.begin(), times.end());
        std::printf("  %-5d %-9s %-9s %10.0f %10zu\n", level, f.name, s.name, times[1], size / 1024);
      }
    }
  }
}

// Encodes without a settings argument but prints CAPTURE_PNG_SETTINGS, so the line is true only as
// long as encode_png defaults to that constant. With five sorted times, index 2 is the median and
// 0 and 4 are the extremes.
void chosen_settings(const std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h, const char* label) {
  std::vector<double> times;
  std::size_t size = 0;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    auto png = capture::encode_png(w, h, pixels);
    times.push_back(ms_since(t));
    size = png.ok() ? png->size() : 0;
  }
  std::sort(times.begin(), times.end());
  const auto& s = capture::CAPTURE_PNG_SETTINGS;
  std::printf("  %s: level %d, filter mask 0x%02x, strategy %d: median %.0f ms (best %.0f, worst %.0f), %zu KB\n",
              label, s.compression_level, s.filters, s.strategy, times[2], times[0], times[4], size / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 60;
  bool png_only = false;
  bool long_texts_only = false;
  for (int i = 1; i < argc; ++i) {
    // The value is consumed by the ++i, so it is not read as an option itself. As the last
    // argument, without a value, the option is ignored and 60 seconds stay in force; atoi turns a
    // non-number into 0.
    if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) idle_seconds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--png-only") == 0) png_only = true;
    if (std::strcmp(argv[i], "--long-texts-only") == 0) long_texts_only = true;
  }
  const std::uint32_t w = 3840, h = 2160;
  const auto screenshot = platform::testing::screenshot_pixels(w, h, 7);
  if (!long_texts_only) {
    png_sweep(screenshot, w, h, "a screenshot-like picture");
    std::printf("\nChosen PNG settings, 5 encodes:\n");
    chosen_settings(screenshot, w, h, "4K screenshot");
  }
  // Leaves before the environment is read, so the PNG figures need neither a display nor a
  // database.
  if (png_only) return 0;

  const char* display_env = std::getenv("KORVANTA_TEST_DISPLAY");
  const char* pg = std::getenv("KORVANTA_TEST_PG_URL");
  if (!display_env || !pg) {
    std::fprintf(stderr,
                 "KORVANTA_TEST_DISPLAY and KORVANTA_TEST_PG_URL are needed: run through scripts/with-services.sh\n");
    return 1;
  }
  const std::string display = display_env;
  // The process id keeps runs at the same time on one server out of each other's database.
  const std::string db_name = "korvanta_capture_bench_" + std::to_string(::getpid());
  {
    auto admin = db::DbPool::connect(pg);
    if (!admin || !(*admin)->execute(db::Query("CREATE DATABASE \"" + db_name + "\""))) {
      std::fprintf(stderr, "cannot create the bench database\n");
      return 1;
    }
  }
  std::string url = pg;
  // Swaps the database name behind the last slash: ".../postgres" becomes
  // ".../korvanta_capture_bench_123". Whatever follows the name in the URL is cut off with it.
  url = url.substr(0, url.rfind('/') + 1) + db_name;
  auto pool = db::init_database_at(url);
  if (!pool) {
    std::fprintf(stderr, "database: %s\n", pool.error().text().c_str());
    return 1;
  }
  session::set_user_session("uid_bench", "org_bench", "bench@example.test");

  QuietConsole console;
  NullEmitter emitter;
  FixedOrganization settings;
  app::DbClipStore clips(*pool);
  app::R2ImageStore images;
  platform::X11ForegroundWindow foreground(display);
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char queue_folder[] = "/tmp/korvanta-capture-bench.XXXXXX";
  if (::mkdtemp(queue_folder) == nullptr) {
    std::fprintf(stderr, "cannot make a queue folder\n");
    return 1;
  }
  auto opened_queue = capture::ClipQueue::open(std::string(queue_folder) + "/queue", console);
  if (!opened_queue) {
    std::fprintf(stderr, "queue: %s\n", opened_queue.error().c_str());
    return 1;
  }
  capture::ClipQueue& queue = **opened_queue;

  {  // copy -> row latency for text
    platform::testing::clear_clipboard(display);
    platform::X11Clipboard clipboard(platform::X11ClipboardOptions{display});
    // Declared after the clipboard and so destroyed before it at the end of the block. Each
    // measurement builds its own pair this way, while the queue, stores and settings are shared by
    // them all.
    capture::ClipboardMonitor monitor(
        {clipboard, foreground, capture::system_clock(), clips, images, emitter, settings, console, queue});
    std::vector<double> latencies;
    std::mt19937 rng(std::random_device{}());
    for (int i = 0; i < 20; ++i) {
      // Copies land at random points of the one-second cycle, as a user's do.
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1000));
      const std::string text = "bench text " + std::to_string(i) + " " + std::to_string(std::random_device{}());
      db::Query q("SELECT 1 FROM clipboard_entries WHERE content = $1");
      q.bind(text);
      // The clock starts before xclip_put, so the time xclip needs to take the clipboard is part
      // of the latency.
      const auto t = Clock::now();
      platform::testing::xclip_put(display, text);
      // A copy that gets no row within 10 seconds is not dropped: it enters the figures as about
      // 10,000 ms and shows up as the worst.
      while (ms_since(t) < 10000) {
        auto rows = (*pool)->fetch(q);
        if (rows && !rows->empty()) break;
        std::this_thread::sleep_for(5ms);
      }
      latencies.push_back(ms_since(t));
    }
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("\nText copy -> row, 20 copies: median %.0f ms, worst %.0f ms, best %.0f ms\n",
                (sorted[9] + sorted[10]) / 2, sorted.back(), sorted.front());
  }

  {  // a long text, then 0.3 s later a small one, with the long texts' pieces taken beside capture as the program does
    db::LongTextPieces pieces(*pool);
    pieces.wake();
    platform::testing::clear_clipboard(display);
    platform::X11Clipboard clipboard(platform::X11ClipboardOptions{display});
    capture::ClipboardMonitor monitor(
        {clipboard, foreground, capture::system_clock(), clips, images, emitter, settings, console, queue});
    std::printf("\nA long text copied, a small one 0.3 s later (times from each one's copy):\n");
    struct Size {
      const char* what;
      std::size_t bytes;
      bool chinese_like;
    };
    int n = 0;
    for (const Size size : {Size{"1 MB ASCII", 1'000'000, false}, Size{"11 MB ASCII", 11'000'000, false},
                            Size{"30 MB ASCII", 30'000'000, false}, Size{"31.8 MB Chinese-like", 31'800'000, true}}) {
      const std::string big = long_text(size.bytes, size.chinese_like, "long " + std::to_string(++n));
      const std::string small = "small after " + std::to_string(n) + " " + std::to_string(std::random_device{}());
      // The highest id before the copy keeps older clips of equal length out of row_after. "bench
      // text 10 " and "small after 1 " are both 14 characters before their random number, so such
      // a match can really happen. An empty table gives 0.
      auto last = (*pool)->fetch(db::Query("SELECT coalesce(max(id), 0) AS id FROM clipboard_entries"));
      std::int64_t after = 0;
      if (last && !last->empty()) {
        if (auto id = (*last)[0].int64("id")) after = *id;
      }
      const auto big_copied = Clock::now();
      platform::testing::xclip_put(display, big);
      const double owned = ms_since(big_copied);
      std::this_thread::sleep_for(300ms);
      const auto small_copied = Clock::now();
      platform::testing::xclip_put(display, small);
      // The two waits run one after the other, so a small row that came before the long one is
      // only noticed once the long one is there. If the long row never comes, the small one has
      // little more than the gap between the copies left of its own 120 seconds.
      const double big_row = row_after(**pool, big.size(), after, big_copied);
      const double small_row = row_after(**pool, small.size(), after, small_copied);
      // Puts both rows on the clock of the long copy: the difference of the two ms_since calls is
      // the gap between the copies. With the small copy 350 ms after the long one, a long row at
      // 2000 ms and a small row at 2650 ms, the result is 2650 + 350 - 2000 = 1000 ms. It is -1
      // when either row is missing.
      const double small_after_big =
          small_row < 0 || big_row < 0 ? -1 : small_row + ms_since(big_copied) - ms_since(small_copied) - big_row;
      std::printf(
          "  %-22s owned after %5.0f ms; its row %6.0f ms; the small row %6.0f ms (%6.0f ms after the long row)\n",
          size.what, owned, big_row, small_row, small_after_big);
      std::fflush(stdout);
    }
    pieces.stop();
  }

  // The loop's CPU time while a 4K image stays on the clipboard.
  const std::string png = long_texts_only ? std::string() : platform::testing::png_file(w, h, screenshot);
  // The same measurement twice, with and without reuse of an unchanged image, each on a new
  // clipboard object so that its fetch count starts afresh.
  for (const bool reuse : {true, false}) {
    if (long_texts_only) break;
    platform::testing::clear_clipboard(display);
    platform::X11ClipboardOptions options{display};
    options.reuse_unchanged_image = reuse;
    platform::X11Clipboard clipboard(options);
    session::clear_user_session();  // nothing uploaded: only the polling is measured
    capture::ClipboardMonitor monitor(
        {clipboard, foreground, capture::system_clock(), clips, images, emitter, settings, console, queue});
    platform::testing::xclip_put(display, png, "image/png");
    std::this_thread::sleep_for(4s);  // seen, settled and skipped
    // Read after the settling time, so the first fetch and the handling of the image stay out of
    // the CPU figure.
    const double cpu_before = cpu_seconds();
    const auto wall = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu = cpu_seconds() - cpu_before;
    // The CPU share is taken against measured time, not the requested seconds: 0.6 s over 60 s is
    // 1.0%. The fetch count covers the clipboard object's whole life, including the 4 seconds
    // before the measurement.
    std::printf("Idle %d s with a %ux%u PNG on the clipboard, %s: %.2f s CPU (%.1f%% of one core), %zu image fetches\n",
                idle_seconds, w, h, reuse ? "unchanged owner reused (XFixes)" : "fetched every cycle", cpu,
                100.0 * cpu / (ms_since(wall) / 1000.0), clipboard.image_fetch_count());
  }
  platform::testing::clear_clipboard(display);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, so the database is still dropped
  // below.
  std::filesystem::remove_all(queue_folder, ec);
  pool->reset();
  auto admin = db::DbPool::connect(pg);
  // PostgreSQL cannot drop the database a session is connected to, so this goes through the
  // original URL. FORCE ends sessions still open on the bench database, which would otherwise make
  // the drop fail.
  if (admin) (void)(*admin)->execute(db::Query("DROP DATABASE IF EXISTS \"" + db_name + "\" WITH (FORCE)"));
  return 0;
}
