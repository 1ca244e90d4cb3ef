// Uploads and downloads a 4K RGBA screenshot's worth of bytes (3840x2160x4)
// with our client and with the curl tool (--aws-sigv4) against the store in
// R2_*, and prints the times and their ratio. Run through bench/r2/run.sh.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "korvanta/r2/config.hpp"
#include "korvanta/r2/crypto.hpp"
#include "korvanta/r2/objects.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using korvanta::r2::Bytes;

// 33,177,600 bytes, about 33.2 MB. The product fits in 32-bit unsigned arithmetic.
constexpr std::size_t kObjectSize = 3840u * 2160u * 4u;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An even count averages the two middle values. The vector must not be empty, as the even branch
// would then index before its start; main keeps rounds at 1 or more.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs curl with the given arguments; its credentials arrive on stdin as a
// config file so they never show on a command line. Answers the exit status.
int run_curl(const std::vector<std::string>& args, const std::string& user) {
  // in[0] is the read end and becomes curl's stdin; in[1] stays with this process to write the
  // config.
  int in[2];
  if (::pipe(in) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // If the child kept a copy of the write end, it would hold its own stdin open and never see the
  // end of the config.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  // "-K -" makes curl read its config from stdin, and --fail turns an HTTP error status into a
  // nonzero exit, which the callers test.
  std::vector<std::string> all = {"curl", "-sS", "--fail", "-K", "-"};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of all, so that vector must stay unchanged until the
  // spawn is done. The list has to end with a null pointer.
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The result is an error number, 0 for success; errno is not the place to look.
  const int rc = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return -1;
  }
  // One line in curl's config syntax, user = "ID:SECRET". Closing the write end after it gives
  // curl the end of file it waits for.
  const std::string config = "user = \"" + user + "\"\n";
  (void)!::write(in[1], config.data(), config.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and answers -1, which no real exit status (0 to
  // 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto config = korvanta::r2::load_r2_config();
  if (!config) {
    std::fprintf(stderr, "%s (run through bench/r2/run.sh)\n", config.error().c_str());
    return 1;
  }
  const std::string user = config->access_key_id + ":" + config->secret_access_key;

  Bytes object(kObjectSize);
  // The fixed seed gives the same bytes on each run, and random bytes do not compress. The size is
  // a multiple of 8, so 4,147,200 steps fill the object with no tail left over.
  std::mt19937_64 gen(42);
  for (std::size_t i = 0; i + 8 <= object.size(); i += 8) {
    const std::uint64_t r = gen();
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&r), 8, object.data() + i);
  }
  // The process id keeps two runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("korvanta-r2-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto upload_file = dir / "object.rgba";
  const auto download_file = dir / "downloaded.rgba";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before curl reads it.
  std::ofstream(upload_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(object.data()), static_cast<std::streamsize>(object.size()));

  const std::string ours_key = "bench/ours-4k.rgba";
  const std::string curl_key = "bench/curl-4k.rgba";
  const std::string curl_url = config->endpoint + "/" + config->bucket + "/" + curl_key;
  // curl signs for region auto and service s3. The header tells the store that the body is not
  // covered by the signature, so curl need not hash it.
  const std::vector<std::string> sigv4 = {"--aws-sigv4", "aws:amz:auto:s3", "-H",
                                          "x-amz-content-sha256: UNSIGNED-PAYLOAD"};

  std::vector<double> ours_up, ours_down, curl_up, curl_down;
  std::printf("object: %zu bytes (%.1f MB), %d rounds, store %s\n", kObjectSize, kObjectSize / 1e6, rounds,
              config->endpoint.c_str());
  for (int round = 0; round < rounds; ++round) {
    Bytes copy = object;  // upload takes its body by value; copy outside the timing
    auto start = Clock::now();
    const auto up = korvanta::r2::upload_object(ours_key, std::move(copy), "application/octet-stream");
    ours_up.push_back(seconds_since(start));
    if (!up) {
      std::fprintf(stderr, "our upload failed: %s\n", up.error().c_str());
      return 1;
    }
    start = Clock::now();
    const auto down = korvanta::r2::download_object(ours_key);
    ours_down.push_back(seconds_since(start));
    // The clock has stopped by now, so comparing all the bytes does not count as download time.
    if (!down || *down != object) {
      std::fprintf(stderr, "our download failed: %s\n", down ? "bytes differ" : down.error().c_str());
      return 1;
    }

    std::vector<std::string> args = sigv4;
    // -T sends the file with PUT; the answer's body is thrown away.
    args.insert(args.end(), {"-T", upload_file.string(), "-o", "/dev/null", curl_url});
    start = Clock::now();
    int rc = run_curl(args, user);
    curl_up.push_back(seconds_since(start));
    if (rc != 0) {
      std::fprintf(stderr, "curl upload failed (exit %d)\n", rc);
      return 1;
    }
    // Starting again from the signing options drops the upload's -T, which would otherwise turn
    // this into a second upload.
    args = sigv4;
    args.insert(args.end(), {"-o", download_file.string(), curl_url});
    start = Clock::now();
    rc = run_curl(args, user);
    curl_down.push_back(seconds_since(start));
    // A nonzero exit ends the test first, so the size is asked for after a successful run. Here
    // the length alone is compared, while our own download is compared byte by byte.
    if (rc != 0 || std::filesystem::file_size(download_file) != kObjectSize) {
      std::fprintf(stderr, "curl download failed (exit %d)\n", rc);
      return 1;
    }
    std::printf("round %d: ours up %.3f s down %.3f s | curl up %.3f s down %.3f s\n", round + 1, ours_up.back(),
                ours_down.back(), curl_up.back(), curl_down.back());
  }
  std::vector<double> hashing;
  // The same hash of the whole object, timed alone. A SHA-256 digest is 32 bytes, hence 64 hex
  // digits.
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const std::string digest = korvanta::r2::sha256_hex(object);
    hashing.push_back(seconds_since(start));
    if (digest.size() != 64) return 1;
  }
  (void)korvanta::r2::delete_object(ours_key);
  (void)korvanta::r2::delete_object(curl_key);
  std::filesystem::remove_all(dir);

  const auto report = [](const char* what, const std::vector<double>& ours, const std::vector<double>& curl) {
    const double o = median(ours);
    const double c = median(curl);
    // Throughput is decimal megabytes over the median: 33.18 MB in 0.5 s prints as 66 MB/s. A
    // ratio below 1 means our client was faster.
    std::printf("%-8s median: ours %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s), ours/curl = %.2f\n", what, o,
                kObjectSize / 1e6 / o, c, kObjectSize / 1e6 / c, o / c);
  };
  report("upload", ours_up, curl_up);
  report("download", ours_down, curl_down);
  std::printf("hashing the 33 MB body for our signature alone: median %.3f s (part of our upload time)\n",
              median(hashing));
  std::printf(
      "(our upload includes hashing the body for its signature; curl sends UNSIGNED-PAYLOAD and its\n"
      " times include starting the curl process)\n");
  return 0;
}
