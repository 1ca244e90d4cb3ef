#pragma once
// Reads the selected text of the focused control through the accessibility
// bus, spoken as plain D-Bus on a private connection of our own (never through
// libatspi, whose state GTK's accessibility bridge shares on our main loop).
// Every call has a time-out.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/selection/worker.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::platform {

// The process of each program on the accessibility bus, by bus name. Only
// programs still on the bus are kept (keep_only at every look at the
// registry), and never more than `max` entries.
class ProgramPids {
 public:
  explicit ProgramPids(std::size_t max = 256) : max_(max) {}
  std::optional<pid_t> find(const std::string& bus_name) const;
  void remember(const std::string& bus_name, pid_t pid);
  void keep_only(const std::vector<std::string>& bus_names);
  std::size_t size() const { return pids_.size(); }

 private:
  std::size_t max_;
  std::map<std::string, pid_t> pids_;
};

// The selected text read through the bus has the PRIMARY reader's cap
// (selection::MAX_SELECTION_TEXT_BYTES): a range of more characters than that
// is not read at all, and a longer text read is dropped.
bool selection_range_readable(std::int32_t start, std::int32_t end);
bool selection_text_within_cap(std::size_t bytes);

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
