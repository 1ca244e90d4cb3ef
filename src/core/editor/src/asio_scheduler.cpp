#include "korvanta/editor/asio_scheduler.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <memory>

namespace korvanta::editor {

void AsioEditScheduler::post(std::function<void()> work) { asio::post(io_, std::move(work)); }

void AsioEditScheduler::after(std::chrono::milliseconds pause, std::function<void()> work) {
  auto timer = std::make_shared<asio::steady_timer>(io_, pause);
  timer->async_wait([timer, work = std::move(work)](const asio::error_code& ec) {
    if (!ec) work();
  });
}

}  // namespace korvanta::editor
