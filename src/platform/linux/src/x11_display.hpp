#pragma once
// A private Xlib connection whose protocol errors are recorded on the
// connection itself: none reaches Xlib's process-wide error handler.
#include <X11/Xlib.h>

#include <memory>
#include <cstdint>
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

// The atoms a selection transfer works with, interned in one round trip.
struct SelectionAtoms {
  Atom selection = None, targets = None, timestamp = None, incr = None, utf8_string = None, text_plain_utf8 = None,
       png = None, property = None;
};
// selection: the selection's name (CLIPBOARD, PRIMARY); property: our own
// property that transfers go through.
SelectionAtoms intern_selection_atoms(Display* display, const char* selection, const char* property);

// A 1x1 input-only window off screen that reports its property changes: the
// private window a selection owner or requestor works with.
Window create_property_window(Display* display);

// Reads a whole window property; none when it is absent or the window is gone.
struct X11Property {
  Atom type = None;
  int format = 0;
  std::string bytes;  // format 32 items are packed as 32-bit values
  bool over_limit = false;
};
// What to do with a property longer than max_bytes: refuse it before fetching
// any of it (bytes stay empty), or keep its first max_bytes (whole items).
enum class OverLimit { refuse, truncate };
// Reads a property, never fetching more than max_bytes of it. None when the
// property does not exist.
std::optional<X11Property> read_property(Display* display, Window window, Atom property, bool remove,
                                         std::size_t max_bytes = SIZE_MAX, OverLimit over = OverLimit::refuse);

}  // namespace korvanta::platform
