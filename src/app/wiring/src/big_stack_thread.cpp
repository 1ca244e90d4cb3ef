/*
 * Runs one callable on a new pthread with a caller-chosen stack size and blocks until it ends,
 * carrying a thrown exception back as text in a Job that both threads share.
 */
#include "korvanta/app/big_stack_thread.hpp"

#include <pthread.h>

#include <exception>
#include <optional>

#include "korvanta/util/text.hpp"

namespace korvanta::app {
namespace {

struct Job {
  const std::function<void()>* work;
  std::optional<std::string> thrown;
};

void* thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->work)();
  } catch (const std::exception& e) {
    job->thrown = e.what();
  } catch (...) {
    job->thrown = "unknown exception";
  }
  return nullptr;
}

}  // namespace

Result<void, BigStackError> run_on_big_stack(const std::function<void()>& work, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return fail(BigStackError{BigStackFailure::thread_not_created, text::errno_text(rc)});
  }
  Job job{&work, std::nullopt};
  pthread_t thread{};
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(BigStackError{BigStackFailure::thread_not_created, text::errno_text(rc)});
  // The Job and the callable belong to the caller, so once the thread exists nothing may return
  // before this join; it also ensures that thrown is fully written before it is read.
  pthread_join(thread, nullptr);
  if (job.thrown) return fail(BigStackError{BigStackFailure::work_threw, *job.thrown});
  return {};
}

}  // namespace korvanta::app
