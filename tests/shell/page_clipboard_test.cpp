// What the shell hands its pages beyond the bridge: the identity stand-in's
// address (stand-in builds) and clipboard writes made long after a click.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

class PageExtras : public ::testing::Test {
 protected:
  void SetUp() override { wait_for_page("main"); }
};

TEST_F(PageExtras, TheStandInBuildHandsThePageTheIdentityStandIn) {
  auto v = in_page("main", "return window.__SHELL_INTERNALS__.identityEmulatorUrl ?? null;");
  ASSERT_TRUE(v.ok()) << v.error();
  const char* url = std::getenv("KORVANTA_IDENTITY_EMULATOR_URL");
#ifdef KORVANTA_IDENTITY_STANDIN
  if (url != nullptr && *url != '\0') {
    EXPECT_EQ(*v, url);
    return;
  }
#endif
  (void)url;
  EXPECT_TRUE(v->is_null()) << v->dump();
}

// The X11 clipboard's text, as another program reads it.
std::string clipboard_text() {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("timeout 10 xclip -selection clipboard -o 2>/dev/null", "r"),
                                             pclose);
  if (!pipe) return {};
  std::string text;
  std::array<char, 256> buf{};
  while (auto n = std::fread(buf.data(), 1, buf.size(), pipe.get())) text.append(buf.data(), n);
  return text;
}

TEST_F(PageExtras, AClipboardWriteLongAfterAnyGestureLands) {
  auto v = in_page("main",
                   "await new Promise(r => setTimeout(r, 1500));"
                   "try { await navigator.clipboard.writeText('written late by the page'); return 'ok'; }"
                   "catch (e) { return String(e); }");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, "ok");
  EXPECT_EQ(clipboard_text(), "written late by the page");
}

}  // namespace
}  // namespace korvanta::shell::testing
