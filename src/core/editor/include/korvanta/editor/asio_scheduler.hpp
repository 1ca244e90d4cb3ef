#pragma once
// The edit scheduler on an Asio I/O context (the runtime's timer workers).
#include <asio/io_context.hpp>

#include "korvanta/editor/editor_command.hpp"

namespace korvanta::editor {

class AsioEditScheduler final : public EditScheduler {
 public:
  explicit AsioEditScheduler(asio::io_context& io) : io_(io) {}
  void post(std::function<void()> work) override;
  void after(std::chrono::milliseconds pause, std::function<void()> work) override;

 private:
  asio::io_context& io_;
};

}  // namespace korvanta::editor
