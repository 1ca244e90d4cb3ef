#include "korvanta/platform/x11_clipboard_owner.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "korvanta/capture/png_codec.hpp"
#include "korvanta/util/unique_fd.hpp"
#include "x11_display.hpp"

namespace korvanta::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Data = std::shared_ptr<const std::vector<std::uint8_t>>;

constexpr std::size_t kMaxChunk = std::size_t{256} * 1024;

// One call of set_png waiting for the owner thread.
struct OwnershipRequest {
  Data png;
  Clock::time_point deadline;
  std::promise<Result<void>> done;
  bool abandoned = false;  // the caller stopped waiting (guarded by the owner's mutex)
};

// One INCR transfer to one requestor's property.
struct IncrTransfer {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  Data data;
  std::size_t offset = 0;
  bool finished_data = false;  // the last chunk went out; a zero-length one follows
  Clock::time_point deadline;
};

}  // namespace

struct X11ClipboardOwner::Impl {
  explicit Impl(X11ClipboardOwnerOptions o) : options(std::move(o)) {}

  X11ClipboardOwnerOptions options;
  util::WakeFd wake;

  std::mutex mutex;  // guards queue, thread state
  std::deque<std::shared_ptr<OwnershipRequest>> queue;
  std::thread thread;
  bool running = false;
  std::atomic<bool> stop{false};
  std::atomic<bool> owns{false};

  // Owner-thread state.
  std::unique_ptr<X11Display> x;
  Window window = None;
  SelectionAtoms atoms;  // property: where the server's time is fetched
  std::size_t chunk = kMaxChunk;
  Data offered;  // what the clipboard holds while it is ours
  Time owned_since = CurrentTime;
  std::shared_ptr<OwnershipRequest> taking;  // waiting for the server's time
  std::list<IncrTransfer> transfers;

  ~Impl() { end(); }

  void end() {
    std::thread ending;
    {
      std::lock_guard lock(mutex);
      stop = true;
      ending = std::move(thread);
    }
    wake.signal();
    if (ending.joinable()) ending.join();
  }

  Result<void> ensure_thread() {
    std::lock_guard lock(mutex);
    if (stop) return fail("the clipboard thread stopped");
    if (running) return {};
    if (thread.joinable()) thread.join();  // an earlier thread that could not open the display
    if (wake.fd() < 0) return fail("cannot create a wake-up descriptor");
    auto opened = X11Display::open(options.display);
    if (!opened) return opened.failure();
    x = std::move(*opened);
    setup();
    running = true;
    thread = std::thread([this] { run(); });
    return {};
  }

  void setup() {
    Display* d = x->get();
    atoms = intern_selection_atoms(d, "CLIPBOARD", "KORVANTA_OWNER_TIME");
    window = create_property_window(d);
    const long max_request = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    const std::size_t server_max = static_cast<std::size_t>(max_request) * 4 - 1024;
    chunk = std::min(options.chunk_bytes != 0 ? options.chunk_bytes : kMaxChunk, server_max);
    XFlush(d);
  }

  Result<void> submit(Data png) {
    auto started = ensure_thread();
    if (!started) return started.failure();
    auto request = std::make_shared<OwnershipRequest>();
    request->png = std::move(png);
    request->deadline = Clock::now() + options.ownership_timeout;
    auto answer = request->done.get_future();
    {
      std::lock_guard lock(mutex);
      queue.push_back(request);
    }
    wake.signal();
    if (answer.wait_for(options.ownership_timeout + std::chrono::milliseconds(200)) != std::future_status::ready) {
      // Under the lock the owner thread answers and takes the clipboard in one
      // go: either the answer is here now, or the request is never carried out.
      std::lock_guard lock(mutex);
      if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        request->abandoned = true;
        return fail("the X server did not confirm the clipboard ownership in time");
      }
    }
    return answer.get();
  }

  // ---- owner thread ----

  void run() {
    try {
      loop();
    } catch (...) {
    }
    // Whoever still waits learns that nothing will happen.
    std::lock_guard lock(mutex);
    for (auto& request : queue) finish(*request, fail(std::string("the clipboard thread stopped")));
    queue.clear();
    if (taking) finish(*taking, fail(std::string("the clipboard thread stopped")));
    taking.reset();
    owns = false;
    running = false;
    XDestroyWindow(x->get(), window);
    x.reset();
  }

  static void finish(OwnershipRequest& request, Result<void> result) {
    try {
      request.done.set_value(std::move(result));
    } catch (...) {  // already answered
    }
  }

  void loop() {
    Display* d = x->get();
    while (!stop) {
      take_next_request();
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      expire(Clock::now());
      XFlush(d);
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
      ::poll(fds, 2, poll_timeout_ms());
      if (fds[1].revents & POLLIN) wake.drain();
      if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the server went away
    }
  }

  int poll_timeout_ms() const {
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    for (const auto& t : transfers) next = std::min(next, t.deadline);
    if (taking) next = std::min(next, taking->deadline);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, 1000));
  }

  // Whether the request's caller still waits for it (the owner's mutex held).
  static bool still_wanted(const OwnershipRequest& request, Clock::time_point now) {
    return !request.abandoned && now <= request.deadline;
  }

  void take_next_request() {
    if (taking) return;  // one at a time: the next waits for this one's time stamp
    {
      std::lock_guard lock(mutex);
      while (!queue.empty() && !still_wanted(*queue.front(), Clock::now())) {
        finish(*queue.front(), fail(std::string("the X server did not answer in time")));
        queue.pop_front();
      }
      if (queue.empty()) return;
      taking = queue.front();
      queue.pop_front();
    }
    // A zero-length append changes nothing but brings a PropertyNotify with the
    // server's time, which the ownership is then taken with.
    XChangeProperty(x->get(), window, atoms.property, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  }

  void complete_ownership(Time server_time) {
    std::lock_guard lock(mutex);
    if (!still_wanted(*taking, Clock::now())) {
      // Its caller has given up: the clipboard stays with whoever has it.
      finish(*taking, fail(std::string("the X server did not answer in time")));
      taking.reset();
      return;
    }
    Display* d = x->get();
    XSetSelectionOwner(d, atoms.selection, window, server_time);
    const bool ours = XGetSelectionOwner(d, atoms.selection) == window;
    if (ours) {
      offered = taking->png;
      owned_since = server_time;
      owns = true;
      finish(*taking, {});
    } else {
      finish(*taking, fail(std::string("another program kept the clipboard")));
    }
    taking.reset();
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case PropertyNotify:
        on_property(event.xproperty);
        break;
      case SelectionRequest:
        on_request(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == atoms.selection && event.xselectionclear.window == window) {
          offered.reset();
          owns = false;
        }
        break;
      default:
        break;
    }
  }

  void on_property(const XPropertyEvent& ev) {
    if (ev.window == window && ev.atom == atoms.property && ev.state == PropertyNewValue) {
      if (taking) complete_ownership(ev.time);
      return;
    }
    if (ev.state != PropertyDelete) return;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor == ev.window && it->property == ev.atom) {
        if (!send_next_chunk(*it)) end_transfer(it);
        return;
      }
    }
  }

  // False once the transfer is over: the zero-length end was written, or the
  // requestor no longer takes chunks (its window is gone).
  bool send_next_chunk(IncrTransfer& t) {
    if (t.finished_data) {
      (void)write_property(t.requestor, t.property, t.type, 8, nullptr, 0);
      return false;
    }
    const std::size_t n = std::min(chunk, t.data->size() - t.offset);
    if (!write_property(t.requestor, t.property, t.type, 8, t.data->data() + t.offset, n)) return false;
    t.offset += n;
    t.finished_data = t.offset >= t.data->size();
    t.deadline = Clock::now() + options.requestor_timeout;
    return true;
  }

  void end_transfer(std::list<IncrTransfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers.erase(it);
    stop_watching(requestor);
  }

  void stop_watching(Window requestor) {
    const bool still_used = std::any_of(transfers.begin(), transfers.end(),
                                        [&](const IncrTransfer& t) { return t.requestor == requestor; });
    if (!still_used) XSelectInput(x->get(), requestor, NoEventMask);
    (void)x->take_error();  // the requestor's window may be gone
  }

  // Writes a property of another client's window, as a checked request: its
  // error comes back to this call rather than to an error handler, so a write
  // the server refused (the window gone, a bogus property name, no room) is
  // never announced to the requestor as done.
  bool write_property(Window requestor, Atom property, Atom type, std::uint8_t format, const void* data,
                      std::size_t items) {
    Display* d = x->get();
    XFlush(d);  // Xlib's queued requests go first
    xcb_connection_t* c = XGetXCBConnection(d);
    const xcb_void_cookie_t cookie = xcb_change_property_checked(
        c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(requestor), static_cast<xcb_atom_t>(property),
        static_cast<xcb_atom_t>(type), format, static_cast<std::uint32_t>(items), data);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      std::free(error);
      return false;
    }
    return true;
  }

  void expire(Clock::time_point now) {
    if (taking && now > taking->deadline) {
      finish(*taking, fail(std::string("the X server did not answer in time")));
      taking.reset();
    }
    for (auto it = transfers.begin(); it != transfers.end();) {
      auto next = std::next(it);
      if (now > it->deadline) end_transfer(it);
      it = next;
    }
  }

  void on_request(const XSelectionRequestEvent& req) {
    Display* d = x->get();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    const Atom property = req.property == None ? req.target : req.property;
    const bool serving =
        req.selection == atoms.selection && offered && (req.time == CurrentTime || req.time >= owned_since);
    if (serving && answer(req.requestor, req.target, property)) reply.xselection.property = property;
    XSendEvent(d, req.requestor, False, NoEventMask, &reply);
    (void)x->take_error();
  }

  bool answer(Window requestor, Atom target, Atom property) {
    if (target == atoms.targets) {
      const std::array<std::uint32_t, 3> list{static_cast<std::uint32_t>(atoms.targets),
                                              static_cast<std::uint32_t>(atoms.timestamp),
                                              static_cast<std::uint32_t>(atoms.png)};
      return write_property(requestor, property, XA_ATOM, 32, list.data(), list.size());
    }
    if (target == atoms.timestamp) {
      const auto stamp = static_cast<std::uint32_t>(owned_since);
      return write_property(requestor, property, XA_INTEGER, 32, &stamp, 1);
    }
    if (target != atoms.png) return false;
    if (offered->size() <= chunk)
      return write_property(requestor, property, atoms.png, 8, offered->data(), offered->size());
    // Large: announce INCR with a lower bound of the size, then a chunk per deletion.
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor == requestor && it->property == property) {
        transfers.erase(it);  // the requestor asked anew on the same property
        break;
      }
    }
    XSelectInput(x->get(), requestor, PropertyChangeMask);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(offered->size(), 0x7fffffff));
    if (!write_property(requestor, property, atoms.incr, 32, &size, 1)) {
      stop_watching(requestor);
      return false;
    }
    transfers.push_back(IncrTransfer{.requestor = requestor,
                                     .property = property,
                                     .type = atoms.png,
                                     .data = offered,
                                     .offset = 0,
                                     .finished_data = false,
                                     .deadline = Clock::now() + options.requestor_timeout});
    return true;
  }
};

X11ClipboardOwner::X11ClipboardOwner(X11ClipboardOwnerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

X11ClipboardOwner::~X11ClipboardOwner() = default;

Result<void> X11ClipboardOwner::set_image(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba) {
  auto png = capture::encode_png(width, height, rgba);
  if (!png) return fail("could not encode the picture as PNG: " + png.error());
  return set_png(std::move(*png));
}

Result<void> X11ClipboardOwner::set_png(std::vector<std::uint8_t> png) {
  return impl_->submit(std::make_shared<const std::vector<std::uint8_t>>(std::move(png)));
}

bool X11ClipboardOwner::owns_clipboard() const { return impl_->owns; }

void X11ClipboardOwner::stop() { impl_->end(); }

}  // namespace korvanta::platform
