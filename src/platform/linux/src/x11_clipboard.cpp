#include "korvanta/platform/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XRes.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdint>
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
  bool stale = false;

  explicit Impl(X11ClipboardOptions o) : options(std::move(o)) {}

  void close() {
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
    if (owner() == None) return fail(ClipboardError::not_available());
    drain_events();
    auto listed = offered_targets();
    if (!listed) return listed.failure();
    for (const Atom target : {atoms.utf8_string, atoms.text_plain_utf8, XA_STRING}) {
      if (!offers(*listed, target)) continue;
      Transfer t = convert(target);
      if (t.outcome == TransferOutcome::Failed) return fail(ClipboardError::other(t.error));
      if (t.outcome == TransferOutcome::Refused) continue;
      // Text ends at the first NUL, as C-string clipboards deliver it.
      if (const auto nul = t.bytes.find('\0'); nul != std::string::npos) t.bytes.resize(nul);
      return target == XA_STRING && t.type == XA_STRING ? unicode::latin1_to_utf8(t.bytes)
                                                        : unicode::repair_utf8(t.bytes);
    }
    return fail(ClipboardError::not_available());
  }

  Result<ClipboardImage, ClipboardError> read_image() {
    if (auto connected = connect(); !connected) return connected.failure();
    const Window current_owner = owner();
    if (current_owner == None) return fail(ClipboardError::not_available());
    drain_events();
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
