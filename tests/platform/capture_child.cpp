// The program's capture task alone, for tests that stop it the hard way: the
// X11 clipboard of KORVANTA_TEST_DISPLAY, the clip queue in CAPTURE_QUEUE, the
// database at CAPTURE_DATABASE_URL, the organization CAPTURE_ORGANIZATION signed
// in (the database gets the program's tables when it lacks them); with
// CAPTURE_SWEEPER set, the program's sweeper of deleted objects beside it.
// SIGTERM stops them as the program's orderly end does, and the child exits
// with 0; otherwise it runs until it is killed.
#include <signal.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvanta/app/clipboard_capture_task.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testhost/test_host_handle.hpp"

int main() {
  using namespace korvanta;
  const char* display = std::getenv("KORVANTA_TEST_DISPLAY");
  const char* url = std::getenv("CAPTURE_DATABASE_URL");
  const char* organization = std::getenv("CAPTURE_ORGANIZATION");
  const char* queue = std::getenv("CAPTURE_QUEUE");
  if (!display || !url || !organization || !queue) {
    std::fprintf(stderr, "KORVANTA_TEST_DISPLAY, CAPTURE_DATABASE_URL, CAPTURE_ORGANIZATION, CAPTURE_QUEUE needed\n");
    return 2;
  }
  auto pool = db::init_database_at(url);
  if (!pool) {
    std::fprintf(stderr, "database: %s\n", pool.error().text().c_str());
    return 1;
  }
  session::set_user_session("uid_capture_child", organization, "child@example.test");
  // Taken by this thread alone: every thread started from here on has it blocked.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  asio::io_context loop;
  testhost::TestHostHandle handle(loop);
  std::shared_ptr<clips::ObjectSweeper> sweeper;
  if (std::getenv("CAPTURE_SWEEPER")) sweeper = clips::start_object_sweeper(*pool);
  auto task = app::clipboard_monitor_task(handle, *pool, display, std::string(queue), sweeper);
  int signal_number = 0;
  while (sigwait(&term, &signal_number) != 0) {
  }
  task->stop();
  // The program's order: the pool closed before the sweeper stops.
  (*pool)->close();
  if (sweeper) sweeper->stop();
  std::printf("capture stopped\n");
  return 0;
}
