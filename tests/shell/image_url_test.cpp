// An image clip's address, asked for by the page through the bridge, loads in an
// <img> of the real web view straight from the object store.
#include <gtest/gtest.h>

#include <random>

#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/png_codec.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/session/user_session.hpp"
#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

// The PNG goes to the store and the session gets the same org that the key carries before the page
// asks for the address, so object and org already match when the bridge call runs.
TEST(ImageUrl, TheAddressLoadsInAnImgOfThePage) {
  ASSERT_NE(std::getenv("R2_ACCOUNT_ENDPOINT"), nullptr) << "run through scripts/with-services.sh";
  wait_for_page("main");
  const std::uint32_t w = 37, h = 23;
  // Four bytes a pixel: 37 * 23 * 4 = 3404 bytes, all 200 until the first is overwritten with a
  // random one.
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, 200);
  pixels[0] = static_cast<std::uint8_t>(std::random_device{}());
  auto png = capture::encode_png(w, h, pixels);
  ASSERT_TRUE(png.ok());
  const std::string org = "org_shell_" + std::to_string(std::random_device{}());
  // The name hashes the raw pixels, not the PNG bytes, so the random first byte changes the key
  // too.
  const std::string key = "images/" + org + "/" + capture::md5_hex(std::span<const std::uint8_t>(pixels)) + ".png";
  ASSERT_TRUE(r2::upload_object(key, *png, "image/png").ok());
  session::set_user_session("uid_shell", org, "shell@example.test");

  const json::Value r = call_from_page("main", "get_image_url", "{key: " + json::dump(json::Value(key)) + "}");
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string url = r["value"].get<std::string>();
  // A failed load is caught and returned as {error: ...}, so it surfaces in the size comparison
  // below, whose dump then shows the message.
  auto size = in_page("main",
                      "const img = new Image(); const done = new Promise((ok, bad) => { img.onload = ok; "
                      "img.onerror = () => bad('the image did not load'); }); img.src = " +
                          json::dump(json::Value(url)) +
                          "; try { await done; } catch (e) { return {error: e}; }"
                          " return {w: img.naturalWidth, h: img.naturalHeight};");
  // Cleared ahead of the checks below, because a failing ASSERT leaves the test at once.
  session::clear_user_session();
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(*size, json::Value({{"w", w}, {"h", h}})) << size->dump();
}

}  // namespace
}  // namespace korvanta::shell::testing
