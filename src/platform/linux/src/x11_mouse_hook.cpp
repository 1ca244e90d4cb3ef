/*
 * Records mouse button presses and releases across the X server with the RECORD extension and
 * passes them to a callback. install opens two connections, creates the recording context on
 * control and enables it on data. run then loops on data until its stop descriptor fires or the
 * connection fails, and deliver is called from there, so the callback runs on the thread that is
 * in run.
 */
#include "korvanta/platform/x11_mouse_hook.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <cstring>

#include "x11_display.hpp"

namespace korvanta::platform {

struct X11MouseHook::Impl {
  std::unique_ptr<X11Display> control;  // creates the context
  std::unique_ptr<X11Display> data;     // receives the recorded events
  XRecordContext context = 0;
  OnButton on_button;

  ~Impl() {
    // A context of 0 means install never got one. The teardown goes through control because data
    // is taken up by the recording; both are still open here, as members are destroyed after this
    // body.
    if (context != 0 && control) {
      XRecordDisableContext(control->get(), context);
      XRecordFreeContext(control->get(), context);
      XSync(control->get(), False);
    }
  }

  static void deliver(XPointer closure, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<Impl*>(closure);
    try {
      // data_len counts 4-byte units, so a 32-byte xEvent needs at least 8. Start and end notices
      // have another category and are skipped.
      if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
        xEvent event;
        std::memcpy(&event, data->data, sizeof event);
        // The top bit marks an event sent by a client: 0x84 becomes 4, ButtonPress.
        const int type = event.u.u.type & 0x7f;
        if (type == ButtonPress || type == ButtonRelease) {
          selection::ButtonInput input;
          input.press = type == ButtonPress;
          input.button = event.u.u.detail;
          input.x = event.u.keyButtonPointer.rootX;
          input.y = event.u.keyButtonPointer.rootY;
          input.time = static_cast<std::uint32_t>(event.u.keyButtonPointer.time);
          self->on_button(input);
        }
      }
    } catch (...) {
      // A C callback: nothing may escape into Xlib.
    }
    // Outside the try block, so the data is freed even when the callback throws.
    XRecordFreeData(data);
  }
};

X11MouseHook::X11MouseHook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11MouseHook::~X11MouseHook() = default;

Result<std::unique_ptr<X11MouseHook>> X11MouseHook::install(const std::string& display, OnButton on_button) {
  auto impl = std::make_unique<Impl>();
  impl->on_button = std::move(on_button);
  auto control = X11Display::open(display);
  if (!control) return control.failure();
  auto data = X11Display::open(display);
  if (!data) return data.failure();
  impl->control = std::move(control).value();
  impl->data = std::move(data).value();
  Display* d = impl->control->get();
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(d, &major, &minor)) return fail("the X server has no RECORD extension");

  XRecordRange* range = XRecordAllocRange();
  if (range == nullptr) return fail("out of memory");
  // Only button presses and releases: pointer motion never wakes the thread.
  range->device_events.first = ButtonPress;
  range->device_events.last = ButtonRelease;
  XRecordClientSpec clients = XRecordAllClients;
  impl->context = XRecordCreateContext(d, 0, &clients, 1, &range, 1);
  XFree(range);
  // A refusal arrives only as an asynchronous error, so wait for it. This also makes the context
  // exist before the other connection names it.
  XSync(d, False);
  if (impl->context == 0 || impl->control->take_error() != 0) {
    // Keeps ~Impl from freeing a context the server never made.
    impl->context = 0;
    return fail("the X server refused the recording context");
  }
  // The closure is the bare Impl address; moving the unique_ptr later leaves that address
  // unchanged.
  if (!XRecordEnableContextAsync(impl->data->get(), impl->context, &Impl::deliver,
                                 reinterpret_cast<XPointer>(impl.get()))) {
    return fail("the X server refused to enable the recording context");
  }
  return std::unique_ptr<X11MouseHook>(new X11MouseHook(std::move(impl)));
}

void X11MouseHook::run(int stop_fd) {
  Display* d = impl_->data->get();
  while (true) {
    // Comes before poll: replies Xlib has already buffered no longer make the socket readable.
    XRecordProcessReplies(d);
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
  }
}

}  // namespace korvanta::platform
