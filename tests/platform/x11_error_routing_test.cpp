// Errors of our own X connections stay with them. Xlib's error handler is one
// for the whole process: GDK puts its own in place while it traps errors on the
// event loop, and may put Xlib's default back afterwards, which ends the
// process on any error. Neither may ever see, lose or act on ours.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/platform/x11_clipboard_owner.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"
#include "x11_test_support.hpp"

namespace korvanta::platform {
namespace {

using namespace std::chrono_literals;
using namespace korvanta::platform::testing;

std::atomic<int> foreign_errors{0};
int count_foreign_error(Display*, XErrorEvent*) {
  ++foreign_errors;
  return 0;
}

// Another process-wide handler for its lifetime, as GDK's during an error trap
// (nullptr: Xlib's default, which ends the process).
class ProcessWideHandler {
 public:
  explicit ProcessWideHandler(XErrorHandler handler) : previous_(XSetErrorHandler(handler)) { foreign_errors = 0; }
  ~ProcessWideHandler() { XSetErrorHandler(previous_); }
  ProcessWideHandler(const ProcessWideHandler&) = delete;
  ProcessWideHandler& operator=(const ProcessWideHandler&) = delete;

 private:
  XErrorHandler previous_;
};

// A connection of the test's own, for what another program would do.
struct Peer {
  explicit Peer(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~Peer() {
    if (d != nullptr) XCloseDisplay(d);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  Window clipboard_owner() const { return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)); }
  // A window id that no longer names a window.
  Window gone_window() const {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d, w);
    XSync(d, False);
    return w;
  }
  // Asks the owner for target as the server would on requestor's behalf.
  void send_request(Window owner, Window requestor, Atom target, Atom property) const {
    XEvent e{};
    e.xselectionrequest.type = SelectionRequest;
    e.xselectionrequest.owner = owner;
    e.xselectionrequest.requestor = requestor;
    e.xselectionrequest.selection = XInternAtom(d, "CLIPBOARD", False);
    e.xselectionrequest.target = target;
    e.xselectionrequest.property = property;
    e.xselectionrequest.time = CurrentTime;
    XSendEvent(d, owner, False, NoEventMask, &e);
    XSync(d, False);
  }
  Display* d;
};

// One component of ours made to fail a request on its own connection, after
// that connection was opened (GDK's trap comes and goes while ours runs).
struct Provocation {
  const char* name;
  // Opens the component's connection and returns what makes it fail a request.
  std::function<std::function<void()>(const std::string& display)> prepare;
};

void PrintTo(const Provocation& p, std::ostream* os) { *os << p.name; }

std::vector<Provocation> provocations() {
  return {
      {"foreground_window_reading_a_gone_window",
       [](const std::string& display) -> std::function<void()> {
         auto window = std::make_shared<X11ForegroundWindow>(display);
         (void)window->title();  // connected
         return [window, display] {
           ActiveWindow gone(display, std::string("soon gone"));
           gone.destroy_window();
           EXPECT_EQ(window->title(), std::nullopt);
         };
       }},
      {"clipboard_owner_answering_a_gone_requestor",
       [](const std::string& display) -> std::function<void()> {
         X11ClipboardOwnerOptions options;
         options.display = display;
         auto owner = std::make_shared<X11ClipboardOwner>(options);
         const std::vector<std::uint8_t> pixels{1, 2, 3, 255};
         EXPECT_TRUE(owner->set_image(1, 1, pixels).ok());
         return [owner, display] {
           Peer peer(display);
           peer.send_request(peer.clipboard_owner(), peer.gone_window(), XInternAtom(peer.d, "TARGETS", False),
                             XInternAtom(peer.d, "KORVANTA_PASTE", False));
           // Served in order: once xclip has its answer, ours was handled before it.
           EXPECT_EQ(xclip_get(display, "TARGETS"), std::optional<std::string>("TARGETS\nTIMESTAMP\nimage/png\n"));
         };
       }},
  };
}

class ErrorRouting : public ClipboardDisplayTest, public ::testing::WithParamInterface<Provocation> {};

TEST_P(ErrorRouting, AnotherProcessWideHandlerNeverSeesOurErrors) {
  const auto fail_a_request = GetParam().prepare(display);
  ASSERT_FALSE(HasFailure());
  {
    ProcessWideHandler trap(count_foreign_error);
    fail_a_request();
    EXPECT_EQ(foreign_errors.load(), 0) << "an error of our connection reached the process-wide handler";
  }
}

// Xlib's default handler back in place (as GDK leaves it when its trap ended
// around our first connection): an error of ours must not end the process.
TEST_P(ErrorRouting, XlibsDefaultHandlerDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string where = display;
  const auto prepare = GetParam().prepare;
  EXPECT_EXIT(
      {
        const auto fail_a_request = prepare(where);
        ProcessWideHandler xlib_default(nullptr);
        fail_a_request();
        std::exit(::testing::Test::HasFailure() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Components, ErrorRouting, ::testing::ValuesIn(provocations()),
                         [](const auto& row) { return std::string(row.param.name); });

// A request whose answer cannot be stored (here: a property name that is no
// atom) is answered as refused, never as done.
class OwnerAnswers : public ClipboardDisplayTest {};

TEST_F(OwnerAnswers, ARequestItCouldNotStoreIsRefused) {
  X11ClipboardOwnerOptions options;
  options.display = display;
  X11ClipboardOwner owner(options);
  const std::vector<std::uint8_t> pixels{1, 2, 3, 255};
  ASSERT_TRUE(owner.set_image(1, 1, pixels).ok());

  Peer peer(display);
  ASSERT_NE(peer.d, nullptr);
  const Window requestor = XCreateSimpleWindow(peer.d, DefaultRootWindow(peer.d), 0, 0, 1, 1, 0, 0, 0);
  const Atom targets = XInternAtom(peer.d, "TARGETS", False);
  const Atom good = XInternAtom(peer.d, "KORVANTA_PASTE", False);
  const Atom no_atom = 0x1ffffff;
  for (const Atom property : {no_atom, good}) {
    peer.send_request(peer.clipboard_owner(), requestor, targets, property);
    XEvent event{};
    const bool answered =
        eventually([&] { return XCheckTypedWindowEvent(peer.d, requestor, SelectionNotify, &event); }, 5s);
    ASSERT_TRUE(answered) << property;
    EXPECT_EQ(event.xselection.property, property == good ? good : None) << property;
  }
  XDestroyWindow(peer.d, requestor);
}

}  // namespace
}  // namespace korvanta::platform
