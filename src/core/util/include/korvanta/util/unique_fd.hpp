#pragma once
// File descriptors with one owner: closed exactly once, when the owner goes or
// when asked. WakeFd is an eventfd used to wake a thread that sleeps in poll().
#include <utility>

namespace korvanta::util {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes it (if any), ignoring the result.
  void reset() noexcept;
  // Closes it now and answers close's result: 0, or -1 with errno set.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// A wake-up: signal() makes fd() readable until drain(). Non-blocking, closed on
// exec; fd() is -1 when the kernel would not make one.
class WakeFd {
 public:
  WakeFd();
  int fd() const { return fd_.get(); }
  void signal() const noexcept;
  void drain() const noexcept;

 private:
  UniqueFd fd_;
};

}  // namespace korvanta::util
