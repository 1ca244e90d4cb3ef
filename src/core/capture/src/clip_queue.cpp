/*
 * Keeps copied clips in a private folder, one file each, until they are stored, so they outlast a
 * restart. open checks the folder and rebuilds the index from the file heads; push numbers a clip,
 * writes its file and then adds it to the index. take_oldest marks a clip as in flight and hands
 * it out, and finish removes it or put_back leaves it queued. The mutex guards the index, the byte
 * total, the in-flight number and the push count, while clip files are read, written and removed
 * outside it.
 */
#include "korvanta/capture/clip_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <span>

#include "korvanta/util/app_identity.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/json.hpp"
#include "korvanta/util/private_files.hpp"
#include "korvanta/util/text.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::capture {
namespace fs = std::filesystem;
namespace {

// A file that starts with anything else is refused by decode_head and dropped as unreadable, so
// changing this text gives up the clips already queued.
constexpr std::string_view kMagic = "korvanta-clip 1\n";
constexpr std::string_view kClipSuffix = ".clip";
constexpr std::string_view kPartSuffix = ".part";

// New clip files are written through files::replace_file under this tag:
// ".{name}.part-{random}" until the rename gives them their name.
constexpr std::string_view kReplaceTag = "part";

// Mode 0600 is part of the format: open_own_file refuses a clip file with any other mode.
Result<void> write_synced(const fs::path& path, std::string_view bytes) {
  auto written = files::replace_file(path, std::as_bytes(std::span(bytes.data(), bytes.size())), 0600, kReplaceTag);
  if (!written) return fail("cannot write " + path.string() + ": " + written.error().reason);
  return {};
}

// A new file a write cut short left behind: this version's
// (".{seq}.clip.part-{random}"), or an earlier version's ("{seq}.clip.part").
bool is_cut_short_write(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string ours = std::string(kClipSuffix) + "." + std::string(kReplaceTag) + "-";
  return path.extension() == kPartSuffix || (name.starts_with('.') && name.find(ours) != std::string::npos);
}

// A queue file opened for reading, or why it is not one this program wrote: a
// regular file (never through a link) of the user's, 0600.
struct OwnFile {
  util::UniqueFd fd;
  std::uint64_t size = 0;
};
// The two refusals are treated differently: an unreadable file is dropped and deleted, while one
// that is not ours is reported and left on disk.
enum class FileRefusal { none, unreadable, not_ours };
struct OpenedFile {
  std::optional<OwnFile> file;
  FileRefusal refusal = FileRefusal::none;
  std::string why;
};

// Why a file with these properties is not one the queue wrote; none when it may be.
std::optional<std::string> not_ours_why(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "owned by user " + std::to_string(st.st_uid);
  return std::nullopt;
}

// The file is opened first and then checked through its descriptor, so owner, mode and size belong
// to the very file that is read later, even if the name comes to point elsewhere. The path itself
// is examined only when the open failed.
OpenedFile open_own_file(const fs::path& path) {
  // O_NONBLOCK: a planted FIFO must not hang the open; it is refused below.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // Saved at once, because the lstat below may overwrite errno.
    const int open_error = errno;
    if (open_error == ELOOP) return {std::nullopt, FileRefusal::not_ours, "a link"};
    // Another user's file the user may not read is still not the user's to remove.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (auto why = not_ours_why(st)) return {std::nullopt, FileRefusal::not_ours, std::move(*why)};
    }
    return {std::nullopt, FileRefusal::unreadable, text::errno_text(open_error)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {std::nullopt, FileRefusal::unreadable, text::errno_text(errno)};
  if (auto why = not_ours_why(st)) return {std::nullopt, FileRefusal::not_ours, std::move(*why)};
  // The mask 07777 takes in the set-id and sticky bits too, so 04600 is refused just as 0644 is.
  if ((st.st_mode & 07777) != 0600) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return {std::nullopt, FileRefusal::not_ours, std::string("mode ") + mode};
  }
  return {OwnFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)}, FileRefusal::none, {}};
}

// Up to `count` bytes from the descriptor's start; fewer when the file is shorter.
std::optional<std::string> read_bytes(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  // pread may return less than asked, so the loop goes on from what it has. An interrupted call is
  // repeated, and a return of 0 means the file ended early.
  while (done < count) {
    const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void report_not_ours(Console& console, const fs::path& path, const std::string& why) {
  console.err("⚠️ Left out a file of the clip queue this program did not write (" + why + "): " + path.string());
}

// Numbers count up from 1, one per clip, so they never come near this one;
// a file numbered above it was not written by the queue, and taking its number
// as the next would run the count past 2^64.
constexpr std::uint64_t kHighestSeq = std::uint64_t{1} << 62;
// The largest 64-bit number, 18446744073709551615, has twenty digits, so each number fits and
// names sort in the order of their numbers.
constexpr std::size_t kSeqDigits = 20;

// Number 7 becomes "00000000000000000007.clip"; seq_of reads it back and accepts only this padded
// form.
std::string name_of(std::uint64_t seq) {
  char name[32];
  std::snprintf(name, sizeof name, "%0*llu", static_cast<int>(kSeqDigits), static_cast<unsigned long long>(seq));
  return std::string(name) + std::string(kClipSuffix);
}

// The number of a file named as the queue names its files ("{seq:020}.clip").
std::optional<std::uint64_t> seq_of(const fs::path& path) {
  const std::string stem = path.stem().string();
  if (path.extension() != kClipSuffix || stem.size() != kSeqDigits) return std::nullopt;
  std::uint64_t seq = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), seq);
  // Twenty digits can still exceed 64 bits, which from_chars reports in ec; an end before the last
  // character means something other than a digit was in the name.
  if (ec != std::errc() || end != stem.data() + stem.size() || seq == 0 || seq > kHighestSeq) return std::nullopt;
  return seq;
}

void report_too_large(Console& console, const fs::path& path, std::uint64_t max_bytes) {
  console.err("⚠️ Dropped a queued clip larger than the whole queue may hold (" +
              std::to_string(max_bytes / (1024 * 1024)) + " MiB): " + path.string());
}

std::string when_text(std::int64_t micros) { return to_rfc3339(UtcDateTime::from_unix_micros(micros)); }

}  // namespace

// Layout: the magic line, one line of JSON, then the content and the PNG bytes with nothing
// between them. The header gives both lengths, so the content may hold newlines or NULs. The JSON
// must stay on one line, as decode_head ends it at the first newline. A clip needs an
// organization: a missing one is written as "", which decode_head refuses.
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

// Needs only the start of a file and answers none for a missing field or one of the wrong type. It
// does not compare the lengths with the real size; both callers do that.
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
  // Only JSON integers count: 12 is taken, 12.0 and "12" are not.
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
  // Counts the magic line, the header and its newline: 16 bytes of magic and a 200-byte header put
  // line_end at 216, so the content starts at 217.
  head.head_bytes = line_end + 1;
  head.content_bytes = static_cast<std::uint64_t>(*content_bytes);
  head.png_bytes = static_cast<std::uint64_t>(*png_bytes);
  return head;
}

// The head of a clip file whose size matches it; only the head is read.
std::optional<ClipHead> read_head(const OwnFile& file) {
  // Bounds what open reads of each file, however large its image. A header line that does not end
  // within this first MiB makes the file unreadable.
  constexpr std::size_t kLongestHead = std::size_t{1} << 20;
  auto bytes = read_bytes(file.fd.get(), static_cast<std::size_t>(std::min<std::uint64_t>(file.size, kLongestHead)));
  if (!bytes) return std::nullopt;
  auto head = decode_head(*bytes);
  // The lengths must add up to the exact file size, so a file cut short or with bytes added is
  // refused without reading its content.
  if (!head || head->head_bytes + head->content_bytes + head->png_bytes != file.size) return std::nullopt;
  return head;
}

}  // namespace

// The inverse of encode_queued_clip. With a head of 217 bytes, 5 of content and 40 of PNG, bytes
// must be exactly 262 long; the 5 after the head become the content and the rest the PNG.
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
  auto state = files::app_state_dir();
  if (!state) return std::nullopt;
  return *state / "clip-queue";
}

// In order of preference: the user's runtime folder, if set to an absolute path, then the
// temporary folder. That one may be shared between users, so the name carries the user id.
std::vector<fs::path> fallback_clip_queue_folders() {
  std::vector<fs::path> out;
  if (auto runtime = env::get("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute()) {
    out.push_back(fs::path(*runtime) / std::string(APP_IDENTIFIER) / "clip-queue");
  }
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  out.push_back((ec ? fs::path("/tmp") : temp) / ("korvanta-clip-queue-" + std::to_string(::geteuid())));
  return out;
}

ClipQueue::ClipQueue(fs::path folder, Console& console, ClipQueueLimits limits)
    : folder_(std::move(folder)), console_(console), limits_(limits) {}

// Fails only when the folder cannot be created, checked, made private or listed. The folder is
// checked through one descriptor before any file in it is looked at.
Result<std::unique_ptr<ClipQueue>> ClipQueue::open(fs::path folder, Console& console, ClipQueueLimits limits) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  // An error of create_directories is not looked at above, because a missing parent makes this
  // mkdir fail and report it. A folder that exists already is the usual case after a restart.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + folder.string() + ": " + text::errno_text(errno));
  }
  // The folder itself, never a link to one elsewhere, and the user's own.
  const util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(folder.string() + " is not a folder");
  }
  if (st.st_uid != ::geteuid()) return fail(folder.string() + " belongs to another user");
  // A folder that was there before may have wider rights, and mkdir does not change them.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
    return fail("cannot make " + folder.string() + " private: " + text::errno_text(errno));
  }
  std::unique_ptr<ClipQueue> queue(new ClipQueue(folder, console, limits));
  // Each file is judged on its own: one that is not the queue's, does not read
  // or is too large costs its own line and never the clips beside it.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code remove_ec;
    if (is_cut_short_write(path)) {  // a write a crash cut short: never queued
      struct stat part {};
      // Removed only if it is a regular file of this user; a link or another user's file stays
      // where it is.
      if (::lstat(path.c_str(), &part) == 0 && S_ISREG(part.st_mode) && part.st_uid == ::geteuid()) {
        fs::remove(path, remove_ec);
      }
      continue;
    }
    if (path.extension() != kClipSuffix) continue;
    const auto seq = seq_of(path);
    if (!seq) {
      report_not_ours(console, path, "a name it never gives");
      continue;
    }
    const OpenedFile opened = open_own_file(path);
    if (opened.refusal == FileRefusal::not_ours) {
      report_not_ours(console, path, opened.why);
      queue->left_out_.insert(*seq);  // its number is never given to a new clip
      continue;
    }
    // The user's own file: numbering goes on after it, whether or not it reads.
    queue->next_seq_ = std::max(queue->next_seq_, *seq + 1);
    if (opened.file && opened.file->size > limits.max_bytes) {
      report_too_large(console, path, limits.max_bytes);
      fs::remove(path, remove_ec);
      continue;
    }
    // Only the heads are read here; a clip's content is read when it is stored.
    const std::optional<ClipHead> head = opened.file ? read_head(*opened.file) : std::nullopt;
    if (!head) {
      console.err("⚠️ Dropped an unreadable queued clip: " + path.string());
      fs::remove(path, remove_ec);
      continue;
    }
    const std::uint64_t bytes = head->head_bytes + head->content_bytes + head->png_bytes;
    // The null pointer says that the clip lives in its file; push sets it for a clip it could not
    // write.
    queue->items_[*seq] =
        Item{*head->clip.entry.organization_id, bytes, head->clip.entry.timestamp.unix_micros(), nullptr};
    queue->bytes_ += bytes;
  }
  if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
  // Limits are applied once everything is listed, since only then is it known which clips are the
  // oldest. drop_over_limit expects the lock to be held.
  std::unique_lock lock(queue->mutex_);
  queue->drop_over_limit(lock);
  return queue;
}

fs::path ClipQueue::file_of(std::uint64_t seq) const { return folder_ / name_of(seq); }

// A failure is ignored here; a file that stays behind is queued again by the next open.
void ClipQueue::remove_file(std::uint64_t seq) {
  std::error_code ec;
  fs::remove(file_of(seq), ec);
}

// Called with the lock held and returns with it held, but releases it in between, so callers must
// not rely on iterators or totals from before the call.
void ClipQueue::drop_over_limit(std::unique_lock<std::mutex>& lock) {
  while (items_.size() > limits_.max_clips || bytes_ > limits_.max_bytes) {
    auto oldest = items_.begin();
    // The clip in flight is being stored and is passed over: with room for 2 clips and 1, 2 and 3
    // queued, 1 in flight, clip 2 goes. If it is the only one left, the queue stays over its limit
    // until put_back checks again.
    if (in_flight_ && oldest->first == *in_flight_) ++oldest;
    if (oldest == items_.end()) return;
    const std::uint64_t seq = oldest->first;
    const std::int64_t copied = oldest->second.copied_at_micros;
    bytes_ -= oldest->second.bytes;
    items_.erase(oldest);
    // Deleting and printing can be slow, so other threads may use the queue meanwhile. The number
    // and time were copied out above because the item is gone, and the next round starts again
    // from begin().
    lock.unlock();
    remove_file(seq);
    console_.err("⚠️ Clipboard queue full (" + std::to_string(limits_.max_clips) + " clips or " +
                 std::to_string(limits_.max_bytes / (1024 * 1024)) + " MiB): dropped the oldest queued clip, copied " +
                 when_text(copied));
    lock.lock();
  }
}

// Claims a number under the lock, writes the file without it, and only then adds the item, so
// take_oldest cannot find a clip whose file is not there yet. Pushes that overlap may finish in
// either order; the index still sorts them by number.
std::uint64_t ClipQueue::push(const QueuedClip& clip) {
  const std::string bytes = encode_queued_clip(clip);
  std::uint64_t seq = 0;
  {
    const std::lock_guard lock(mutex_);
    // Skips numbers whose files open left alone, so that a new clip does not replace such a file:
    // with 5 left out and next_seq_ at 5, the clip gets 6.
    do {
      seq = next_seq_++;
    } while (left_out_.contains(seq));
  }
  Item item{clip.entry.organization_id.value_or(""), bytes.size(), clip.entry.timestamp.unix_micros(), nullptr};
  if (auto written = write_synced(file_of(seq), bytes); !written) {
    console_.err("⚠️ Could not write a clip to the queue, kept in memory until it is stored: " + written.error());
    // This copy is all there is of the clip, so it does not survive the end of the program.
    item.in_memory = std::make_shared<const QueuedClip>(clip);
  }
  std::unique_lock lock(mutex_);
  items_[seq] = std::move(item);
  // The encoded size equals the sum that open computes from a head, so the total is the same after
  // a restart. A clip kept in memory counts as well.
  bytes_ += bytes.size();
  // Counted under the mutex that wait holds while it tests the count, so a push cannot slip in
  // unnoticed between test and sleep.
  ++pushes_;
  drop_over_limit(lock);
  lock.unlock();
  pushed_.notify_all();
  return seq;
}

// True only if the clip was still queued and is now gone, with its file.
bool ClipQueue::discard(std::uint64_t seq) {
  {
    const std::lock_guard lock(mutex_);
    // Too late for a clip already handed out: its storing may be under way, and finish or put_back
    // decides about it.
    if (in_flight_ == seq) return false;
    auto it = items_.find(seq);
    if (it == items_.end()) return false;
    bytes_ -= it->second.bytes;
    items_.erase(it);
  }
  remove_file(seq);
  return true;
}

// Gives the lowest-numbered clip of the organization that is not in passed_over. The caller must
// end with finish or put_back before taking another, since in_flight_ holds a single number and a
// second take would move the mark. Each clip that fails a check leaves the index before the next
// round, so the loop ends.
std::optional<ClipQueue::Taken> ClipQueue::take_oldest(const std::string& organization_id,
                                                       const std::set<std::uint64_t>& passed_over) {
  while (true) {
    std::uint64_t seq = 0;
    {
      const std::lock_guard lock(mutex_);
      auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& item) {
        return item.second.organization_id == organization_id && !passed_over.contains(item.first);
      });
      if (it == items_.end()) return std::nullopt;
      seq = it->first;
      // Marked before the lock is released, so that neither discard nor drop_over_limit deletes
      // the file while it is being read.
      in_flight_ = seq;
      if (it->second.in_memory) return Taken{seq, *it->second.in_memory};
    }
    const fs::path path = file_of(seq);
    const OpenedFile opened = open_own_file(path);
    if (opened.refusal == FileRefusal::not_ours) {
      // Put there since the queue was opened: left where it is, never stored.
      report_not_ours(console_, path, opened.why);
      // forget rather than finish, because finish would also delete the file.
      forget(seq);
      continue;
    }
    // Checked again because the file may have changed since it was indexed, and its whole size is
    // about to be read into memory.
    if (opened.file && opened.file->size > limits_.max_bytes) {
      report_too_large(console_, path, limits_.max_bytes);
      finish(seq);
      continue;
    }
    auto bytes =
        opened.file ? read_bytes(opened.file->fd.get(), static_cast<std::size_t>(opened.file->size)) : std::nullopt;
    std::optional<QueuedClip> clip = bytes ? decode_queued_clip(*bytes) : std::nullopt;
    if (clip) return Taken{seq, std::move(*clip)};
    console_.err("⚠️ Dropped an unreadable queued clip: " + path.string());
    finish(seq);
  }
}

// Deletes the file only if the number was still in the index, so a second call for the same clip
// does nothing.
void ClipQueue::finish(std::uint64_t seq) {
  if (forget(seq)) remove_file(seq);
}

// Takes the clip out of the index and the byte total but leaves its file alone. The in-flight mark
// is cleared even when the item is already gone.
bool ClipQueue::forget(std::uint64_t seq) {
  const std::lock_guard lock(mutex_);
  if (in_flight_ == seq) in_flight_.reset();
  auto it = items_.find(seq);
  if (it == items_.end()) return false;
  bytes_ -= it->second.bytes;
  items_.erase(it);
  return true;
}

// The clip keeps its number and so its place as the oldest. The limits are applied now because it
// was exempt from them while in flight, so it may itself be dropped here.
void ClipQueue::put_back(std::uint64_t seq) {
  std::unique_lock lock(mutex_);
  if (in_flight_ == seq) in_flight_.reset();
  drop_over_limit(lock);
}

// seen is a value of pushes() read before the caller looked at the queue. If it was 4 and a push
// has since made it 5, the wait returns at once. Why it ended is not reported, so the caller has
// to look again.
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
  // Counts the clip in flight too, as it stays in the index until finish.
  for (const auto& [seq, item] : items_) ++out[item.organization_id];
  return out;
}

std::vector<std::uint64_t> ClipQueue::queued_after(const std::string& organization_id, std::uint64_t after) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  // Starts strictly after the given number: of 3, 5 and 8, after 5 leaves 8. As numbers start at
  // 1, after 0 gives the organization's whole queue.
  for (auto it = items_.upper_bound(after); it != items_.end(); ++it) {
    if (it->second.organization_id == organization_id) out.push_back(it->first);
  }
  return out;
}

// Grows with each push and does not fall when clips leave, so a changed value means that something
// new was queued.
std::uint64_t ClipQueue::pushes() const {
  const std::lock_guard lock(mutex_);
  return pushes_;
}

}  // namespace korvanta::capture
