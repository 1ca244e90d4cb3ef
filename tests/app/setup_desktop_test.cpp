// The program as a user runs it, on a desktop of the test's own (Xvfb,
// openbox, a private session bus): start-up lines, placement, the global
// shortcut, launch at login and focus.
#include <gtest/gtest.h>
// After gtest: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "desktop_session.hpp"
#include "tray_watcher.hpp"
#include "korvanta/testing/outage_relay.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/json.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/r2/objects.hpp"

namespace korvanta::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int count(const std::vector<std::string>& all, const std::string& line) {
  return static_cast<int>(std::count(all.begin(), all.end(), line));
}

// The built program on the session, with a database of its own.
class Program {
 public:
  Program(DesktopSession& desktop, const TestDatabase& db, std::vector<std::string> args = {},
          std::map<std::string, std::string> env = {})
      : desktop_(desktop) {
    ChildOptions o;
    env.emplace("DATABASE_URL", db.url());  // a test may route it elsewhere
    o.env = desktop.env(env);
    o.args = std::move(args);
    o.working_dir = desktop.home().string();
    static int n = 0;
    err_path_ = desktop.home() / ("stderr-" + std::to_string(++n));
    o.stderr_file = err_path_.string();
    started_ = Clock::now();
    child_ = std::make_unique<RunningChild>(KORVANTA_PROGRAM, o);
  }

  RunningChild& child() { return *child_; }
  Clock::time_point started() const { return started_; }
  std::string err() const { return read_whole_file(err_path_); }
  bool wait_err(const std::string& line, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    do {
      if (count(lines(err()), line) > 0) return true;
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return false;
  }
  // "main", once the shell has built it.
  unsigned long main_window() { return desktop_.find_window(child_->pid(), "Korvanta", 60s); }

 private:
  DesktopSession& desktop_;
  std::filesystem::path err_path_;
  Clock::time_point started_;
  std::unique_ptr<RunningChild> child_;
};

void expect_placed(const WindowState& s) {
  EXPECT_TRUE(s.mapped);
  EXPECT_EQ(s.x, 1440);
  EXPECT_EQ(s.y, 20);
  EXPECT_EQ(s.width, 460);
  EXPECT_EQ(s.height, 560);
}

// A desktop and a database of each test's own.
class SetupDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop.ok());
    ASSERT_TRUE(db.ok());
  }
  DesktopSession desktop;
  TestDatabase db;
};

TEST_F(SetupDesktopTest, StartUpLinesPlacementAndTheFirstRunAutostart) {
  Program app(desktop, db);

  ASSERT_TRUE(app.child().wait_for_line("🟢 DB connection test passed", 60s))
      << app.child().out_so_far() << app.err();
  EXPECT_GE(Clock::now() - app.started(), 2s);
  const auto win = app.main_window();
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(desktop.wait_mapped(win, true, 30s));
  expect_placed(desktop.state(win));

  ASSERT_TRUE(app.child().wait_for_line("🔁 Autostart entry rewritten with launch flag", 30s)) << app.err();
  const auto out = lines(app.child().out_so_far());
  auto at = [&](const std::string& l) { return std::find(out.begin(), out.end(), l) - out.begin(); };
  const auto filter_line = at("🔒 Secret filter loaded from local settings: false");
  ASSERT_LT(filter_line, static_cast<long>(out.size())) << app.child().out_so_far();
  EXPECT_EQ(out[filter_line - 1], "✅ Database tables ready!");
  EXPECT_EQ(out[filter_line + 1], "📋 Selection copy button ready (enabled: true)");
  EXPECT_EQ(count(out, "Global shortcut registered: Win+Alt+V"), 1);
  EXPECT_EQ(count(out, "📋 Starting clipboard monitoring automatically..."), 1);
  EXPECT_LT(at("🚀 Autostart enabled by default (first run)"), at("🔁 Autostart entry rewritten with launch flag"));
  EXPECT_EQ(app.err(), "");

  std::ifstream entry(desktop.home() / ".config/autostart/com.velun.korvanta.desktop");
  std::stringstream text;
  text << entry.rdbuf();
  EXPECT_EQ(text.str(), std::string("[Desktop Entry]\nType=Application\nName=Korvanta\nExec=\"") + KORVANTA_PROGRAM +
                            "\" --autostart\n");
  // The keys are written right after the lines. (The page records its own
  // first-start key beside them.)
  auto both_set = [](const korvanta::json::Value& v) {
    return v.is_object() && v.value("autostart_defaulted", false) && v.value("autostart_flag_migrated", false);
  };
  korvanta::json::Value keys;
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline && !both_set(keys);) {
    std::this_thread::sleep_for(50ms);
    std::ifstream settings(desktop.home() / ".config/com.velun.korvanta/local_settings.json");
    std::stringstream read;
    read << settings.rdbuf();
    keys = korvanta::json::Value::parse(read.str(), nullptr, false);
  }
  EXPECT_TRUE(both_set(keys)) << keys.dump();
  app.child().stop(10s);

  // A later start leaves launch at login alone and says nothing about it.
  Program again(desktop, db);
  ASSERT_TRUE(again.child().wait_for_line("🟢 DB connection test passed", 60s));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(again.child().out_so_far().find("Autostart"), std::string::npos) << again.child().out_so_far();
}

struct OlderEntryCase {
  const char* name;
  std::optional<std::string> added;  // appended to the older build's entry; nullopt: the user removed it
  bool rewritten;
};

// A user of the run script whose older build wrote the entry for the build
// folder's program, and whose once-only steps already ran: a start told to
// launch the run script rewrites that entry; one the user removed or switched
// off stays so.
TEST_F(SetupDesktopTest, AnOlderEntryIsRewrittenToStartTheRunScript) {
  const auto config = desktop.home() / ".config";
  const auto entry = config / "autostart/com.velun.korvanta.desktop";
  const auto folder = config / "com.velun.korvanta";
  const std::string head = "[Desktop Entry]\nType=Application\nName=Korvanta\n";
  const std::string older = head + "Exec=\"" + KORVANTA_PROGRAM + "\" --autostart\n";
  const std::string script = (desktop.home() / "src/scripts/run.sh").string();
  const std::string data = (desktop.home() / "data").string();
  const std::string launcher =
      korvanta::json::Value::array({script, "--program", KORVANTA_PROGRAM, "--data", data}).dump();
  const std::string now = head + "Exec=\"" + script + "\" \"--program\" \"" + KORVANTA_PROGRAM + "\" \"--data\" \"" +
                          data + "\" --autostart\n";
  const std::vector<OlderEntryCase> cases = {
      {"on", "", true},
      {"removed by the user", std::nullopt, false},
      {"switched off with Hidden", "Hidden=true\n", false},
      {"switched off by the desktop", "X-GNOME-Autostart-enabled=false\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(entry.parent_path());
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    {
      std::ofstream(folder / "local_settings.json")
          << R"({"autostart_defaulted":true,"autostart_flag_migrated":true,"autostart_initialized":true})";
    }
    std::filesystem::permissions(folder / "local_settings.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (c.added) std::ofstream(entry) << older + *c.added;

    Program app(desktop, db, {}, {{"KORVANTA_AUTOSTART_COMMAND", launcher}});
    if (c.rewritten) {
      ASSERT_TRUE(app.child().wait_for_line("🔁 Autostart entry brought up to date", 30s))
          << app.child().out_so_far() << app.err();
      EXPECT_EQ(read_whole_file(entry), now);
    } else {
      ASSERT_TRUE(app.child().wait_for_line("🟢 DB connection test passed", 60s)) << app.err();
      std::this_thread::sleep_for(2500ms);  // past the launch-at-login task's 3 s
      EXPECT_EQ(app.child().out_so_far().find("Autostart"), std::string::npos) << app.child().out_so_far();
      if (c.added) {
        EXPECT_EQ(read_whole_file(entry), older + *c.added);
      } else {
        EXPECT_FALSE(std::filesystem::exists(entry)) << read_whole_file(entry);
      }
    }
    EXPECT_EQ(app.err(), "");
    EXPECT_EQ(app.child().stop(10s), 0);
  }
}

struct LockCase {
  const char* name;
  std::vector<std::string> locks;  // keys pressed once before and once after
};

struct ScreenCase {
  const char* name;
  const char* screen;
  const char* gdk_scale;  // empty: unset
  WindowState expected;   // physical pixels
};

class PlacementOnRealX : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(PlacementOnRealX, MainAtTheTopRightWithTheHeightTheScreenAllows) {
  const auto& c = GetParam();
  DesktopSession desktop(c.screen);
  ASSERT_TRUE(desktop.ok());
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  std::map<std::string, std::string> env;
  if (*c.gdk_scale != 0) env["GDK_SCALE"] = c.gdk_scale;
  Program app(desktop, db, {}, env);
  const auto win = app.main_window();
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(desktop.wait_mapped(win, true, 60s));
  std::this_thread::sleep_for(500ms);
  const auto s = desktop.state(win);
  EXPECT_EQ(s.x, c.expected.x);
  EXPECT_EQ(s.y, c.expected.y);
  EXPECT_EQ(s.width, c.expected.width);
  EXPECT_EQ(s.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(Screens, PlacementOnRealX,
                         ::testing::Values(ScreenCase{"full_hd", "1920x1080x24", "", {true, 1440, 20, 460, 560}},
                                           ScreenCase{"height_500", "800x500x24", "", {true, 320, 20, 460, 460}},
                                           ScreenCase{"height_380", "800x380x24", "", {true, 320, 20, 460, 360}},
                                           // 960 x 540 logical: x 480, height min(560, 500), doubled.
                                           ScreenCase{"gdk_scale_2", "1920x1080x24", "2", {true, 960, 40, 920, 1000}}),
                         [](const ::testing::TestParamInfo<ScreenCase>& p) { return std::string(p.param.name); });

TEST_F(SetupDesktopTest, ADatabaseGoneRightAfterStartIsReportedAndTheProgramRunsOn) {
  // The database "stops" for the program while the real server runs on for others.
  OutageRelay relay(OutageRelay::port_of(db.url()));
  ASSERT_NE(relay.port(), 0) << db.url();
  const std::string relayed = OutageRelay::with_port(db.url(), relay.port());
  Program app(desktop, db, {}, {{"DATABASE_URL", relayed}});
  ASSERT_TRUE(app.child().wait_for_line("✅ Database tables ready!", 60s)) << app.err();
  relay.set(OutageRelay::Mode::Down);
  const auto win = app.main_window();
  ASSERT_TRUE(desktop.wait_mapped(win, true, 30s));
  const auto deadline = Clock::now() + 60s;
  std::string failed;
  while (Clock::now() < deadline && failed.empty()) {
    for (const auto& l : lines(app.err())) {
      if (l.starts_with("❌ DB connection test failed: ")) failed = l;
    }
    (void)app.child().wait_for_line("🟢", 100ms);  // keeps reading standard output
  }
  EXPECT_FALSE(failed.empty()) << app.err() << app.child().out_so_far();
  EXPECT_EQ(app.child().out_so_far().find("🟢 DB connection test passed"), std::string::npos);
  EXPECT_FALSE(app.child().wait_for_exit(1s)) << "the program ended";
  desktop.xdotool({"key", "super+alt+v"});
  EXPECT_TRUE(desktop.wait_mapped(win, false, 10s)) << "the program stopped answering";
}

TEST_F(SetupDesktopTest, TheShortcutTogglesUnderEveryLockState) {
  Program app(desktop, db);
  ASSERT_TRUE(app.child().wait_for_line("Global shortcut registered: Win+Alt+V", 60s)) << app.err();
  const auto win = app.main_window();
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(desktop.wait_mapped(win, true, 30s));

  const std::vector<LockCase> cases = {{.name = "none", .locks = {}},
                                       {.name = "NumLock", .locks = {"Num_Lock"}},
                                       {.name = "CapsLock", .locks = {"Caps_Lock"}},
                                       {.name = "both", .locks = {"Num_Lock", "Caps_Lock"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& k : c.locks) desktop.xdotool({"key", k});
    {
      // A visible, focused main: one press unmaps it exactly once, and it stays hidden.
      MapCounter watch(desktop.display_name(), win);
      desktop.xdotool({"key", "super+alt+v"});
      watch.drain(1500ms);
      EXPECT_EQ(watch.unmaps, 1);
      EXPECT_EQ(watch.maps, 0);
      EXPECT_FALSE(desktop.state(win).mapped);
    }
    desktop.xdotool({"key", "super+alt+v"});
    ASSERT_TRUE(desktop.wait_mapped(win, true, 10s));
    std::this_thread::sleep_for(300ms);
    expect_placed(desktop.state(win));
    for (const auto& k : c.locks) desktop.xdotool({"key", k});
  }

  // Held for a second with auto-repeat: one toggle.
  MapCounter watch(desktop.display_name(), win);
  desktop.xdotool({"keydown", "super+alt+v"});
  std::this_thread::sleep_for(1s);
  desktop.xdotool({"keyup", "super+alt+v"});
  watch.drain(1s);
  EXPECT_EQ(watch.unmaps, 1);
  EXPECT_EQ(watch.maps, 0);
}

TEST_F(SetupDesktopTest, OneHeldVariantMovesTheShortcutToSuperAltC) {
  // Another client holds Super+Alt+V with CapsLock only.
  ForeignGrab other(desktop.display_name(), "v", Mod4Mask | Mod1Mask | LockMask);
  ASSERT_TRUE(other.held());
  Program app(desktop, db);
  ASSERT_TRUE(app.wait_err("Win+Alt+V unavailable — using fallback Win+Alt+C", 60s)) << app.err();
  const auto win = app.main_window();
  ASSERT_TRUE(desktop.wait_mapped(win, true, 30s));

  {
    MapCounter watch(desktop.display_name(), win);
    desktop.xdotool({"key", "super+alt+v"});
    watch.drain(1s);
    EXPECT_EQ(watch.unmaps + watch.maps, 0) << "Super+Alt+V is not ours";
  }
  desktop.xdotool({"key", "super+alt+c"});
  EXPECT_TRUE(desktop.wait_mapped(win, false, 10s));
  desktop.xdotool({"key", "super+alt+c"});
  EXPECT_TRUE(desktop.wait_mapped(win, true, 10s));

  // Every Super+Alt+V grab was released: the other variants are free.
  for (unsigned extra : {0u, unsigned(Mod2Mask), unsigned(Mod2Mask | LockMask)}) {
    ForeignGrab probe(desktop.display_name(), "v", Mod4Mask | Mod1Mask | extra);
    EXPECT_TRUE(probe.held()) << "variant " << extra << " still grabbed";
  }
  EXPECT_EQ(count(lines(app.child().out_so_far()), "Global shortcut registered: Win+Alt+V"), 0);
}

TEST_F(SetupDesktopTest, BothShortcutsHeldPrintsTheFailureOnceAndRunsOn) {
  ForeignGrab v(desktop.display_name(), "v", Mod4Mask | Mod1Mask | Mod2Mask);
  ForeignGrab c(desktop.display_name(), "c", Mod4Mask | Mod1Mask);
  ASSERT_TRUE(v.held());
  ASSERT_TRUE(c.held());
  Program app(desktop, db);
  const std::string failure = "Could not register Win+Alt+V or Win+Alt+C — shortcut may be in use.";
  ASSERT_TRUE(app.wait_err(failure, 60s)) << app.err() << app.child().out_so_far();
  ASSERT_TRUE(app.child().wait_for_line("🟢 DB connection test passed", 60s));
  EXPECT_EQ(count(lines(app.err()), failure), 1);
  EXPECT_FALSE(app.child().wait_for_exit(500ms)) << "the program ended";
}

TEST_F(SetupDesktopTest, AnAutostartLaunchNeverMapsMainAndTheShortcutShowsIt) {
  Program app(desktop, db, {"--autostart"});
  ASSERT_TRUE(app.child().wait_for_line("🌙 Started at login — staying in the tray", 60s)) << app.err();
  const auto win = app.main_window();
  ASSERT_NE(win, 0u);
  {
    MapCounter watch(desktop.display_name(), win);
    ASSERT_TRUE(app.child().wait_for_line("Global shortcut registered: Win+Alt+V", 30s));
    watch.drain(2s);
    EXPECT_EQ(watch.maps, 0);
  }
  // Never managed by the window manager: still a child of the root.
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  ASSERT_NE(XQueryTree(desktop.x(), win, &root, &parent, &children, &n), 0);
  if (children != nullptr) XFree(children);
  EXPECT_EQ(parent, root) << "main was mapped once";
  EXPECT_FALSE(desktop.state(win).mapped);

  desktop.xdotool({"key", "super+alt+v"});
  ASSERT_TRUE(desktop.wait_mapped(win, true, 10s));
  std::this_thread::sleep_for(300ms);
  expect_placed(desktop.state(win));
}

// Another program on the desktop: it grabs the keyboard for a moment, or has
// a window of its own activated (the window is made on first use).
class OtherClient {
 public:
  explicit OtherClient(const DesktopSession& desktop)
      : desktop_(desktop), x_(XOpenDisplay(desktop.display_name().c_str())) {}
  ~OtherClient() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }
  bool grab_keyboard_briefly() {
    if (XGrabKeyboard(x_, DefaultRootWindow(x_), False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
      return false;
    }
    XSync(x_, False);
    std::this_thread::sleep_for(700ms);
    XUngrabKeyboard(x_, CurrentTime);
    XSync(x_, False);
    std::this_thread::sleep_for(700ms);
    return true;
  }
  void activate_window() {
    if (window_ == 0) {
      window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 10, 10, 200, 200, 0, 0, 0);
      XStoreName(x_, window_, "another program");
      XMapWindow(x_, window_);
      XSync(x_, False);
      std::this_thread::sleep_for(500ms);
    }
    desktop_.xdotool({"windowactivate", "--sync", std::to_string(window_)});
  }

 private:
  const DesktopSession& desktop_;
  Display* x_;
  Window window_ = 0;
};

// A panel window stays through another client's keyboard grab and hides when
// another client's window is activated.
void expect_hidden_by_focus_loss_not_by_grab(DesktopSession& desktop, unsigned long win, const char* what) {
  OtherClient other(desktop);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.grab_keyboard_briefly());
  EXPECT_TRUE(desktop.state(win).mapped) << "a keyboard grab hid " << what;
  other.activate_window();
  EXPECT_TRUE(desktop.wait_mapped(win, false, 10s)) << what << " stayed after another window took the focus";
}

TEST_F(SetupDesktopTest, AnotherWindowTakingTheFocusHidesMainAKeyboardGrabDoesNot) {
  Program app(desktop, db);
  const auto win = app.main_window();
  ASSERT_TRUE(desktop.wait_mapped(win, true, 60s));
  std::this_thread::sleep_for(500ms);
  expect_hidden_by_focus_loss_not_by_grab(desktop, win, "main");
}

// A press, a drag and a release inside main, then a click, as a user selects
// text or scrolls with the mouse: main keeps the focus and stays.
void click_and_drag_inside(DesktopSession& desktop, unsigned long win, const char* when) {
  SCOPED_TRACE(when);
  const auto s = desktop.state(win);
  ASSERT_TRUE(s.mapped);
  const int x = s.x + s.width / 2, y = s.y + s.height * 3 / 4;
  MapCounter watch(desktop.display_name(), win);
  desktop.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  desktop.xdotool({"mousedown", "1"});
  for (int step = 1; step <= 5; ++step) {
    desktop.xdotool({"mousemove", "--sync", std::to_string(x - 8 * step), std::to_string(y - 6 * step)});
  }
  desktop.xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(300ms);
  desktop.xdotool({"click", "1"});
  watch.drain(1500ms);
  EXPECT_EQ(watch.unmaps, 0);
  EXPECT_TRUE(desktop.state(win).mapped) << "main hid on a press inside it";
  // The keyboard focus is in main (GDK keeps it on a child of the toplevel).
  Window focus = 0, root = 0, parent = 0, *children = nullptr;
  int revert = 0;
  unsigned n = 0;
  XGetInputFocus(desktop.x(), &focus, &revert);
  if (focus != win && XQueryTree(desktop.x(), focus, &root, &parent, &children, &n) != 0 && children != nullptr) {
    XFree(children);
  }
  EXPECT_TRUE(focus == win || parent == win) << "the focus is on " << focus << ", not in main " << win;
}

TEST_F(SetupDesktopTest, AClickAndADragInsideAShownMainKeepItShown) {
  // The user was working in another program.
  OtherClient other(desktop);
  ASSERT_TRUE(other.ok());
  other.activate_window();

  Program app(desktop, db);
  ASSERT_TRUE(app.child().wait_for_line("Global shortcut registered: Win+Alt+V", 60s)) << app.err();
  const auto win = app.main_window();
  ASSERT_TRUE(desktop.wait_mapped(win, true, 30s));
  std::this_thread::sleep_for(1s);
  click_and_drag_inside(desktop, win, "placed at start");

  other.activate_window();
  ASSERT_TRUE(desktop.wait_mapped(win, false, 10s)) << "main stayed after another window took the focus";
  desktop.xdotool({"key", "super+alt+v"});
  ASSERT_TRUE(desktop.wait_mapped(win, true, 10s));
  std::this_thread::sleep_for(500ms);
  click_and_drag_inside(desktop, win, "shown by the shortcut");
}

WindowState find_mapped_of_size(DesktopSession& desktop, int pid, int width, int height,
                                std::chrono::milliseconds limit, unsigned long* found = nullptr);

TEST_F(SetupDesktopTest, TheTrayMenuAndTheMiddleClick) {
  TrayWatcher watcher(desktop.bus_address());
  ASSERT_TRUE(watcher.ok());
  Program app(desktop, db);
  const auto win = app.main_window();
  ASSERT_TRUE(desktop.wait_mapped(win, true, 60s));
  ASSERT_TRUE(watcher.wait_for_item(30s)) << "no item registered";

  EXPECT_EQ(watcher.item_property_string("Title"), "Korvanta — running");
  const auto entries = watcher.menu();
  std::vector<std::string> labels;
  labels.reserve(entries.size());
  for (const auto& e : entries) labels.push_back(e.label);
  ASSERT_EQ(labels, (std::vector<std::string>{"Open Korvanta", "Settings", "Quit"}));

  // The middle click toggles like the shortcut.
  ASSERT_TRUE(watcher.secondary_activate());
  EXPECT_TRUE(desktop.wait_mapped(win, false, 10s));
  ASSERT_TRUE(watcher.secondary_activate());
  EXPECT_TRUE(desktop.wait_mapped(win, true, 10s));

  // "Open Korvanta" places and shows, also when main is visible (it never hides).
  desktop.xdotool({"key", "super+alt+v"});
  ASSERT_TRUE(desktop.wait_mapped(win, false, 10s));
  ASSERT_TRUE(watcher.click(entries[0].id));
  ASSERT_TRUE(desktop.wait_mapped(win, true, 10s));
  std::this_thread::sleep_for(300ms);
  expect_placed(desktop.state(win));
  ASSERT_TRUE(watcher.click(entries[0].id));
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(desktop.state(win).mapped);

  // "Settings" opens the 350 x 300 settings window.
  ASSERT_TRUE(watcher.click(entries[1].id));
  const auto settings = find_mapped_of_size(desktop, app.child().pid(), 350, 300, 15s);
  EXPECT_TRUE(settings.mapped) << "no settings window";

  // "Quit" ends the program with 0.
  ASSERT_TRUE(watcher.click(entries[2].id, true));
  EXPECT_EQ(app.child().wait_for_exit(15s), std::optional<int>(0));
}

TEST_F(SetupDesktopTest, AnotherWindowTakingTheFocusHidesTheSettingsWindowAKeyboardGrabDoesNot) {
  TrayWatcher watcher(desktop.bus_address());
  ASSERT_TRUE(watcher.ok());
  Program app(desktop, db);
  ASSERT_TRUE(desktop.wait_mapped(app.main_window(), true, 60s));
  ASSERT_TRUE(watcher.wait_for_item(30s)) << "no item registered";
  const auto entries = watcher.menu();
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_TRUE(watcher.click(entries[1].id));
  unsigned long settings = 0;
  ASSERT_TRUE(find_mapped_of_size(desktop, app.child().pid(), 350, 300, 15s, &settings).mapped) << "no settings window";
  std::this_thread::sleep_for(500ms);
  expect_hidden_by_focus_loss_not_by_grab(desktop, settings, "the settings window");
}

WindowState find_mapped_of_size(DesktopSession& desktop, int pid, int width, int height,
                                std::chrono::milliseconds limit, unsigned long* found) {
  const auto deadline = Clock::now() + limit;
  do {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> all;
    if (XQueryTree(desktop.x(), DefaultRootWindow(desktop.x()), &root, &parent, &children, &n) != 0) {
      for (unsigned i = 0; i < n; ++i) {
        all.push_back(children[i]);
        Window r2, p2, *grand = nullptr;
        unsigned m = 0;
        if (XQueryTree(desktop.x(), children[i], &r2, &p2, &grand, &m) != 0) {
          for (unsigned j = 0; j < m; ++j) all.push_back(grand[j]);
          if (grand != nullptr) XFree(grand);
        }
      }
      if (children != nullptr) XFree(children);
    }
    for (Window w : all) {
      const auto s = desktop.state(w);
      if (s.mapped && s.width == width && s.height == height && desktop.pid_of(w) == pid) {
        if (found != nullptr) *found = w;
        return s;
      }
    }
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < deadline);
  return {};
}

// The library names of a GL driver: GLVND's Mesa vendors, the DRI drivers and
// the LLVM they link.
std::vector<std::string> gl_driver_mappings(int pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    for (const char* name : {"_mesa.so", "_dri.so", "libLLVM", "libgallium"}) {
      if (line.find(name) != std::string::npos) found.push_back(line.substr(line.find('/')));
    }
  }
  return found;
}

// Distinct pixel values on screen where the window is (a page never drawn is
// one colour). Read from the root window: the window lies inside the screen.
std::size_t distinct_colours(const DesktopSession& desktop, unsigned long window) {
  const WindowState s = desktop.state(window);
  if (!s.mapped || s.width <= 0 || s.height <= 0) return 0;
  XImage* image = XGetImage(desktop.x(), DefaultRootWindow(desktop.x()), s.x, s.y, static_cast<unsigned>(s.width),
                            static_cast<unsigned>(s.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < image->height; y += 2) {
    for (int px = 0; px < image->width; px += 2) colours.insert(XGetPixel(image, px, y));
  }
  XDestroyImage(image);
  return colours.size();
}

// Pages are drawn without GPU buffers, so the program's own process has no use
// for a GL driver (Mesa's software one brings LLVM and ~8 MB of private pages);
// the page must still draw.
TEST_F(SetupDesktopTest, TheProgramLoadsNoGLDriverAndItsPageStillDraws) {
  Program app(desktop, db);
  const auto win = app.main_window();
  ASSERT_NE(win, 0u) << app.err();
  ASSERT_TRUE(desktop.wait_mapped(win, true, 30s));
  std::size_t colours = 0;
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline && colours < 16;) {
    std::this_thread::sleep_for(250ms);
    colours = distinct_colours(desktop, win);
  }
  EXPECT_GE(colours, 16u) << "main's page was not drawn";
  const auto mapped = gl_driver_mappings(app.child().pid());
  EXPECT_TRUE(mapped.empty()) << mapped.front();
}

// SIGTERM, SIGINT and the tray's Quit end the program the same way: its threads
// stop in order and it exits with 0 within 2 s.
TEST_F(SetupDesktopTest, SigtermSigintAndQuitEachEndTheProgramWithZeroWithinTwoSeconds) {
  struct Case {
    const char* name;
    int signal;  // 0: the tray's Quit
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"Quit", 0}}) {
    SCOPED_TRACE(c.name);
    TrayWatcher watcher(desktop.bus_address());
    ASSERT_TRUE(watcher.ok());
    Program app(desktop, db);
    ASSERT_TRUE(app.child().wait_for_line("🖱️  Selection watcher active", 60s)) << app.child().out_so_far() << app.err();
    ASSERT_TRUE(app.child().wait_for_line("Global shortcut registered: Win+Alt+V", 30s)) << app.child().out_so_far();
    ASSERT_TRUE(app.child().wait_for_line("🟢 DB connection test passed", 30s)) << app.child().out_so_far();
    ASSERT_TRUE(watcher.wait_for_item(30s)) << "no item registered";
    if (c.signal != 0) {
      ASSERT_EQ(::kill(app.child().pid(), c.signal), 0);
    } else {
      const auto entries = watcher.menu();
      ASSERT_EQ(entries.size(), 3u);
      ASSERT_TRUE(watcher.click(entries[2].id, true));
    }
    EXPECT_EQ(app.child().wait_for_exit(2s), std::optional<int>(0)) << app.err();
    EXPECT_EQ(app.err().find("Stopping"), std::string::npos) << app.err();
  }
}

// A stop signal that comes before the event loop runs ends the start in order,
// with 0, never by the signal's default action: while the database opens (a
// server gone silent holds the first connection) it is given up at once; once
// the database is open, the loop ends as soon as it runs.
TEST_F(SetupDesktopTest, AStopSignalDuringTheStartEndsTheProgramWithZero) {
  struct Case {
    const char* name;
    int signal;
    bool database_silent;  // else: sent right after the database is ready
    const char* sent_after;
  };
  const Case cases[] = {
      {"SIGTERM while the database opens", SIGTERM, true, "🔗 Connecting to database..."},
      {"SIGINT while the database opens", SIGINT, true, "🔗 Connecting to database..."},
      {"SIGTERM before the loop runs", SIGTERM, false, "✅ Database tables ready!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutageRelay relay(OutageRelay::port_of(db.url()));
    ASSERT_NE(relay.port(), 0) << db.url();
    if (c.database_silent) relay.set(OutageRelay::Mode::Silent);
    Program app(desktop, db, {}, {{"DATABASE_URL", OutageRelay::with_port(db.url(), relay.port())}});
    ASSERT_TRUE(app.child().wait_for_line(c.sent_after, 60s)) << app.child().out_so_far() << app.err();
    ASSERT_EQ(::kill(app.child().pid(), c.signal), 0);
    EXPECT_EQ(app.child().wait_for_exit(2s), std::optional<int>(0)) << app.child().out_so_far() << app.err();
    EXPECT_EQ(app.err().find("❌"), std::string::npos) << app.err();
  }
}

// Work still running at the end never holds it: with the database gone silent
// right after the start, the start-up's connection check hangs on it (a check
// of the idle connection, then a connect with a 30 s limit) when SIGTERM comes;
// the program still exits with 0 within 2 s.
TEST_F(SetupDesktopTest, SigtermWhileATaskWaitsOnASilentDatabaseEndsTheProgramWithZeroWithinTwoSeconds) {
  OutageRelay relay(OutageRelay::port_of(db.url()));
  ASSERT_NE(relay.port(), 0) << db.url();
  Program app(desktop, db, {}, {{"DATABASE_URL", OutageRelay::with_port(db.url(), relay.port())}});
  ASSERT_TRUE(app.child().wait_for_line("✅ Database tables ready!", 60s)) << app.err();
  relay.set(OutageRelay::Mode::Silent);
  ASSERT_TRUE(app.child().wait_for_line("Global shortcut registered: Win+Alt+V", 30s)) << app.child().out_so_far();
  // The check starts 2 s after the setup and waits on the silent server from then on.
  std::this_thread::sleep_for(4s);
  ASSERT_EQ(app.child().out_so_far().find("DB connection test"), std::string::npos) << app.child().out_so_far();
  ASSERT_EQ(app.err().find("DB connection test"), std::string::npos) << app.err();
  ASSERT_EQ(::kill(app.child().pid(), SIGTERM), 0);
  EXPECT_EQ(app.child().wait_for_exit(2s), std::optional<int>(0)) << app.err();
  EXPECT_EQ(app.err().find("Stopping"), std::string::npos) << app.err();
}

// Holds the advisory lock the settings writer takes on its folder.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~FolderLock() { release(); }
  bool locked() const { return locked_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// A settings write in progress when SIGTERM arrives is finished, whole, before
// the program exits with 0; nothing half-written or temporary is left, and the
// next start finds the keys saved.
TEST_F(SetupDesktopTest, SigtermDuringASettingsWriteFinishesItAndTheNextStartIsClean) {
  const auto folder = desktop.home() / ".config/com.velun.korvanta";
  FolderLock lock(folder);
  ASSERT_TRUE(lock.locked());
  Program app(desktop, db);
  // Printed right before the write, which now waits for the folder's lock.
  ASSERT_TRUE(app.child().wait_for_line("🚀 Autostart enabled by default (first run)", 60s))
      << app.child().out_so_far() << app.err();
  ASSERT_EQ(::kill(app.child().pid(), SIGTERM), 0);
  std::this_thread::sleep_for(300ms);
  lock.release();
  EXPECT_EQ(app.child().wait_for_exit(1700ms), std::optional<int>(0)) << app.err();

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"local_settings.json"});
  const auto saved = korvanta::json::Value::parse(read_whole_file(folder / "local_settings.json"), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_whole_file(folder / "local_settings.json");
  EXPECT_TRUE(saved.value("autostart_defaulted", false)) << saved.dump();

  Program again(desktop, db);
  ASSERT_TRUE(again.child().wait_for_line("🟢 DB connection test passed", 60s)) << again.err();
  EXPECT_EQ(again.child().out_so_far().find("Autostart enabled by default"), std::string::npos)
      << again.child().out_so_far();
  EXPECT_EQ(again.child().stop(10s), 0);
}

// A second SIGTERM or SIGINT while the end waits (here on a settings write held
// up by the folder's lock) ends the program at once, with 0.
TEST_F(SetupDesktopTest, ASecondStopSignalWhileTheEndWaitsEndsTheProgramAtOnce) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    const auto home = desktop.home() / ("home-" + name);  // a first run each time
    const auto folder = home / ".config/com.velun.korvanta";
    FolderLock lock(folder);
    ASSERT_TRUE(lock.locked());
    Program app(desktop, db, {}, {{"HOME", home.string()}});
    ASSERT_TRUE(app.child().wait_for_line("🚀 Autostart enabled by default (first run)", 60s))
        << app.child().out_so_far() << app.err();
    ASSERT_EQ(::kill(app.child().pid(), signal), 0);
    ASSERT_EQ(app.child().wait_for_exit(1s), std::nullopt) << "the end did not wait for the write";
    ASSERT_EQ(::kill(app.child().pid(), signal), 0);
    EXPECT_EQ(app.child().wait_for_exit(1s), std::optional<int>(0)) << app.err();
  }
}

// An image object whose deletion is recorded, in the test's own organization.
struct RecordedDeletion {
  std::shared_ptr<db::DbPool> pool;
  std::string key;
};

RecordedDeletion record_object_deletion(const TestDatabase& db) {
  static int n = 0;
  const std::string organization = "org_sweep_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
  const std::string key = "images/" + organization + "/0123456789abcdef0123456789abcdef.png";
  auto pool = db::init_database_at(db.url());
  EXPECT_TRUE(pool.ok()) << pool.error().text();
  const auto up = r2::upload_object(key, r2::Bytes{0x89, 'P', 'N', 'G'}, "image/png");
  EXPECT_TRUE(up.ok()) << up.error();
  db::Query q("INSERT INTO stored_object_deletions (object_key, organization_id) VALUES ($1, $2)");
  q.bind(key).bind(organization);
  if (!pool) return {};
  EXPECT_TRUE((*pool)->execute(q).ok());
  return {*pool, key};
}

bool still_recorded(const RecordedDeletion& recorded) {
  db::Query q("SELECT count(*)::bigint AS n FROM stored_object_deletions WHERE object_key = $1");
  q.bind(recorded.key);
  auto rows = recorded.pool->fetch(q);
  if (!rows || rows->size() != 1) return true;
  const auto n = (*rows)[0].int64("n");
  return !n || *n != 0;
}

// The sweep at the start sends the recorded deletion to an object store gone
// silent (it accepts and never answers); SIGTERM then cancels that request: the
// program exits with 0 within 2 s, the deletion stays recorded, and the next
// start, with the store back, deletes the object.
TEST_F(SetupDesktopTest, SigtermDuringASweepAgainstASilentStoreEndsWithinTwoSecondsAndTheNextStartDeletes) {
  const char* endpoint = std::getenv("R2_ACCOUNT_ENDPOINT");
  ASSERT_NE(endpoint, nullptr) << "run through scripts/with-services.sh";
  const RecordedDeletion recorded = record_object_deletion(db);
  ASSERT_TRUE(recorded.pool);
  OutageRelay relay(OutageRelay::port_of(endpoint));
  ASSERT_NE(relay.port(), 0) << endpoint;
  relay.set(OutageRelay::Mode::Silent);
  const std::map<std::string, std::string> through_relay{
      {"R2_ACCOUNT_ENDPOINT", OutageRelay::with_port(endpoint, relay.port())}};
  {
    Program app(desktop, db, {}, through_relay);
    ASSERT_TRUE(app.child().wait_for_line("🟢 DB connection test passed", 60s)) << app.child().out_so_far() << app.err();
    ASSERT_TRUE(still_recorded(recorded));
    ASSERT_EQ(::kill(app.child().pid(), SIGTERM), 0);
    EXPECT_EQ(app.child().wait_for_exit(2s), std::optional<int>(0)) << app.err();
  }
  EXPECT_TRUE(still_recorded(recorded));
  EXPECT_TRUE(r2::download_object(recorded.key).ok());

  relay.set(OutageRelay::Mode::Pass);
  Program again(desktop, db, {}, through_relay);
  const auto deadline = Clock::now() + 30s;
  while (still_recorded(recorded) && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(still_recorded(recorded)) << again.err();
  const auto gone = r2::download_object(recorded.key);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().starts_with("R2 GET failed: 404")) << gone.error();
  EXPECT_EQ(again.child().stop(10s), 0);
}

}  // namespace
}  // namespace korvanta::testing
