#include "korvanta/platform/x11_foreground_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>

#include "korvanta/util/unicode.hpp"
#include "x11_display.hpp"

namespace korvanta::platform {
namespace {

// Longest window title read, in bytes; the source name made from it is shorter still.
constexpr std::size_t kMaxTitleBytes = 4096;

}  // namespace

struct X11ForegroundWindow::Impl {
  std::string name;
  std::unique_ptr<X11Display> display;
  Atom net_active_window = None, net_wm_name = None, utf8_string = None;

  bool connect() {
    if (display) return true;
    auto opened = X11Display::open(name);
    if (!opened) return false;
    display = std::move(opened.value());
    net_active_window = display->atom("_NET_ACTIVE_WINDOW");
    net_wm_name = display->atom("_NET_WM_NAME");
    utf8_string = display->atom("UTF8_STRING");
    return true;
  }

  std::optional<Window> active_window() {
    Display* d = display->get();
    auto p = read_property(d, DefaultRootWindow(d), net_active_window, false);
    if (!p || p->type != XA_WINDOW || p->format != 32 || p->bytes.size() < 4) return std::nullopt;
    std::uint32_t id = 0;
    std::memcpy(&id, p->bytes.data(), 4);
    if (id == 0) return std::nullopt;
    return static_cast<Window>(id);
  }

  // WM_NAME may be STRING (Latin-1), UTF8_STRING or COMPOUND_TEXT.
  std::string decode_wm_name(const X11Property& p) {
    if (p.type == XA_STRING) return unicode::latin1_to_utf8(p.bytes);
    if (p.type == utf8_string) return unicode::repair_utf8(p.bytes);
    XTextProperty text{};
    text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.data()));
    text.encoding = p.type;
    text.format = p.format;
    text.nitems = p.bytes.size();
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(display->get(), &text, &list, &count) >= Success && list) {
      for (int i = 0; i < count; ++i) out += list[i];
      XFreeStringList(list);
      return unicode::repair_utf8(out);
    }
    return unicode::repair_utf8(p.bytes);
  }

  std::optional<std::string> title() {
    if (!connect()) return std::nullopt;
    const std::optional<Window> window = active_window();
    std::optional<std::string> out;
    if (window) {
      Display* d = display->get();
      // Another program sets the title: only its start is ever fetched.
      auto net_name = read_property(d, *window, net_wm_name, false, kMaxTitleBytes, OverLimit::truncate);
      if (net_name && !net_name->bytes.empty()) {
        out = unicode::repair_utf8(net_name->bytes);
      } else if (auto wm_name = read_property(d, *window, XA_WM_NAME, false, kMaxTitleBytes, OverLimit::truncate);
                 wm_name && wm_name->format == 8) {
        out = decode_wm_name(*wm_name);
      }
    }
    // A window that vanished meanwhile only fails its own requests.
    display->take_error();
    // A title ends at its first NUL, as a C-string title does (some programs store
    // the terminator too); the database takes no NUL in a text, so every clip
    // made while such a window is in front would fail to save.
    if (out) {
      if (const auto nul = out->find('\0'); nul != std::string::npos) out->resize(nul);
    }
    if (out && out->empty()) return std::nullopt;
    return out;
  }
};

X11ForegroundWindow::X11ForegroundWindow(std::string display) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(display);
}
X11ForegroundWindow::~X11ForegroundWindow() = default;

std::optional<std::string> X11ForegroundWindow::title() { return impl_->title(); }

}  // namespace korvanta::platform
