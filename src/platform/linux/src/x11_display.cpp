#include "x11_display.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "korvanta/util/env.hpp"

namespace korvanta::platform {
namespace {

// Xlib's error handler is process-wide; ours records errors of our own
// connections and hands every other connection's errors to the handler before it.
std::mutex registry_mutex;
std::unordered_map<Display*, int>& registry() {
  static std::unordered_map<Display*, int> displays;
  return displays;
}
// Set on the first open, read by the handler on whichever thread an error arrives.
std::atomic<XErrorHandler> previous_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(display);
    if (it != registry().end()) {
      it->second = event->error_code;
      return 0;
    }
  }
  const XErrorHandler previous = previous_handler.load();
  return previous ? previous(display, event) : 0;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) previous_handler = previous;
  });
}

}  // namespace

Result<std::unique_ptr<X11Display>> X11Display::open(const std::string& name) {
  install_error_handler();
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) {
    const auto shown = name.empty() ? env::get("DISPLAY") : std::optional<std::string>(name);
    return fail("Cannot open X display " + shown.value_or("(DISPLAY is not set)"));
  }
  {
    std::lock_guard lock(registry_mutex);
    registry()[d] = 0;
  }
  return std::unique_ptr<X11Display>(new X11Display(d));
}

X11Display::~X11Display() {
  // Errors of our last requests arrive now, while the connection is still ours.
  // Unregistered before it is freed: a connection opened meanwhile on another
  // thread may get the same address, and its entry must stay.
  XSync(display_, False);
  {
    std::lock_guard lock(registry_mutex);
    registry().erase(display_);
  }
  XCloseDisplay(display_);
}

Atom X11Display::atom(const char* name) const { return XInternAtom(display_, name, False); }

int X11Display::take_error() {
  std::lock_guard lock(registry_mutex);
  return std::exchange(registry()[display_], 0);
}

Window create_property_window(Display* display) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                       CopyFromParent, CWEventMask, &attributes);
}

std::optional<X11Property> read_property(Display* display, Window window, Atom property, bool remove,
                                         std::size_t max_bytes, OverLimit over) {
  X11Property out;
  // First only the type and the length (bytes_after of a zero-length read).
  {
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &out.type,
                                          &out.format, &count, &after, &data);
    if (data) XFree(data);
    if (status != Success || out.type == None) return std::nullopt;
    if (after > max_bytes) {
      out.over_limit = true;
      if (over == OverLimit::refuse) {
        if (remove) XDeleteProperty(display, window, property);
        return out;
      }
    }
  }
  const std::size_t item = out.format == 16 ? 2 : out.format == 32 ? 4 : 1;
  const std::size_t limit = max_bytes / item * item;
  long offset = 0;                  // in 32-bit units
  constexpr long chunk = 1L << 20;  // 4 MiB a request
  while (out.bytes.size() < limit) {
    const std::size_t wanted = (limit - out.bytes.size()) / 4 + 1;  // the request counts 32-bit units
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, window, property, offset, static_cast<long>(std::min<std::size_t>(wanted, chunk)),
                           False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (status != Success) return std::nullopt;
    if (type == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    out.type = type;
    out.format = format;
    if (format == 8) {
      out.bytes.append(reinterpret_cast<const char*>(data), count);
    } else if (format == 16) {
      const auto* items = reinterpret_cast<const short*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(items[i]);
        out.bytes.append(reinterpret_cast<const char*>(&v), 2);
      }
    } else if (format == 32) {
      // Xlib hands 32-bit items as longs.
      const auto* items = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint32_t>(items[i]);
        out.bytes.append(reinterpret_cast<const char*>(&v), 4);
      }
    }
    if (data) XFree(data);
    if (after == 0 || count == 0) break;
    offset += static_cast<long>(count * static_cast<unsigned long>(format) / 32);
  }
  if (out.bytes.size() > limit) {
    // It grew since its length was read, or the last request ran past the limit.
    out.bytes.resize(limit);
    out.over_limit = true;
    if (over == OverLimit::refuse) out.bytes.clear();
  }
  if (remove) XDeleteProperty(display, window, property);
  return out;
}

}  // namespace korvanta::platform
