#include "korvanta/platform/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XRes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "korvanta/capture/png_codec.hpp"
#include "korvanta/util/unicode.hpp"
#include "x11_display.hpp"

namespace korvanta::platform {

using capture::ClipboardError;
using capture::ClipboardImage;
using Clock = std::chrono::steady_clock;

namespace {

enum class TransferOutcome { Done, Refused, Failed };

struct Transfer {
  TransferOutcome outcome = TransferOutcome::Failed;
  Atom type = None;
  std::string bytes;
  std::string error;  // for Failed
};

}  // namespace

struct X11Clipboard::Impl {
  X11ClipboardOptions options;
  std::unique_ptr<X11Display> display;
  Window window = None;
  SelectionAtoms atoms;
  bool has_xfixes = false;
  int xfixes_event_base = 0;

  // Bumped on every owner change the X server reports for the selection.
  std::uint64_t serial = 0;
  std::optional<std::uint32_t> last_change_time;

  // The targets offered under one serial.
  std::optional<std::uint64_t> targets_serial;
  std::optional<std::vector<Atom>> cached_targets;  // none: the owner would not list them

  // The last image outcome, with the serial and owner it belongs to.
  struct ImageCache {
    std::uint64_t serial = 0;
    Window owner = None;
    std::optional<ClipboardImage> image;  // none: no image was on offer
  };
  std::optional<ImageCache> image_cache;
  // The cached image's pixels, not owned (the cached image holds none): once
  // the caller has dropped them, the unchanged image goes out by its id alone.
  std::weak_ptr<const std::vector<std::uint8_t>> image_pixels;
  std::size_t image_fetches = 0;
  std::size_t text_fetches = 0;
  bool stale = false;

  // The owner and notice serial of the text handed out last: while both stay,
  // the clipboard holds that same text and it is not fetched again.
  struct TextSeen {
    std::uint64_t serial = 0;
    Window owner = None;
  };
  std::optional<TextSeen> text_seen;
  // The serial as of the last text read and the last image read. Each counts
  // a change as read for itself only: a copy made while a text is in transfer
  // is seen by the image read after it, yet its text is still to be fetched.
  std::optional<std::uint64_t> text_serial_read;
  std::optional<std::uint64_t> image_serial_read;
  // Woken to end a wait for a change when stop is requested.
  int wake_fd = -1;

  explicit Impl(X11ClipboardOptions o) : options(std::move(o)) {}
  ~Impl() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void close() {
    text_seen.reset();
    image_cache.reset();
    targets_serial.reset();
    cached_targets.reset();
    if (display && window != None) XDestroyWindow(display->get(), window);
    window = None;
    display.reset();
  }

  Result<void, ClipboardError> connect() {
    if (stale) {
      close();
      stale = false;
    }
    if (display) return {};
    auto opened = X11Display::open(options.display);
    if (!opened) return fail(ClipboardError::other(opened.error()));
    display = std::move(opened.value());
    Display* d = display->get();
    window = create_property_window(d);
    atoms = intern_selection_atoms(d, options.selection.c_str(), "KORVANTA_CLIPBOARD");
    int error_base = 0;
    has_xfixes = XFixesQueryExtension(d, &xfixes_event_base, &error_base) != 0;
    if (has_xfixes) {
      XFixesSelectSelectionInput(d, window, atoms.selection,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    }
    XSync(d, False);
    display->take_error();
    return {};
  }

  void note_event(const XEvent& event) {
    if (has_xfixes && event.type == xfixes_event_base + XFixesSelectionNotify) {
      const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notice.selection == atoms.selection) {
        ++serial;
        last_change_time = static_cast<std::uint32_t>(notice.timestamp);
      }
    }
  }

  // Handles every event already received; afterwards serial is current as of the
  // last round trip.
  void drain_events() {
    Display* d = display->get();
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      note_event(event);
    }
  }

  // Waits for the next event up to the deadline.
  bool next_event(XEvent& event, Clock::time_point deadline) {
    Display* d = display->get();
    while (true) {
      if (XPending(d) > 0) {
        XNextEvent(d, &event);
        note_event(event);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
  }

  // A transfer that failed half-way may still get answers; a fresh connection
  // next time keeps them from being taken for answers to later requests.
  Transfer failed(std::string text) {
    stale = true;
    Transfer t;
    t.outcome = TransferOutcome::Failed;
    t.error = std::move(text);
    return t;
  }

  // One conversion of CLIPBOARD to target, INCR included.
  Transfer convert(Atom target) {
    Display* d = display->get();
    const auto started = Clock::now();
    const auto whole_deadline = started + options.transfer_timeout;
    auto step_deadline = [&] { return std::min(Clock::now() + options.step_timeout, whole_deadline); };

    XDeleteProperty(d, window, atoms.property);
    XConvertSelection(d, atoms.selection, target, atoms.property, window, CurrentTime);
    XFlush(d);

    XEvent event;
    auto deadline = step_deadline();
    while (true) {
      if (!next_event(event, deadline)) return failed("Timed out waiting for the clipboard owner");
      if (event.type == SelectionNotify && event.xselection.requestor == window &&
          event.xselection.selection == atoms.selection && event.xselection.target == target) {
        break;
      }
    }
    if (event.xselection.property == None) return Transfer{TransferOutcome::Refused, None, {}, {}};

    // The length is checked before the content is fetched.
    std::optional<X11Property> first = read_property(d, window, atoms.property, true, options.max_transfer_bytes);
    if (!first) return Transfer{TransferOutcome::Refused, None, {}, {}};
    if (first->over_limit) return failed("Clipboard content too large");
    if (first->type != atoms.incr) return Transfer{TransferOutcome::Done, first->type, std::move(first->bytes), {}};

    // INCR: the owner sends chunks, each after we deleted the previous one; an
    // empty chunk ends the transfer.
    Transfer out{TransferOutcome::Done, None, {}, {}};
    XFlush(d);
    deadline = step_deadline();
    while (true) {
      if (!next_event(event, deadline)) return failed("Timed out during an incremental clipboard transfer");
      if (event.type != PropertyNotify || event.xproperty.window != window || event.xproperty.atom != atoms.property ||
          event.xproperty.state != PropertyNewValue) {
        continue;
      }
      std::optional<X11Property> chunk =
          read_property(d, window, atoms.property, true, options.max_transfer_bytes - out.bytes.size());
      XFlush(d);
      if (!chunk) continue;
      if (chunk->over_limit) return failed("Clipboard content too large");
      if (chunk->bytes.empty()) return out;
      out.type = chunk->type;
      out.bytes += chunk->bytes;
      deadline = step_deadline();
    }
  }

  Window owner() { return XGetSelectionOwner(display->get(), atoms.selection); }

  // A change reported after the last read of either kind; before any read, any change.
  bool change_unread() const {
    if (!text_serial_read && !image_serial_read) return serial != 0;
    return (text_serial_read && *text_serial_read != serial) || (image_serial_read && *image_serial_read != serial);
  }

  // The targets on offer; none when the owner does not list them.
  Result<std::optional<std::vector<Atom>>, ClipboardError> offered_targets() {
    if (options.reuse_unchanged_image && has_xfixes && targets_serial && *targets_serial == serial) {
      return cached_targets;
    }
    const std::uint64_t serial_before = serial;
    Transfer t = convert(atoms.targets);
    if (t.outcome == TransferOutcome::Failed) return fail(ClipboardError::other(t.error));
    std::optional<std::vector<Atom>> list;
    if (t.outcome == TransferOutcome::Done && t.type == XA_ATOM) {
      list.emplace();
      for (std::size_t i = 0; i + 4 <= t.bytes.size(); i += 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, t.bytes.data() + i, 4);
        list->push_back(static_cast<Atom>(v));
      }
    }
    targets_serial = serial_before;
    cached_targets = list;
    return list;
  }

  static bool offers(const std::optional<std::vector<Atom>>& list, Atom target) {
    return !list || std::find(list->begin(), list->end(), target) != list->end();
  }

  Result<std::string, ClipboardError> read_text() {
    if (auto connected = connect(); !connected) return connected.failure();
    const Window current_owner = owner();
    drain_events();
    text_serial_read = serial;
    if (current_owner == None) {
      text_seen.reset();
      return fail(ClipboardError::not_available());
    }
    // The owner has not changed and has not taken the selection again since.
    if (options.reuse_unchanged_text && has_xfixes && text_seen && text_seen->serial == serial &&
        text_seen->owner == current_owner) {
      return fail(ClipboardError::unchanged());
    }
    text_seen.reset();
    const std::uint64_t serial_before = serial;
    auto listed = offered_targets();
    if (!listed) return listed.failure();
    for (const Atom target : {atoms.utf8_string, atoms.text_plain_utf8, XA_STRING}) {
      if (!offers(*listed, target)) continue;
      ++text_fetches;
      Transfer t = convert(target);
      if (t.outcome == TransferOutcome::Failed) return fail(ClipboardError::other(t.error));
      if (t.outcome == TransferOutcome::Refused) continue;
      text_seen = TextSeen{serial_before, current_owner};
      std::string text = target == XA_STRING && t.type == XA_STRING ? unicode::latin1_to_utf8(t.bytes)
                                                                    : unicode::repair_utf8(t.bytes);
      return nul_to_replacement(std::move(text));
    }
    return fail(ClipboardError::not_available());
  }

  // A NUL cannot be stored in a text column: each one becomes U+FFFD, so the
  // rest of the text is kept.
  static std::string nul_to_replacement(std::string text) {
    if (text.find('\0') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
      if (c == '\0') {
        out += "\xEF\xBF\xBD";
      } else {
        out += c;
      }
    }
    return out;
  }

  // Waits for an owner change of the selection (XFixes), the deadline or stop.
  bool wait_for_change(Clock::time_point deadline, const std::stop_token& stop) {
    if (!connect() || !has_xfixes) return false;
    if (wake_fd < 0) wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int wake = wake_fd;
    std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      if (wake >= 0) (void)!::write(wake, &one, sizeof one);
    });
    Display* d = display->get();
    while (!stop.stop_requested()) {
      drain_events();
      if (change_unread()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
        stale = true;  // the server went away: the next read connects anew
        return false;
      }
    }
    std::uint64_t count = 0;
    if (wake >= 0) (void)!::read(wake, &count, sizeof count);
    return false;
  }

  Result<ClipboardImage, ClipboardError> read_image() {
    if (auto connected = connect(); !connected) return connected.failure();
    const Window current_owner = owner();
    drain_events();
    image_serial_read = serial;
    if (current_owner == None) return fail(ClipboardError::not_available());
    // Unchanged owner and no owner change reported since: the same content as last time.
    if (options.reuse_unchanged_image && has_xfixes && image_cache && image_cache->serial == serial &&
        image_cache->owner == current_owner) {
      if (!image_cache->image) return fail(ClipboardError::not_available());
      ClipboardImage same = *image_cache->image;
      same.rgba = image_pixels.lock();
      return same;
    }
    const std::uint64_t serial_before = serial;
    auto listed = offered_targets();
    if (!listed) return listed.failure();
    if (!offers(*listed, atoms.png)) {
      image_cache = ImageCache{serial_before, current_owner, std::nullopt};
      return fail(ClipboardError::not_available());
    }
    ++image_fetches;
    Transfer t = convert(atoms.png);
    if (t.outcome == TransferOutcome::Failed) return fail(ClipboardError::other(t.error));
    if (t.outcome == TransferOutcome::Refused) {
      image_cache = ImageCache{serial_before, current_owner, std::nullopt};
      return fail(ClipboardError::not_available());
    }
    auto decoded = capture::decode_png(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.bytes.data()), t.bytes.size()));
    if (!decoded) return fail(ClipboardError::other(decoded.error()));
    ClipboardImage image;
    image.width = decoded->width;
    image.height = decoded->height;
    image.content_id = image_fetches;
    image_cache = ImageCache{serial_before, current_owner, image};
    image.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(decoded->rgba));
    image_pixels = image.rgba;
    return image;
  }
};

X11Clipboard::X11Clipboard(X11ClipboardOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
X11Clipboard::~X11Clipboard() { impl_->close(); }

Result<std::string, ClipboardError> X11Clipboard::read_text() { return impl_->read_text(); }
Result<ClipboardImage, ClipboardError> X11Clipboard::read_image() { return impl_->read_image(); }
void X11Clipboard::reinitialize() { impl_->close(); }
std::size_t X11Clipboard::image_fetch_count() const { return impl_->image_fetches; }
std::size_t X11Clipboard::text_fetch_count() const { return impl_->text_fetches; }

bool X11Clipboard::tells_changes() { return impl_->display && impl_->has_xfixes && !impl_->stale; }

bool X11Clipboard::wait_for_change(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  if (!impl_->connect() || !impl_->has_xfixes) return capture::Clipboard::wait_for_change(deadline, std::move(stop));
  return impl_->wait_for_change(deadline, stop);
}

int X11Clipboard::event_fd() {
  if (!impl_->connect()) return -1;
  return ConnectionNumber(impl_->display->get());
}

void X11Clipboard::take_events() {
  if (!impl_->display) return;
  impl_->drain_events();
}

std::optional<std::uint32_t> X11Clipboard::last_owner_change_time() const { return impl_->last_change_time; }

std::optional<pid_t> X11Clipboard::owner_pid() {
  if (!impl_->connect()) return std::nullopt;
  Display* d = impl_->display->get();
  const Window owner = impl_->owner();
  if (owner == None) return std::nullopt;
  XResClientIdSpec spec{owner, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::optional<pid_t> pid;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i) {
      const pid_t p = XResGetClientPid(&values[i]);
      if (p > 0) pid = p;
    }
    XResClientIdsDestroy(count, values);
  }
  impl_->display->take_error();
  return pid;
}

}  // namespace korvanta::platform
