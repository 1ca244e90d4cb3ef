// copy_image of a 3840x2160 screenshot-like clip: each step on its own, the whole
// command, a paste by xclip, and the peak resident memory. Needs the S3 test
// store and the test X server (bench/images/run.sh starts them).
//   copy_image_bench [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/png_codec.hpp"
#include "korvanta/images/image_commands.hpp"
#include "korvanta/images/image_decode.hpp"
#include "korvanta/platform/x11_clipboard_owner.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/session/user_session.hpp"
#include "sample_images.hpp"
#include "xclip_feed.hpp"

namespace {

using namespace korvanta;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The vector comes in by value, so sorting leaves the caller's samples in order. An even count
// takes the upper of the two middle values: 4 samples give the one at index 2. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so one reading after the
// rounds covers the largest moment of the run.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that atoi reads as 0, or a negative number, is raised to 1, so each median has at least
  // one sample.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const char* display = std::getenv("KORVANTA_TEST_DISPLAY");
  if (!display || !std::getenv("R2_ACCOUNT_ENDPOINT")) {
    std::fprintf(stderr, "KORVANTA_TEST_DISPLAY and R2_* must be set (run bench/images/run.sh)\n");
    return 2;
  }
  const std::uint32_t w = 3840, h = 2160;
  const auto pixels = platform::testing::screenshot_pixels(w, h, 7);
  auto png = capture::encode_png(w, h, pixels);
  if (!png) return 1;
  const std::string org = "bench_images";
  // The name hashes the raw pixels and not the PNG bytes, so a change in the encoder leaves the
  // key as it was.
  const std::string key = "images/" + org + "/" + capture::md5_hex(std::span<const std::uint8_t>(pixels)) + ".png";
  if (auto up = r2::upload_object(key, *png, "image/png"); !up) {
    std::fprintf(stderr, "upload failed: %s\n", up.error().c_str());
    return 1;
  }
  // The session gets the same org that stands in the key's path.
  session::set_user_session("bench", org, "bench@example.test");
  platform::X11ClipboardOwnerOptions options;
  options.display = display;
  auto owner = std::make_shared<platform::X11ClipboardOwner>(options);
  const images::ImagePorts ports = images::real_image_ports(owner);
  // Taken once the source pixels and their PNG are in memory, so the rise up to the last figure
  // belongs to the rounds.
  const long rss_before = peak_rss_kib();

  std::vector<double> download, decode, encode, own, whole, paste;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    auto bytes = ports.download(key);
    download.push_back(ms_since(t));
    t = Clock::now();
    auto decoded = images::decode_image(*bytes);
    decode.push_back(ms_since(t));
    t = Clock::now();
    auto encoded = capture::encode_png(decoded->width, decoded->height, decoded->rgba);
    encode.push_back(ms_since(t));
    t = Clock::now();
    // The PNG is moved into the owner, so encoded must not be used after this call.
    if (auto set = owner->set_png(std::move(*encoded)); !set) {
      std::fprintf(stderr, "ownership failed: %s\n", set.error().c_str());
      return 1;
    }
    own.push_back(ms_since(t));

    t = Clock::now();
    // This starts again from the key and gets none of the data decoded or encoded above, so its
    // time can be set against the sum of the single steps.
    if (auto r = images::copy_image(ports, key); !r) {
      std::fprintf(stderr, "copy_image failed: %s\n", r.error().c_str());
      return 1;
    }
    whole.push_back(ms_since(t));
    t = Clock::now();
    auto pasted = platform::testing::xclip_get(display, "image/png");
    paste.push_back(ms_since(t));
    if (!pasted) {
      std::fprintf(stderr, "paste failed\n");
      return 1;
    }
  }
  std::printf("copy_image of a %ux%u clip (PNG %zu bytes), median of %d rounds:\n", w, h, png->size(), rounds);
  std::printf("  download      %8.1f ms\n", median(download));
  std::printf("  decode        %8.1f ms\n", median(decode));
  std::printf("  encode PNG    %8.1f ms\n", median(encode));
  std::printf("  ownership     %8.1f ms\n", median(own));
  std::printf("  whole command %8.1f ms\n", median(whole));
  std::printf("  paste (xclip -o -t image/png, INCR) %8.1f ms\n", median(paste));
  // Integer division drops the fraction: 204799 KiB prints as 199 MiB.
  std::printf("peak RSS: %ld MiB (%ld MiB before the first copy, the source pixels included)\n", peak_rss_kib() / 1024,
              rss_before / 1024);
  return 0;
}
