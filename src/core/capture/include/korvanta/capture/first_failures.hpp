#pragma once
// When each clip set aside by a failure of its own first failed, and how often
// it has failed since: kept in one small file beside the queued clips, so that
// the time a clip is tried for counts from its first failure across restarts.
// A clip is named by its organization, content hash and the time it was copied,
// which its queued file keeps whatever number the queue gives it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "korvanta/capture/clip_queue.hpp"
#include "korvanta/util/datetime.hpp"

namespace korvanta::capture {

struct FirstFailure {
  UtcDateTime at;    // the clip's first failure of its own
  int attempts = 0;  // attempts that failed so far
};

class FirstFailures {
 public:
  // Reads the file when there is one of the user's (a missing or unreadable
  // file is an empty record). No file: kept in memory only.
  explicit FirstFailures(std::optional<std::filesystem::path> file);

  std::optional<FirstFailure> find(const QueuedClip& clip) const;
  // Records the clip's failures and writes the file; entries older than a day
  // (clips the queue dropped meanwhile) go with it.
  void put(const QueuedClip& clip, const FirstFailure& failure, const UtcDateTime& now);
  // The clip is stored or dropped.
  void forget(const QueuedClip& clip);

 private:
  void write();
  std::optional<std::filesystem::path> file_;
  std::map<std::string, FirstFailure> entries_;
};

// The record's file in the queue's folder (a name the queue never takes for a clip).
std::filesystem::path first_failures_file(const std::filesystem::path& queue_folder);

}  // namespace korvanta::capture
