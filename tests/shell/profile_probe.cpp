// Starts the real shell with a given data folder, then either stores a value
// in the page's local storage or prints the value stored there, and quits.
// The restart test runs it twice on one folder.
//   shell_profile_probe <data dir> write <value> | read
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/shell/shell.hpp"

namespace {

using namespace korvanta;

// Runs the script on the shell's main thread and blocks the caller for up to 60 seconds. Call it
// from another thread: on the main thread it would hold up the very task it waits for.
Result<std::string> in_page(shell::Shell& s, const std::string& body) {
  // Shared with the callback, because an answer may come after the wait has timed out and this
  // function has returned.
  auto result = std::make_shared<std::promise<Result<std::string>>>();
  auto future = result->get_future();
  auto posted = s.post_to_main([&s, body, result] {
    auto started = s.evaluate_in_page("main", body, [result](Result<std::string> r) { result->set_value(r); });
    // If the evaluation doesn't start, its failure becomes the answer, so the caller needn't wait
    // out the limit. A promise takes one value only; a second set_value would throw.
    if (!started) result->set_value(started.failure());
  });
  if (!posted) return posted.failure();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
  return future.get();
}

// Returns the exit code. Local storage belongs to an origin, so nothing is read or written until
// the page is on the korvanta scheme and complete.
int probe(shell::Shell& s, const std::string& mode, const std::string& value) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    auto ready = in_page(s, "return location.protocol === 'korvanta:' && document.readyState === 'complete';");
    if (ready && *ready == "true") break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the page did not load\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (mode == "write") {
    auto r = in_page(s, "localStorage.setItem('kv-probe', " + json::dump(json::Value(value)) + "); return true;");
    if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
    return r ? 0 : 1;
  }
  auto r = in_page(s, "return localStorage.getItem('kv-probe');");
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("%s\n", r->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_profile_probe <data dir> write <value> | read\n");
    return 2;
  }
  const char* display = std::getenv("KORVANTA_TEST_DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "KORVANTA_TEST_DISPLAY is not set: start the test services (scripts/with-services.sh)\n");
    return 1;
  }
  // Set before the shell is created, so that the toolkit opens the test display.
  setenv("DISPLAY", display, 1);
  const std::string dir = argv[1], mode = argv[2], value = argc > 3 ? argv[3] : "";

  // Stays 1 unless the probe runs to its end.
  int rc = 1;
  {
    auto s = shell::Shell::create({std::filesystem::path(dir) / "data", std::filesystem::path(dir) / "cache"});
    commands::Dispatcher dispatcher([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
    std::thread worker;
    auto ran = s->run(shell::build_app_context(), dispatcher, [&](host::AppHandle& app) {
      // The probe blocks on answers from the main thread, so it gets a thread of its own while run
      // goes on serving posted tasks. Its request_exit then ends run.
      worker = std::thread([&] {
        rc = probe(*s, mode, value);
        app.request_exit(rc);
      });
      return Result<void>{};
    });
    // The worker uses the shell and rc by reference, so it must finish before the shell is
    // destroyed and rc is read. It isn't joinable if the callback never ran.
    if (worker.joinable()) worker.join();
    if (!ran) {
      std::fprintf(stderr, "%s\n", ran.error().c_str());
      return 1;
    }
  }
  return rc;
}
