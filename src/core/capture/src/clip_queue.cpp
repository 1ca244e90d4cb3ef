#include "korvanta/capture/clip_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "korvanta/util/app_identity.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/json.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::capture {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMagic = "korvanta-clip 1\n";
constexpr std::string_view kClipSuffix = ".clip";
constexpr std::string_view kPartSuffix = ".part";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> sync_folder(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && ::fsync(dir) == 0;
  const int err = errno;
  if (dir >= 0) ::close(dir);
  if (!synced) return fail("cannot sync " + folder.string() + ": " + text::errno_text(err));
  return {};
}

// Writes the file under a temporary name, syncs it, then gives it its name.
Result<void> write_synced(const fs::path& path, std::string_view bytes) {
  fs::path part = path;
  part += kPartSuffix;
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot create " + part.string() + ": " + text::errno_text(errno));
  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    ::unlink(part.c_str());
    return fail("cannot write " + part.string() + ": " + text::errno_text(err));
  }
  if (::rename(part.c_str(), path.c_str()) != 0) {
    const int rename_err = errno;
    ::unlink(part.c_str());
    return fail("cannot name " + path.string() + ": " + text::errno_text(rename_err));
  }
  return sync_folder(path.parent_path());
}

std::optional<std::uint64_t> seq_of(const fs::path& path) {
  if (path.extension() != kClipSuffix) return std::nullopt;
  const std::string stem = path.stem().string();
  std::uint64_t seq = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), seq);
  if (ec != std::errc() || end != stem.data() + stem.size() || seq == 0) return std::nullopt;
  return seq;
}

std::string when_text(std::int64_t micros) { return to_rfc3339(UtcDateTime::from_unix_micros(micros)); }

}  // namespace

std::string encode_queued_clip(const QueuedClip& clip) {
  const auto& e = clip.entry;
  json::Value header = {{"organization_id", e.organization_id.value_or("")},
                        {"content_type", e.content_type},
                        {"content_hash", e.content_hash},
                        {"source_app", e.source_app},
                        {"source_window", e.source_window},
                        {"copied_at", e.timestamp.unix_micros()},
                        {"replaceable", clip.replaceable},
                        {"content_bytes", e.content.size()},
                        {"png_bytes", clip.png.size()}};
  std::string out(kMagic);
  out += json::dump(header);
  out += '\n';
  out += e.content;
  out.append(clip.png.begin(), clip.png.end());
  return out;
}

namespace {

// A clip file's head: the clip without its content, and the sizes of what follows.
struct ClipHead {
  QueuedClip clip;  // content and png empty
  std::size_t head_bytes = 0;
  std::uint64_t content_bytes = 0;
  std::uint64_t png_bytes = 0;
};

std::optional<ClipHead> decode_head(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  const auto line_end = bytes.find('\n', kMagic.size());
  if (line_end == std::string_view::npos) return std::nullopt;
  const json::Value header =
      json::Value::parse(bytes.substr(kMagic.size(), line_end - kMagic.size()), nullptr, /*allow_exceptions=*/false);
  if (!header.is_object()) return std::nullopt;
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = header.find(key);
    if (it == header.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto number_of = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = header.find(key);
    if (it == header.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  auto organization = text_of("organization_id");
  auto content_type = text_of("content_type");
  auto content_hash = text_of("content_hash");
  auto source_app = text_of("source_app");
  auto source_window = text_of("source_window");
  auto copied_at = number_of("copied_at");
  auto content_bytes = number_of("content_bytes");
  auto png_bytes = number_of("png_bytes");
  const auto replaceable = header.find("replaceable");
  if (!organization || organization->empty() || !content_type || !content_hash || !source_app || !source_window ||
      !copied_at || !content_bytes || !png_bytes || *content_bytes < 0 || *png_bytes < 0 ||
      replaceable == header.end() || !replaceable->is_boolean()) {
    return std::nullopt;
  }
  ClipHead head;
  head.clip.entry.organization_id = std::move(*organization);
  head.clip.entry.content_type = std::move(*content_type);
  head.clip.entry.content_hash = std::move(*content_hash);
  head.clip.entry.source_app = std::move(*source_app);
  head.clip.entry.source_window = std::move(*source_window);
  head.clip.entry.timestamp = UtcDateTime::from_unix_micros(*copied_at);
  head.clip.replaceable = replaceable->get<bool>();
  head.head_bytes = line_end + 1;
  head.content_bytes = static_cast<std::uint64_t>(*content_bytes);
  head.png_bytes = static_cast<std::uint64_t>(*png_bytes);
  return head;
}

// The head of a clip file whose size matches it; only the head is read.
std::optional<ClipHead> read_head(const fs::path& path) {
  constexpr std::size_t kLongestHead = std::size_t{1} << 20;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kLongestHead)), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  auto head = decode_head(bytes);
  if (!head || head->head_bytes + head->content_bytes + head->png_bytes != size) return std::nullopt;
  return head;
}

}  // namespace

std::optional<QueuedClip> decode_queued_clip(std::string_view bytes) {
  auto head = decode_head(bytes);
  if (!head || head->head_bytes + head->content_bytes + head->png_bytes != bytes.size()) return std::nullopt;
  bytes.remove_prefix(head->head_bytes);
  QueuedClip clip = std::move(head->clip);
  clip.entry.content.assign(bytes.substr(0, static_cast<std::size_t>(head->content_bytes)));
  const auto png = bytes.substr(static_cast<std::size_t>(head->content_bytes));
  clip.png.assign(png.begin(), png.end());
  return clip;
}

std::optional<fs::path> default_clip_queue_folder() {
  fs::path base;
  if (auto state = env::get("XDG_STATE_HOME"); state && fs::path(*state).is_absolute()) {
    base = *state;
  } else if (auto home = env::get("HOME"); home && fs::path(*home).is_absolute()) {
    base = fs::path(*home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return base / std::string(APP_IDENTIFIER) / "clip-queue";
}

ClipQueue::ClipQueue(fs::path folder, Console& console, ClipQueueLimits limits)
    : folder_(std::move(folder)), console_(console), limits_(limits) {}

Result<std::unique_ptr<ClipQueue>> ClipQueue::open(fs::path folder, Console& console, ClipQueueLimits limits) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + folder.string() + ": " + text::errno_text(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("cannot make " + folder.string() + " private: " + text::errno_text(errno));
  }
  std::unique_ptr<ClipQueue> queue(new ClipQueue(folder, console, limits));
  for (const auto& file : fs::directory_iterator(folder, ec)) {
    const fs::path& path = file.path();
    if (path.extension() == kPartSuffix) {  // a write a crash cut short: never queued
      fs::remove(path, ec);
      continue;
    }
    const auto seq = seq_of(path);
    if (!seq) continue;
    queue->next_seq_ = std::max(queue->next_seq_, *seq + 1);
    // Only the heads are read here; a clip's content is read when it is stored.
    const std::optional<ClipHead> head = read_head(path);
    if (!head) {
      console.err("⚠️ Dropped an unreadable queued clip: " + path.string());
      fs::remove(path, ec);
      continue;
    }
    const std::uint64_t bytes = head->head_bytes + head->content_bytes + head->png_bytes;
    queue->items_[*seq] =
        Item{*head->clip.entry.organization_id, bytes, head->clip.entry.timestamp.unix_micros(), nullptr};
    queue->bytes_ += bytes;
  }
  if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
  std::unique_lock lock(queue->mutex_);
  queue->drop_over_limit(lock);
  return queue;
}

fs::path ClipQueue::file_of(std::uint64_t seq) const {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu", static_cast<unsigned long long>(seq));
  return folder_ / (std::string(name) + std::string(kClipSuffix));
}

void ClipQueue::remove_file(std::uint64_t seq) {
  std::error_code ec;
  fs::remove(file_of(seq), ec);
}

void ClipQueue::drop_over_limit(std::unique_lock<std::mutex>& lock) {
  while (items_.size() > limits_.max_clips || bytes_ > limits_.max_bytes) {
    auto oldest = items_.begin();
    if (in_flight_ && oldest->first == *in_flight_) ++oldest;
    if (oldest == items_.end()) return;
    const std::uint64_t seq = oldest->first;
    const std::int64_t copied = oldest->second.copied_at_micros;
    bytes_ -= oldest->second.bytes;
    items_.erase(oldest);
    lock.unlock();
    remove_file(seq);
    console_.err("⚠️ Clipboard queue full (" + std::to_string(limits_.max_clips) + " clips or " +
                 std::to_string(limits_.max_bytes / (1024 * 1024)) +
                 " MiB): dropped the oldest queued clip, copied " + when_text(copied));
    lock.lock();
  }
}

void ClipQueue::push(const QueuedClip& clip) {
  const std::string bytes = encode_queued_clip(clip);
  std::uint64_t seq = 0;
  {
    const std::lock_guard lock(mutex_);
    seq = next_seq_++;
  }
  Item item{clip.entry.organization_id.value_or(""), bytes.size(), clip.entry.timestamp.unix_micros(), nullptr};
  if (auto written = write_synced(file_of(seq), bytes); !written) {
    console_.err("⚠️ Could not write a clip to the queue, kept in memory until it is stored: " + written.error());
    item.in_memory = std::make_shared<const QueuedClip>(clip);
  }
  std::unique_lock lock(mutex_);
  items_[seq] = std::move(item);
  bytes_ += bytes.size();
  ++pushes_;
  drop_over_limit(lock);
  lock.unlock();
  pushed_.notify_all();
}

std::optional<ClipQueue::Taken> ClipQueue::take_oldest(const std::string& organization_id,
                                                       const std::set<std::uint64_t>& passed_over) {
  while (true) {
    std::uint64_t seq = 0;
    {
      const std::lock_guard lock(mutex_);
      auto it = std::find_if(items_.begin(), items_.end(),
                             [&](const auto& item) {
                               return item.second.organization_id == organization_id && !passed_over.contains(item.first);
                             });
      if (it == items_.end()) return std::nullopt;
      seq = it->first;
      in_flight_ = seq;
      if (it->second.in_memory) return Taken{seq, *it->second.in_memory};
    }
    auto bytes = text::read_file(file_of(seq));
    std::optional<QueuedClip> clip = bytes ? decode_queued_clip(*bytes) : std::nullopt;
    if (clip) return Taken{seq, std::move(*clip)};
    console_.err("⚠️ Dropped an unreadable queued clip: " + file_of(seq).string());
    finish(seq);
  }
}

void ClipQueue::finish(std::uint64_t seq) {
  {
    const std::lock_guard lock(mutex_);
    if (in_flight_ == seq) in_flight_.reset();
    auto it = items_.find(seq);
    if (it == items_.end()) return;
    bytes_ -= it->second.bytes;
    items_.erase(it);
  }
  remove_file(seq);
}

void ClipQueue::put_back(std::uint64_t seq) {
  std::unique_lock lock(mutex_);
  if (in_flight_ == seq) in_flight_.reset();
  drop_over_limit(lock);
}

void ClipQueue::wait(std::chrono::steady_clock::time_point deadline, std::stop_token stop, std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  (void)pushed_.wait_until(lock, stop, deadline, [&] { return pushes_ != seen; });
}

std::size_t ClipQueue::size() const {
  const std::lock_guard lock(mutex_);
  return items_.size();
}

std::map<std::string, std::size_t> ClipQueue::organizations() const {
  const std::lock_guard lock(mutex_);
  std::map<std::string, std::size_t> out;
  for (const auto& [seq, item] : items_) ++out[item.organization_id];
  return out;
}

std::vector<std::uint64_t> ClipQueue::queued_after(const std::string& organization_id, std::uint64_t after) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  for (auto it = items_.upper_bound(after); it != items_.end(); ++it) {
    if (it->second.organization_id == organization_id) out.push_back(it->first);
  }
  return out;
}

std::uint64_t ClipQueue::pushes() const {
  const std::lock_guard lock(mutex_);
  return pushes_;
}

}  // namespace korvanta::capture
