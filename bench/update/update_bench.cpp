// Download, verification (ED and Ed) and install of a 100 MiB package from a
// local https feed, and the peak memory of one whole update in its own process.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <spawn.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <random>

#include "../../tests/commands/temp_dir.hpp"
#include "../../tests/update/feed_server.hpp"
#include "../../tests/update/signing_kit.hpp"
#include "../../tests/update/update_feed_fixture.hpp"
#include "korvanta/update/install.hpp"
#include "korvanta/update/minisign.hpp"
#include "korvanta/update/updater.hpp"

extern char** environ;

namespace korvanta::update {
namespace {

using testing::FeedServer;
using testing::Route;

// 104,857,600 bytes, a multiple of 8, so the fill loop in Feed leaves no tail unwritten.
constexpr std::size_t kPackageBytes = 100 * 1024 * 1024;

// What the benchmarks share: a server, a signing key and one package with two signatures. dir is
// declared first and so destroyed last, after the server and the key that were built on its path.
struct Feed {
  korvanta::testing::TempDir dir;
  testing::TlsFiles tls;
  std::unique_ptr<FeedServer> server;
  std::unique_ptr<testing::MinisignKey> key;
  std::string package, sig_hashed, sig_legacy;

  Feed() {
    // The order matters: the server needs the TLS files, the signatures need the filled package,
    // and the manifest needs the server's address and the hashed signature.
    tls = testing::make_tls_files(dir.path());
    server = std::make_unique<FeedServer>(tls.cert.string(), tls.key.string());
    key = std::make_unique<testing::MinisignKey>(dir.path(), "bench");
    package.resize(kPackageBytes);
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(package.data() + i, &v, 8);
    }
    // The version given to the signer is the 0.2.0 that verify passes and the manifest names, so
    // the three must change together. The extra true below selects the legacy form.
    sig_hashed = key->sign(package, "version:0.2.0");
    sig_legacy = key->sign(package, "version:0.2.0", true);
    server->set_route("/pkg", Route{.status = 200, .body = package, .location = {}, .mode = Route::Mode::whole});
    server->set_route("/manifest.json",
                      Route{.status = 200,
                            .body = testing::manifest_json("0.2.0", server->url("/pkg"), package.size(), sig_hashed),
                            .location = {},
                            .mode = Route::Mode::whole});
  }
  PublicKey public_key() const { return *parse_configured_public_key(key->pubkey_base64()); }
  // A view without a copy; it holds as long as package is neither resized nor destroyed.
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()};
  }
};

// Built once, on the first call. Each benchmark calls this before its timed loop, so making the
// keys, filling the package and signing it stay out of the figures.
Feed& feed() {
  static Feed f;
  return f;
}

void BM_Download(benchmark::State& state) {
  Feed& f = feed();
  FetchLimits limits = package_fetch_limits();
  // The expected length is set to the package's real size, in place of whatever the general
  // package limits hold.
  limits.exact_bytes = f.package.size();
  for (auto _ : state) {
    auto body = https_get(
        FetchRequest{.url = f.server->url("/pkg"), .ca_file = f.tls.cert.string(), .limits = limits, .on_chunk = {}});
    if (!body) state.SkipWithError(body.error().c_str());
    // Keeps the compiler from dropping the result as unused.
    benchmark::DoNotOptimize(body);
  }
  // Total bytes over all passes, from which the library prints a rate per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.package.size()));
}

// The body of both verification benchmarks, which differ in the signature alone. The key is parsed
// before the loop, so parsing is not timed.
void verify(benchmark::State& state, const std::string& sig) {
  Feed& f = feed();
  const PublicKey key = f.public_key();
  for (auto _ : state) {
    auto ok = verify_package(key, sig, f.bytes(), "0.2.0");
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.package.size()));
}
void BM_VerifyHashedED(benchmark::State& state) { verify(state, feed().sig_hashed); }
void BM_VerifyLegacyEd(benchmark::State& state) { verify(state, feed().sig_legacy); }

void BM_Install(benchmark::State& state) {
  Feed& f = feed();
  korvanta::testing::TempDir dir;
  const auto target = dir.path() / "korvanta";
  // Written once, outside the loop: the first pass installs over these 3 bytes, later ones over
  // the package installed before.
  testing::write_file(target, "old");
  for (auto _ : state) {
    auto ok = install_executable(target, f.bytes());
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.package.size()));
}

// Runs a program with its output discarded; its exit code, or -1. While it
// runs, `sample` is called with its pid every 2 ms.
int run_quietly(std::vector<std::string> args, const std::function<void(pid_t)>& sample = {}) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptors 1 and 2 are opened on /dev/null in the child alone; this process keeps its own
  // output.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a path to the program.
  const int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // With a sampler, WNOHANG makes waitpid return 0 while the child runs, and the body samples and
  // sleeps. Without one, waitpid blocks and does not return 0, so the empty function is never
  // called.
  while (::waitpid(pid, &status, sample ? WNOHANG : 0) == 0) {
    sample(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's own high-water mark of resident memory (VmHWM), in KiB. Its
// rusage would not do: a child spawned from this large process inherits this
// process's figure.
long vm_hwm_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // For "VmHWM:   51200 kB", the text after the sixth character goes to stol, which skips the
    // blanks and stops at the unit: 51200. A process that has already ended has no such line and
    // gives 0, which cannot raise the maximum.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// korvanta-update-once in its own process: check, download, verify, install;
// its peak resident set is sampled while it runs.
void BM_WholeUpdateInItsOwnProcess(benchmark::State& state) {
  Feed& f = feed();
  korvanta::testing::TempDir dir;
  const std::string target = (dir.path() / "korvanta").string();
  // The highest sample over all passes, not an average. As VmHWM never falls during a program's
  // run, a late sample also covers earlier peaks.
  long max_rss_kib = 0;
  for (auto _ : state) {
    // Put back in each pass, so each update starts from the old file. This small write is inside
    // the timed loop.
    testing::write_file(target, "old");
    const int code = run_quietly({KORVANTA_UPDATE_ONCE, "--endpoint", f.server->url("/manifest.json"), "--pubkey",
                                  f.key->pubkey_base64(), "--ca-file", f.tls.cert.string(), "--target", target},
                                 [&](pid_t pid) { max_rss_kib = std::max(max_rss_kib, vm_hwm_kib(pid)); });
    if (code != 0) state.SkipWithError("the update failed");
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(max_rss_kib) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.package.size()));
}

// Peers on the same bytes: the curl tool fetching the package, minisign verifying it.
void BM_PeerCurlToolDownload(benchmark::State& state) {
  Feed& f = feed();
  for (auto _ : state) {
    // --cacert makes curl accept the local server's own certificate. The time includes starting
    // the process, which the in-process download does not have.
    if (run_quietly({"/usr/bin/curl", "-sSf", "--cacert", f.tls.cert.string(), "-o", "/dev/null",
                     f.server->url("/pkg")}) != 0) {
      state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.package.size()));
}

void BM_PeerMinisignToolVerifyED(benchmark::State& state) {
  Feed& f = feed();
  const auto file = f.dir.path() / "package";
  const auto pub = f.dir.path() / "package.pub";
  testing::write_file(file, f.package);
  // minisign looks for the signature beside the file, under its name with .minisig added. The
  // files are written before the loop, so the timed part is the tool's run.
  testing::write_file(file.string() + ".minisig", f.sig_hashed);
  // The configured key is base64 of the whole public key file, so it is decoded once to get the
  // file that -p expects.
  testing::write_file(pub, testing::base64_decode(f.key->pubkey_base64()));
  for (auto _ : state) {
    if (run_quietly({"/usr/bin/minisign", "-V", "-q", "-p", pub.string(), "-m", file.string()}) != 0) {
      state.SkipWithError("minisign failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.package.size()));
}

// Wall time is used because much of the work is done by the server or by child processes, which
// the benchmark thread's own CPU time would miss. MinTime repeats the loop until about 2 s have
// been measured.
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PeerCurlToolDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_VerifyHashedED)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_VerifyLegacyEd)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PeerMinisignToolVerifyED)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// A fixed 5 passes instead of a minimum time, so the peak is taken over the same number of updates
// in each run.
BENCHMARK(BM_WholeUpdateInItsOwnProcess)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace korvanta::update

BENCHMARK_MAIN();
