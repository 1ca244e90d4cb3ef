#include "korvanta/platform/x11_hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

#include <array>
#include <exception>
#include <thread>
#include <vector>

#include "korvanta/util/console.hpp"
#include "x11_display.hpp"

namespace korvanta::platform {
namespace {

struct ModifierBits {
  unsigned super = Mod4Mask, alt = Mod1Mask, num_lock = Mod2Mask;
};

// Which ModN bits Super, Alt and NumLock sit on, as the server maps them.
ModifierBits read_modifier_bits(Display* d) {
  ModifierBits bits;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map == nullptr) return bits;
  bool super = false, alt = false, num = false;
  for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
      if (code == 0) continue;
      const KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
      const unsigned mask = 1u << mod;
      if (!super && (sym == XK_Super_L || sym == XK_Super_R)) bits.super = mask, super = true;
      if (!alt && (sym == XK_Alt_L || sym == XK_Alt_R)) bits.alt = mask, alt = true;
      if (!num && sym == XK_Num_Lock) bits.num_lock = mask, num = true;
    }
  }
  XFreeModifiermap(map);
  return bits;
}

// One shortcut: its key with every lock combination, so NumLock and CapsLock
// never keep it from working.
class KeyGrab {
 public:
  KeyGrab(X11Display& x, KeySym key, const ModifierBits& bits) : x_(x), root_(DefaultRootWindow(x.get())) {
    code_ = XKeysymToKeycode(x.get(), key);
    const unsigned base = bits.super | bits.alt;
    masks_ = {base, base | bits.num_lock, base | LockMask, base | bits.num_lock | LockMask};
  }

  // All four variants or none: a variant held by another client means taken.
  // Checked requests hand back their own errors: Xlib's error handler is shared
  // by the process, and GDK swaps in its own during its error traps on the event
  // loop, which would swallow a BadAccess meant for this thread.
  bool grab() {
    if (code_ == 0) return false;
    xcb_connection_t* c = XGetXCBConnection(x_.get());
    XFlush(x_.get());
    std::array<xcb_void_cookie_t, 4> cookies{};
    for (std::size_t i = 0; i < masks_.size(); ++i) {
      cookies[i] = xcb_grab_key_checked(c, 0, root_, static_cast<std::uint16_t>(masks_[i]), code_, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC);
    }
    bool all = true;
    for (const auto& cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        all = false;
        std::free(error);
      }
    }
    if (all) return true;
    release();
    return false;
  }

  void release() {
    for (unsigned mask : masks_) XUngrabKey(x_.get(), code_, mask, root_);
    XSync(x_.get(), False);
    (void)x_.take_error();
  }

  KeyCode code() const { return code_; }

 private:
  X11Display& x_;
  Window root_;
  KeyCode code_ = 0;
  std::array<unsigned, 4> masks_{};
};

void hotkey_thread_main(const HotkeyPressed& on_press, const std::string& display, int stop_fd) {
  auto opened = X11Display::open(display);
  if (!opened) {
    console::err("Could not register Win+Alt+V or Win+Alt+C — shortcut may be in use.");
    return;
  }
  X11Display& x = **opened;
  const ModifierBits bits = read_modifier_bits(x.get());

  KeyGrab primary(x, XK_v, bits);
  KeyGrab fallback(x, XK_c, bits);
  KeyGrab* used = nullptr;
  if (primary.grab()) {
    console::out("Global shortcut registered: Win+Alt+V");
    used = &primary;
  } else if (fallback.grab()) {
    console::err("Win+Alt+V unavailable — using fallback Win+Alt+C");
    used = &fallback;
  } else {
    console::err("Could not register Win+Alt+V or Win+Alt+C — shortcut may be in use.");
    return;
  }

  // Auto-repeat then sends presses without releases in between: a press while
  // the key is down is a repeat.
  XkbSetDetectableAutoRepeat(x.get(), True, nullptr);
  bool down = false;
  for (;;) {
    if (XPending(x.get()) == 0) {
      pollfd fds[2] = {{ConnectionNumber(x.get()), POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) break;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      continue;
    }
    XEvent event;
    XNextEvent(x.get(), &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    if (event.xkey.keycode != used->code()) continue;
    if (event.type == KeyRelease) {
      down = false;
      continue;
    }
    if (down) continue;
    down = true;
    try {
      on_press(static_cast<std::uint32_t>(event.xkey.time));
    } catch (const std::exception& e) {
      console::err(std::string("❌ Shortcut handler failed: ") + e.what());
    } catch (...) {
      console::err("❌ Shortcut handler failed");
    }
  }
  used->release();
}

}  // namespace

HotkeyListener::HotkeyListener(HotkeyPressed on_press, std::string display)
    : thread_([this, on_press = std::move(on_press), display = std::move(display)] {
        try {
          hotkey_thread_main(on_press, display, stopping_.fd());
        } catch (...) {
          // The program runs on without a shortcut.
        }
      }) {}

HotkeyListener::~HotkeyListener() { stop(); }

void HotkeyListener::stop() {
  stopping_.signal();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<HotkeyListener> start_hotkey_listener(HotkeyPressed on_press, std::string display) {
  return std::make_unique<HotkeyListener>(std::move(on_press), std::move(display));
}

}  // namespace korvanta::platform
