// What the shell serves and what it refuses to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/assets/lookup.hpp"
#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

// The page fetches its own index.html and returns everything in one object. The body is compared
// with what assets::lookup gives for the same path, while mounted and styled show that the script
// and the style sheet took effect, not just that they were served.
TEST(Pages, MainShowsThePageShellFromTheAppScheme) {
  wait_for_page("main");
  auto v = in_page("main",
                   "const res = await fetch('/index.html'); const shell = await res.text();"
                   "return {title: document.title, href: location.href, shell: shell,"
                   " type: res.headers.get('content-type'), csp: res.headers.get('content-security-policy'),"
                   " mounted: !!document.querySelector('#root .app-shell'),"
                   " styled: getComputedStyle(document.body).overflow};");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["title"], "Korvanta");
  // rfind with position 0 can match only at the start, so 0 means "begins with" and a hash or
  // query may follow.
  EXPECT_EQ((*v)["href"].get<std::string>().rfind("korvanta://localhost/index.html", 0), 0u) << (*v)["href"];
  auto expected = assets::lookup("/index.html");
  ASSERT_TRUE(expected.ok()) << expected.error();
  EXPECT_EQ((*v)["shell"], expected->body);
  EXPECT_EQ((*v)["type"].get<std::string>().rfind("text/html", 0), 0u) << (*v)["type"];
  // headers.get gives null for a header that is absent, which arrives here as a JSON null.
  EXPECT_EQ((*v)["csp"], nullptr) << "pages are served without a content-security policy";
  EXPECT_EQ((*v)["mounted"], true) << "the script bundle ran";
  EXPECT_EQ((*v)["styled"], "hidden") << "the style sheet applied";
}

TEST(Pages, ThePopupWindowShowsOnlyTheCopyButton) {
  host::WindowOptions popup;
  popup.label = "selection_popup";
  popup.url = "index.html";
  popup.width = 34;
  popup.height = 34;
  // The window stays hidden: its page loads and its DOM can be queried without ever being shown.
  popup.visible = false;
  popup.focus = false;
  on_main([popup] {
    auto made = shell().create_window(popup);
    ASSERT_TRUE(made.ok()) << made.error();
  });
  wait_for_page("selection_popup");
  auto v = in_page("selection_popup",
                   "return {button: !!document.querySelector('button[aria-label=\"Copy selection\"]'),"
                   " app: !!document.querySelector('.app-shell')};");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["button"], true);
  EXPECT_EQ((*v)["app"], false);
}

// Reads the list on the main thread and compares whole addresses, so the caller must pass the URI
// exactly as the shell records it, path included.
bool was_refused(const std::string& uri) {
  bool found = false;
  on_main([&] {
    const auto refused = shell().refused_navigations();
    found = std::find(refused.begin(), refused.end(), uri) != refused.end();
  });
  return found;
}

// A refusal may come after the script has answered, so this looks every 50 ms until kLimit. The
// last look decides, and a miss is recorded without ending the test.
void wait_refused(const std::string& uri) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!was_refused(uri) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(was_refused(uri)) << uri << " was not refused";
}

// The ASSERT leaves only the lambda. On failure the result is an empty string, which also fails
// the callers' prefix checks.
std::string main_uri() {
  std::string uri;
  on_main([&] {
    auto u = shell().window_uri("main");
    ASSERT_TRUE(u.ok()) << u.error();
    uri = *u;
  });
  return uri;
}

TEST(Pages, NavigationAwayFromTheAppIsRefused) {
  wait_for_page("main");
  // Setting href only starts a navigation, so the script still returns true and the refusal has to
  // be waited for separately.
  auto nav = in_page("main", "window.location.href = 'https://example.com/elsewhere'; return true;");
  ASSERT_TRUE(nav.ok()) << nav.error();
  wait_refused("https://example.com/elsewhere");
  EXPECT_EQ(main_uri().rfind("korvanta://localhost/", 0), 0u) << main_uri();
  // The page keeps its bridge: nothing was replaced.
  auto still = in_page("main", "return window.__SHELL_INTERNALS__.metadata.currentWindow.label;");
  ASSERT_TRUE(still.ok()) << still.error();
  EXPECT_EQ(*still, "main");
}

TEST(Pages, OnlyTheLatestRefusalsAreKept) {
  wait_for_page("main");
  // Forty addresses, 0 to 39, against a list expected to hold 32: arriving in order, 8 to 39
  // remain, with 39 at the back and 0 dropped.
  auto opened =
      in_page("main", "for (let i = 0; i < 40; i++) window.open('https://example.org/many/' + i); return true;");
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Waiting for the last address keeps the count below from being taken while refusals are still
  // coming in.
  wait_refused("https://example.org/many/39");
  std::vector<std::string> refused;
  on_main([&] { refused = shell().refused_navigations(); });
  EXPECT_EQ(refused.size(), 32u);
  EXPECT_EQ(refused.back(), "https://example.org/many/39");
  EXPECT_FALSE(was_refused("https://example.org/many/0"));
}

TEST(Pages, NewWindowsAndOtherSchemesAreRefused) {
  wait_for_page("main");
  // window.open returns null when no window was made. The address differs from those of the other
  // tests, so an entry they left in the list can't satisfy the wait.
  auto opened = in_page("main", "return window.open('https://example.org/popup') === null;");
  ASSERT_TRUE(opened.ok()) << opened.error();
  wait_refused("https://example.org/popup");

  // about:blank is a page WebKit would show, were it not for the guard.
  auto blank = in_page("main", "window.location.href = 'about:blank'; return true;");
  ASSERT_TRUE(blank.ok()) << blank.error();
  wait_refused("about:blank");
  EXPECT_EQ(main_uri().rfind("korvanta://localhost/", 0), 0u) << main_uri();
}

}  // namespace
}  // namespace korvanta::shell::testing
