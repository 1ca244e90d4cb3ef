#include "x11_display.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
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

// Xlib's hooks for a connection's errors; last, as it defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace korvanta::platform {
namespace {

// Errors of our connections are recorded per connection and never reach
// Xlib's process-wide error handler: that handler is shared with GDK, which
// swaps in its own during its error traps on the event loop (ours would then be
// lost, or handed to a handler that does not know the connection) and may put
// Xlib's default back afterwards (which ends the process on any error).
std::mutex registry_mutex;
std::unordered_map<Display*, int>& registry() {
  static std::unordered_map<Display*, int> displays;
  return displays;
}

// Runs inside Xlib, with the connection locked, on whichever thread reads the
// error: only records it. Returning False keeps it from every process-wide handler.
Bool record_error(Display* display, XErrorEvent* event, xError*) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display);
  if (it != registry().end()) it->second = event->error_code;
  return False;
}

void route_errors_to_registry(Display* display) {
  // Error codes run from 1 (core) to 255 (extensions).
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_error);
}

}  // namespace

Result<std::unique_ptr<X11Display>> X11Display::open(const std::string& name) {
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) {
    const auto shown = name.empty() ? env::get("DISPLAY") : std::optional<std::string>(name);
    return fail("Cannot open X display " + shown.value_or("(DISPLAY is not set)"));
  }
  {
    std::lock_guard lock(registry_mutex);
    registry()[d] = 0;
  }
  route_errors_to_registry(d);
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

SelectionAtoms intern_selection_atoms(Display* display, const char* selection, const char* property) {
  std::array<char*, 8> names{const_cast<char*>(selection),     const_cast<char*>("TARGETS"),
                             const_cast<char*>("TIMESTAMP"),   const_cast<char*>("INCR"),
                             const_cast<char*>("UTF8_STRING"), const_cast<char*>("text/plain;charset=utf-8"),
                             const_cast<char*>("image/png"),   const_cast<char*>(property)};
  std::array<Atom, 8> atoms{};
  if (XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, atoms.data()) == 0) return {};
  return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7]};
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
