// The selection popup end to end on a desktop of its own (session.sh): the real
// shell with the watcher started, a GTK test program and xterm, driven by
// xdotool; what the popup does is read back from the X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/commands/main_window.hpp"
#include "korvanta/selection/placement.hpp"
#include "korvanta/selection/popup.hpp"
#include "korvanta/shell/shell.hpp"
#include "shell_runner.hpp"
#include "x_probe.hpp"

namespace korvanta::selection::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Not owned. The helpers use it without a null check, so main sets it before the tests run.
shell::Shell* g_shell = nullptr;
std::string g_test_app;

// --- standard output, kept line by line while still shown -------------------
std::mutex g_out_mutex;
// Guarded by g_out_mutex. Lines are only appended, so an index taken by out_mark stays valid for
// the whole run.
std::vector<std::string> g_out_lines;

// Puts a pipe in place of standard output and starts a thread that passes everything on to the old
// output and also stores it by line. If no pipe can be made, output stays as it was and no lines
// are stored.
void tee_stdout() {
  int fds[2];
  if (pipe(fds) != 0) return;
  // The old output has to be duplicated before dup2 replaces it, or the reader would have nowhere
  // to show the text.
  const int shown = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  // Standard output now refers to the write end, so this second descriptor is no longer needed.
  close(fds[1]);
  std::thread([reader = fds[0], shown] {
    std::string partial;
    char buf[4096];
    while (true) {
      const ssize_t n = read(reader, buf, sizeof buf);
      if (n <= 0) return;
      (void)!write(shown, buf, static_cast<size_t>(n));
      // A read can end in the middle of a line. From "ab\ncd" the loop stores "ab" and keeps "cd"
      // until a later read completes it.
      partial.append(buf, static_cast<size_t>(n));
      std::size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        const std::lock_guard lock(g_out_mutex);
        g_out_lines.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
    }
  }).detach();
}

// Answers the number of lines so far. A case takes this mark before it acts and later asks only
// for what came after it.
std::size_t out_mark() {
  // Output to a pipe is normally buffered in blocks, so without the flush printed lines could
  // still sit inside the C library.
  std::fflush(stdout);
  const std::lock_guard lock(g_out_mutex);
  return g_out_lines.size();
}

std::vector<std::string> selection_lines_since(std::size_t mark) {
  std::fflush(stdout);
  const std::lock_guard lock(g_out_mutex);
  std::vector<std::string> out;
  for (std::size_t i = mark; i < g_out_lines.size(); ++i) {
    // The test framework prints to the same stream, so only lines that begin with the selection
    // prefix count.
    if (g_out_lines[i].rfind("[sel] ", 0) == 0) out.push_back(g_out_lines[i]);
  }
  return out;
}

// Whether the script (a function body) answers true in the window's page.
bool page_answers_true(std::string_view label, std::string script) {
  // Shared with the callbacks because the page may answer after the wait below has given up, when
  // this function has already returned.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  // The work runs on the shell's main thread while the caller waits, so this must be called from
  // another thread; otherwise the wait would hold up the very loop that has to run it.
  auto posted = g_shell->post_to_main([answer, label, script = std::move(script)] {
    auto started = g_shell->evaluate_in_page(
        label, script, [answer](Result<std::string> r) { answer->set_value(r.ok() && *r == "true"); });
    // A failed start is answered at once, so the caller does not sit out the five seconds.
    if (!started) answer->set_value(false);
  });
  // A page that stays silent counts as "not true", which lets callers simply ask again.
  if (!posted || future.wait_for(5s) != std::future_status::ready) return false;
  return future.get();
}

// Whether the popup's page has rendered its button.
bool popup_page_ready() {
  return page_answers_true(POPUP_LABEL,
                           "return !!document.querySelector('button') && document.readyState === 'complete';");
}

// Whether the window's page has loaded and shows some text.
bool page_has_text(std::string_view label) {
  return page_answers_true(label,
                           "return document.readyState === 'complete' && document.body.innerText.trim() !== '';");
}

// Tries the condition about every 50 ms until it holds or the limit has passed. The limit governs
// when a new try may begin, not how long one lasts, so a slow condition can overrun it.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look, for a condition that came true during the final sleep. It also means the
  // condition runs at least once, even with a limit of zero.
  return f();
}

// --- the fixture -------------------------------------------------------------
struct Places {
  std::map<std::string, XRect> widgets;  // root coordinates
};

class SelectionDesktop : public ::testing::Test {
 protected:
  // Runs once for all cases: waits for the popup window, starts the test program, reads where its
  // widgets are and turns those places into screen coordinates. The window must be found before
  // its origin can be asked for.
  static void SetUpTestSuite() {
    // The popup window is created 2 s after the watcher started.
    ASSERT_TRUE(eventually(
        [] {
          const auto screen = g_shell->screen_snapshot();
          return find_window(screen, POPUP_LABEL) != nullptr;
        },
        15s))
        << "the popup window was never created";
    // Released from its unique_ptr because it is kept in a static pointer, which TearDownTestSuite
    // deletes.
    app_ = spawn({g_test_app}).release();
    ASSERT_GT(app_->pid, 0);
    const std::string line = read_line(app_->out, 20s);
    ASSERT_EQ(line.rfind("places ", 0), 0u) << "test program said: " << line;
    ASSERT_TRUE(eventually([] { return find_client(app_->pid, "NORMAL").has_value(); }, 10s));
    app_window_ = *find_client(app_->pid, "NORMAL");
    const auto origin = root_geometry(app_window_);
    ASSERT_TRUE(origin);
    // Skips the word "places" and the space after it. What remains is a list of name, x, y, width
    // and height, with semicolons between the widgets.
    std::istringstream in(line.substr(7));
    std::string item;
    while (std::getline(in, item, ';')) {
      std::istringstream fields(item);
      std::string name;
      XRect r;
      // An item that does not parse is left out, and the count of four below then reports it.
      if (fields >> name >> r.x >> r.y >> r.width >> r.height) {
        // Places are given relative to the window: a widget at 10,20 in a window at 100,50 is at
        // 110,70 on the screen.
        r.x += origin->x;
        r.y += origin->y;
        places_.widgets[name] = r;
      }
    }
    ASSERT_EQ(places_.widgets.size(), 4u) << line;
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Brings each case to the same start: no popup, the test program active and its focus away from
  // the text. The popup is hidden again at the end in case the click had any effect on it.
  void SetUp() override {
    hide_popup();
    ASSERT_TRUE(xdotool("windowactivate --sync " + std::to_string(app_window_)));
    std::this_thread::sleep_for(300ms);
    // Start from the area without text, so each case's own press moves the focus.
    const XRect a = widget("area");
    click(a.x + a.width - 20, a.y + a.height - 20);
    hide_popup();
  }

  // Waits until the X server no longer shows the popup, since asking for it to hide may take
  // effect later. A failed ASSERT here leaves only this helper, not the case that called it.
  static void hide_popup() {
    hide_selection_popup(*g_shell);
    ASSERT_TRUE(eventually([] { return !popup_window().has_value(); }, 5s));
  }
  // Finds the popup by this process's id and its UTILITY window type, which tells it apart from
  // main with its NORMAL type. Empty while the popup is hidden.
  static std::optional<unsigned long> popup_window() { return find_client(getpid(), "UTILITY"); }
  static std::optional<XRect> wait_for_popup(std::chrono::milliseconds limit = 5s) {
    // Running into the limit is an answer and not a failure, because some cases expect no popup.
    if (!eventually([] { return popup_window().has_value(); }, limit)) return std::nullopt;
    // Mapped: wait until the window manager has placed it and the page shows its button.
    EXPECT_TRUE(eventually([] { return popup_page_ready(); }, 10s)) << "the popup page never showed its button";
    std::this_thread::sleep_for(150ms);
    // Looked up again because the popup may have gone while the page was being waited for.
    const auto w = popup_window();
    return w ? root_geometry(*w) : std::nullopt;
  }
  static XRect widget(const std::string& name) { return places_.widgets.at(name); }
  // "main", while it is mapped.
  static std::optional<unsigned long> main_window() { return find_client(getpid(), "NORMAL"); }
  // The count is in characters, not bytes: "hello béta world" has 16 characters but 17 bytes in
  // UTF-8.
  static std::string entry_line(int x, int y) {
    return "[sel] candidate " + std::to_string(x) + "," + std::to_string(y) + ": 16 chars";
  }
  // The window manager's active window and the X input focus are separate things, and the popup
  // must take neither.
  void expect_focus_on_test_program() {
    EXPECT_EQ(active_window(), app_window_);
    EXPECT_TRUE(input_focus_within(app_window_));
  }
  // Drags across the entry's text; answers the release point.
  static std::pair<int, int> select_entry_text() {
    const XRect e = widget("entry");
    const int y = e.y + e.height / 2;
    // Inside the text area: a press on the entry's frame does not reach its text.
    drag(e.x + 12, y, e.x + e.width - 12, y);
    return {e.x + e.width - 12, y};
  }

  // Static, because one test program and its measured places serve all cases of the suite.
  static inline Child* app_ = nullptr;
  static inline unsigned long app_window_ = 0;
  static inline Places places_;
};

TEST_F(SelectionDesktop, DragInAnEntryShowsThePopupAtTheReleaseAndItsClickCopiesExactlyTheSelection) {
  const auto mark = out_mark();
  const auto [x, y] = select_entry_text();
  const auto popup = wait_for_popup();
  ASSERT_TRUE(popup) << "no popup";
  // The popup's corner lies 12 pixels right of the release and 16 below it: a release at 300,200
  // puts it at 312,216.
  EXPECT_EQ(popup->x, x + 12);
  EXPECT_EQ(popup->y, y + 16);
  EXPECT_EQ(popup->width, 34);
  EXPECT_EQ(popup->height, 34);
  // Comparing the whole list also fails if a second line was printed for the same drag.
  EXPECT_EQ(selection_lines_since(mark), std::vector<std::string>{entry_line(x, y)});
  expect_focus_on_test_program();

  // The middle of a popup 34 pixels wide and high.
  click(popup->x + 17, popup->y + 17);
  // The click goes through the page before the text reaches the clipboard, so the result is polled
  // for.
  EXPECT_TRUE(
      eventually([] { return read_selection("clipboard") == std::optional<std::string>("hello béta world"); }, 5s))
      << "clipboard: " << read_selection("clipboard").value_or("(nothing)");
  EXPECT_TRUE(eventually([] { return !popup_window().has_value(); }, 3s)) << "the popup stayed after the copy";
  expect_focus_on_test_program();
}

TEST_F(SelectionDesktop, DoubleClickInATextViewCopiesTheWord) {
  const XRect t = widget("text");
  // Two clicks near the upper left corner, on the first word. Only that word may be copied, not
  // the rest of its line.
  click(t.x + 12, t.y + 8, 2);
  const auto popup = wait_for_popup();
  ASSERT_TRUE(popup) << "no popup";
  click(popup->x + 17, popup->y + 17);
  EXPECT_TRUE(eventually([] { return read_selection("clipboard") == std::optional<std::string>("alpha"); }, 5s))
      << "clipboard: " << read_selection("clipboard").value_or("(nothing)");
  expect_focus_on_test_program();
}

TEST_F(SelectionDesktop, XtermSelectionComesThroughPrimary) {
  // The shell sleeps after printing, which keeps the terminal window and its text in place during
  // the case.
  std::unique_ptr<Child> xterm =
      spawn({"xterm", "-geometry", "60x5+700+720", "-e", "sh", "-c", "printf 'xtermword other\\n'; sleep 600"});
  ASSERT_GT(xterm->pid, 0);
  ASSERT_TRUE(eventually([&] { return find_client(xterm->pid, "NORMAL").has_value(); }, 10s));
  const unsigned long window = *find_client(xterm->pid, "NORMAL");
  ASSERT_TRUE(xdotool("windowactivate --sync " + std::to_string(window)));
  std::this_thread::sleep_for(500ms);
  const auto g = root_geometry(window);
  ASSERT_TRUE(g);
  // A double click on the first row makes xterm select the word under the pointer, without the
  // word after it.
  click(g->x + 20, g->y + 8, 2);
  const auto popup = wait_for_popup();
  ASSERT_TRUE(popup) << "no popup";
  click(popup->x + 17, popup->y + 17);
  EXPECT_TRUE(eventually([] { return read_selection("clipboard") == std::optional<std::string>("xtermword"); }, 5s))
      << "clipboard: " << read_selection("clipboard").value_or("(nothing)");
}

TEST_F(SelectionDesktop, PasswordFieldShowsNothingThoughTheProgramClaimsPrimary) {
  const auto mark = out_mark();
  const XRect p = widget("password");
  const int y = p.y + p.height / 2;
  drag(p.x + 12, y, p.x + p.width - 12, y);
  // Showing that nothing appears takes the full wait, so the limit is shorter than the usual five
  // seconds.
  EXPECT_FALSE(wait_for_popup(1500ms)) << "a popup for a password field";
  // Shows that readable text was there in PRIMARY, so the popup was withheld because of the field
  // and not for want of text.
  EXPECT_EQ(read_selection("primary"), std::optional<std::string>("leaked password text"));
  // The drag is still noted as a candidate, and the line gives the outcome in place of a character
  // count.
  EXPECT_EQ(selection_lines_since(mark),
            std::vector<std::string>{"[sel] candidate " + std::to_string(p.x + p.width - 12) + "," + std::to_string(y) +
                                     ": no readable selection"});
}

TEST_F(SelectionDesktop, StalePrimaryShowsNothing) {
  select_entry_text();  // PRIMARY now holds the entry's text, from before the next press
  ASSERT_TRUE(wait_for_popup());
  hide_popup();
  // Taken after the first drag, whose own line must not be counted.
  const auto mark = out_mark();
  const XRect a = widget("area");
  // Long enough to count as a drag, but over an area without text, so nothing new is selected and
  // PRIMARY keeps its earlier owner.
  drag(a.x + 20, a.y + 20, a.x + 200, a.y + 40);
  EXPECT_FALSE(wait_for_popup(1500ms)) << "a popup from a PRIMARY owned before the press";
  EXPECT_EQ(selection_lines_since(mark),
            std::vector<std::string>{"[sel] candidate " + std::to_string(a.x + 200) + "," + std::to_string(a.y + 40) +
                                     ": no readable selection"});
}

TEST_F(SelectionDesktop, HidesItselfAfterFiveSeconds) {
  select_entry_text();
  ASSERT_TRUE(wait_for_popup());
  // wait_for_popup has already used up part of the five seconds, so the popup is checked well
  // before its limit rather than just short of it.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(popup_window().has_value()) << "hidden before 5 s";
  EXPECT_TRUE(eventually([] { return !popup_window().has_value(); }, 5s)) << "still shown long after 5 s";
}

TEST_F(SelectionDesktop, APressElsewhereHidesIt) {
  select_entry_text();
  ASSERT_TRUE(wait_for_popup());
  const XRect a = widget("area");
  // A single click without movement selects nothing, so no new popup can take the place of the one
  // that has to go.
  click(a.x + 50, a.y + 50);
  EXPECT_TRUE(eventually([] { return !popup_window().has_value(); }, 3s));
}

// Our own windows never show the popup and print nothing: the popup itself...
TEST_F(SelectionDesktop, DragInsideThePopupPrintsNothing) {
  select_entry_text();
  const auto popup = wait_for_popup();
  ASSERT_TRUE(popup);
  const auto mark = out_mark();
  // Moves 26 pixels on each axis, far more than a click, so in another program's window it would
  // be a candidate.
  drag(popup->x + 4, popup->y + 4, popup->x + 30, popup->y + 30);
  // A drag in the test program afterwards prints its line; one for the drag
  // inside the popup would have come before it.
  hide_popup();
  const auto [x, y] = select_entry_text();
  ASSERT_TRUE(wait_for_popup());
  EXPECT_EQ(selection_lines_since(mark), std::vector<std::string>{entry_line(x, y)});
}

// ...and the panel, shown with the shortcut as a user shows it. Pressing and
// dragging inside it selects text of its page and keeps it shown.
TEST_F(SelectionDesktop, DragInsideMainShownByTheShortcutPrintsNothing) {
  // Otherwise a window that was already there could pass for the effect of the shortcut.
  ASSERT_FALSE(main_window().has_value()) << "main is shown before the shortcut";
  const auto mark = out_mark();
  ASSERT_TRUE(xdotool("key super+alt+v"));
  ASSERT_TRUE(eventually([] { return main_window().has_value(); }, 10s)) << "the shortcut did not show main";
  const unsigned long main = *main_window();
  // Activation and focus can come after the window is mapped, so they are waited for separately.
  ASSERT_TRUE(eventually([main] { return active_window() == main && input_focus_within(main); }, 5s))
      << "main was shown without the focus";
  // A drag over a page that has not loaded would select nothing and so prove nothing.
  ASSERT_TRUE(eventually([] { return page_has_text(commands::MAIN_WINDOW); }, 20s)) << "main's page shows no text";
  const auto g = root_geometry(main);
  ASSERT_TRUE(g);
  // Across the page from its left edge, then a click beside it.
  drag(g->x + 20, g->y + g->height / 3, g->x + g->width - 20, g->y + g->height / 2);
  click(g->x + g->width / 2, g->y + g->height - 60);
  EXPECT_FALSE(wait_for_popup(1500ms)) << "a popup for a drag inside main";
  EXPECT_TRUE(main_window().has_value()) << "main hid on a press inside it";
  // Still being visible is not enough: the press must also leave the keyboard focus within main.
  EXPECT_TRUE(input_focus_within(main)) << "a press inside main took its focus away";

  const auto [x, y] = select_entry_text();
  ASSERT_TRUE(wait_for_popup()) << "no popup for the test program's drag";
  // The single line belongs to the test program's drag. It shows that the watcher was still at
  // work and had printed nothing for the drag and click inside main.
  EXPECT_EQ(selection_lines_since(mark), std::vector<std::string>{entry_line(x, y)});
}

}  // namespace
}  // namespace korvanta::selection::testing

// Must be started inside the prepared desktop session with the test program's path as argument.
// The framework removes its own flags from argv first, so that path is then argv[1].
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs neither the desktop nor the test program, so it is answered before the
  // argument is checked.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <selection_test_app> (run inside session.sh)\n", argv[0]);
    return 1;
  }
  korvanta::selection::testing::g_test_app = argv[1];
  // Done before the shell starts, so that the lines it prints go through the pipe from the
  // beginning.
  korvanta::selection::testing::tee_stdout();

  return korvanta::selection::testing::run_shell_with_watcher([](korvanta::shell::Shell& shell) {
    // Set before the tests run, since the suite's setup already asks the shell for its windows.
    korvanta::selection::testing::g_shell = &shell;
    return RUN_ALL_TESTS();
  });
}
