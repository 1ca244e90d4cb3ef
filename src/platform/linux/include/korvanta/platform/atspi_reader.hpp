#pragma once
// Reads the selected text of the focused control through the accessibility
// bus, spoken as plain D-Bus on a private connection of our own (never through
// libatspi, whose state GTK's accessibility bridge shares on our main loop).
// Every call has a time-out.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "korvanta/selection/worker.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::platform {

class AtspiReader final : public selection::AccessibleReader {
 public:
  // Finds the accessibility bus (AT_SPI_BUS_ADDRESS, else org.a11y.Bus on the
  // session bus) and connects to it. The error says why there is none.
  static Result<std::unique_ptr<AtspiReader>> connect(std::chrono::milliseconds call_timeout);
  ~AtspiReader() override;
  AtspiReader(const AtspiReader&) = delete;
  AtspiReader& operator=(const AtspiReader&) = delete;

  selection::AccessibleAnswer read_focused_selection() override;

 private:
  struct Impl;
  explicit AtspiReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvanta::platform
