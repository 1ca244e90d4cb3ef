/*
 * Records when each failing clip first failed and how often it was tried, so that the limit on
 * retries holds across a restart. The constructor loads the records into a map, lookups use the
 * map alone, and each change rewrites the whole file.
 */
#include "korvanta/capture/first_failures.hpp"

#include <charconv>
#include <chrono>
#include <sstream>

#include "korvanta/util/private_files.hpp"

namespace korvanta::capture {
namespace {

constexpr std::size_t kLongestFile = 16 * 1024 * 1024;
// The first factor is 64-bit because the product, 86,400,000,000, does not fit in 32 bits.
constexpr std::int64_t kKeptMicros = std::int64_t{24} * 3600 * 1'000'000;

// Organization ids and hashes hold no tab or line break; the failures of a
// clip whose do are kept in memory only.
std::optional<std::string> name_of(const QueuedClip& clip) {
  const std::string& organization = clip.entry.organization_id.value_or("");
  const std::string& hash = clip.entry.content_hash;
  if (organization.find_first_of("\t\n") != std::string::npos || hash.find_first_of("\t\n") != std::string::npos) {
    return std::nullopt;
  }
  // The copy time is part of the name, so the same content copied twice has two separate records.
  return organization + "\t" + hash + "\t" + std::to_string(clip.entry.timestamp.unix_micros());
}

// The line breaks mark the name as memory-only for write() and keep it from matching any name
// built by name_of().
std::string memory_name(const QueuedClip& clip) {
  return clip.entry.organization_id.value_or("") + "\n" + clip.entry.content_hash + "\n" +
         std::to_string(clip.entry.timestamp.unix_micros());
}

// The whole text must be a number: "12x" and an empty field are both refused.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path first_failures_file(const std::filesystem::path& queue_folder) {
  return queue_folder / "first-failures";
}

// One line a clip: organization, hash, copied-at micros, first-failure micros, attempts.
FirstFailures::FirstFailures(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
  if (!file_) return;
  (void)files::remove_replace_leftovers(*file_);
  const auto text = files::read_own_file(*file_, kLongestFile);
  if (!text || !*text) return;
  std::istringstream lines(**text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    // Empty fields are kept, so four tabs always give five fields. The views point into `line` and
    // hold only until the next getline.
    for (auto tab = rest.find('\t'); tab != std::string_view::npos; tab = rest.find('\t')) {
      fields.push_back(rest.substr(0, tab));
      rest.remove_prefix(tab + 1);
    }
    fields.push_back(rest);
    if (fields.size() != 5) continue;
    const auto copied = number(fields[2]);
    const auto at = number(fields[3]);
    const auto attempts = number(fields[4]);
    if (!copied || !at || !attempts || *attempts < 0 || *attempts > 1'000'000) continue;
    // The key is rebuilt in the form name_of() gives, with the time printed from its parsed value;
    // "007" in the file is still found as 7.
    entries_[std::string(fields[0]) + "\t" + std::string(fields[1]) + "\t" + std::to_string(*copied)] =
        FirstFailure{UtcDateTime::from_unix_micros(*at), static_cast<int>(*attempts)};
  }
}

std::optional<FirstFailure> FirstFailures::find(const QueuedClip& clip) const {
  const auto name = name_of(clip);
  const auto it = entries_.find(name ? *name : memory_name(clip));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void FirstFailures::put(const QueuedClip& clip, const FirstFailure& failure, const UtcDateTime& now) {
  const auto name = name_of(clip);
  entries_[name ? *name : memory_name(clip)] = failure;
  // Also clears records of clips that left the queue without forget() being called, once their
  // first failure is over a day old.
  std::erase_if(entries_,
                [&](const auto& entry) { return now.unix_micros() - entry.second.at.unix_micros() > kKeptMicros; });
  write();
}

void FirstFailures::forget(const QueuedClip& clip) {
  const auto name = name_of(clip);
  // Storing a clip calls this even if it never failed, so the file is rewritten only when a record
  // was really removed.
  if (entries_.erase(name ? *name : memory_name(clip)) > 0) write();
}

// A record that cannot be written costs a clip its hour after a restart, never
// the clip: the record in memory still holds.
void FirstFailures::write() {
  if (!file_) return;
  std::string text;
  for (const auto& [name, failure] : entries_) {
    if (name.find('\n') != std::string::npos) continue;  // memory only
    text += name + "\t" + std::to_string(failure.at.unix_micros()) + "\t" + std::to_string(failure.attempts) + "\n";
  }
  // With nothing left to record the file is deleted, and an error in doing so is ignored.
  if (text.empty()) {
    std::error_code ec;
    std::filesystem::remove(*file_, ec);
    return;
  }
  (void)files::replace_file(*file_, text);
}

}  // namespace korvanta::capture
