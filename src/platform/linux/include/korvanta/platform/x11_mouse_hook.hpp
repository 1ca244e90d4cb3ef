#pragma once
// The system-wide mouse hook on X11: the RECORD extension delivers every
// button press and release of the desktop (never motion) to a thread of ours,
// with root coordinates and server timestamps.
#include <functional>
#include <memory>
#include <string>

#include "korvanta/selection/classifier.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::platform {

class X11MouseHook {
 public:
  using OnButton = std::function<void(const selection::ButtonInput&)>;

  // Opens the two connections RECORD needs and creates the recording context.
  // The error names the reason (no display, no RECORD extension, refused context).
  static Result<std::unique_ptr<X11MouseHook>> install(const std::string& display, OnButton on_button);
  ~X11MouseHook();
  X11MouseHook(const X11MouseHook&) = delete;
  X11MouseHook& operator=(const X11MouseHook&) = delete;

  // Delivers button events to on_button until the connection fails or stop_fd
  // becomes readable; the caller's thread sleeps in poll() between bursts.
  void run(int stop_fd);

 private:
  struct Impl;
  explicit X11MouseHook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvanta::platform
