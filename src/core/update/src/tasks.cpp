#include "korvanta/update/tasks.hpp"

#include <exception>
#include <memory>
#include <string>

#include "korvanta/util/console.hpp"

namespace korvanta::update {
namespace {

// A check that throws is reported like one that fails, so the daily chain never breaks.
void run_check(const UpdateTaskPorts& ports, const char* failure_prefix) {
  std::string error;
  try {
    auto result = ports.check();
    if (result) return;
    error = std::move(result).error();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  console::err(failure_prefix + error);
}

void schedule_periodic(std::shared_ptr<const UpdateTaskPorts> ports, UpdateTaskPorts::TimePoint start,
                       long long round) {
  const auto at = start + ports->interval * round;
  ports->run_at(at, [ports, start, round] {
    run_check(*ports, "Periodic silent update failed: ");
    schedule_periodic(ports, start, round + 1);
  });
}

}  // namespace

void startup_update_task(const UpdateTaskPorts& ports) {
  auto shared = std::make_shared<const UpdateTaskPorts>(ports);
  shared->run_at(shared->now() + shared->first_delay,
                 [shared] { run_check(*shared, "Silent auto-update failed: "); });
}

void periodic_update_task(const UpdateTaskPorts& ports) {
  auto shared = std::make_shared<const UpdateTaskPorts>(ports);
  schedule_periodic(shared, shared->now(), 1);
}

}  // namespace korvanta::update
