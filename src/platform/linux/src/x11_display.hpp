#pragma once
// A private Xlib connection whose protocol errors are recorded instead of
// ending the process.
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

#include "korvanta/util/result.hpp"

namespace korvanta::platform {

class X11Display {
 public:
  // Opens the display (empty name: $DISPLAY).
  static Result<std::unique_ptr<X11Display>> open(const std::string& name);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* get() const { return display_; }
  Atom atom(const char* name) const;

  // The error code of the last failed request on this connection since the
  // last call, if any (0 means none).
  int take_error();

 private:
  explicit X11Display(Display* d) : display_(d) {}
  Display* display_;
};

// A 1x1 input-only window off screen that reports its property changes: the
// private window a selection owner or requestor works with.
Window create_property_window(Display* display);

// Reads a whole window property; none when it is absent or the window is gone.
struct X11Property {
  Atom type = None;
  int format = 0;
  std::string bytes;  // format 32 items are packed as 32-bit values
};
std::optional<X11Property> read_property(Display* display, Window window, Atom property, bool remove);

}  // namespace korvanta::platform
