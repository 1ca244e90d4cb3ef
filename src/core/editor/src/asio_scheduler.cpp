/*
 * Hands an edit session's work to asio: post queues it without running it inline, after starts it
 * following the pause.
 */
#include "korvanta/editor/asio_scheduler.hpp"

#include <asio/post.hpp>

#include "korvanta/util/run_after.hpp"

namespace korvanta::editor {

void AsioEditScheduler::post(std::function<void()> work) { asio::post(io_, std::move(work)); }

void AsioEditScheduler::after(std::chrono::milliseconds pause, std::function<void()> work) {
  util::run_after(io_, pause, std::move(work));
}

}  // namespace korvanta::editor
