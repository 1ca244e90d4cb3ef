// The object operations against the local S3-compatible store that checks
// signatures (started by scripts/with-services.sh, settings in R2_*).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "korvanta/r2/objects.hpp"
#include "korvanta/util/env.hpp"

namespace korvanta::r2 {
namespace {

struct Fetched {
  long status = 0;
  std::string body;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A plain GET without any header of ours, as a web view would load the address.
Fetched fetch(const std::string& url) {
  Fetched out;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(h);
  return out;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes random_bytes(std::size_t n) {
  std::mt19937 gen(20261217);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(gen));
  return out;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"R2_ACCOUNT_ENDPOINT", "R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY"}) {
      ASSERT_TRUE(env::get_non_blank(name).has_value())
          << name << " is not set: run the tests through scripts/with-services.sh, which starts the S3 test server";
    }
    prefix_ = "t" + std::to_string(::getpid()) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "/";
  }

  static OperationContext context() {
    auto config = load_r2_config();
    EXPECT_TRUE(config.ok());
    return {.config = config.ok() ? *config : R2Config{},
            .now = UtcDateTime::now(),
            .limits = {},
            .max_body_bytes = std::nullopt};
  }

  std::string prefix_;
};

TEST_F(Store, UploadThenDownloadGivesTheSameBytes) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty.bin", {}},
      {"note.txt", bytes_of("korvanta-r2-ok 2026-12-17T05:00:00Z\n")},
      {"images/org_1/big.png", random_bytes(5 * 1024 * 1024)},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    const std::string key = prefix_ + name;
    const auto up = upload_object(key, body, "application/octet-stream");
    ASSERT_TRUE(up.ok()) << up.error();
    const auto down = download_object(key);
    ASSERT_TRUE(down.ok()) << down.error();
    EXPECT_EQ(down->size(), body.size());
    EXPECT_TRUE(*down == body);
  }
}

TEST_F(Store, AwkwardKeysRoundTripAndPresign) {
  for (const std::string name :
       {"with space.txt", "caf\u00e9.txt", "a+b.txt", "a=b.txt", "a&b.txt", "dir/sub dir/\u00e9 +=&.txt"}) {
    SCOPED_TRACE(name);
    const std::string key = prefix_ + name;
    const Bytes body = bytes_of("content of " + name);
    const auto up = upload_object(key, body, "text/plain");
    ASSERT_TRUE(up.ok()) << up.error();
    const auto down = download_object(key);
    ASSERT_TRUE(down.ok()) << down.error();
    EXPECT_TRUE(*down == body);
    const auto url = presign_get_url(key, 3600);
    ASSERT_TRUE(url.ok()) << url.error();
    const Fetched got = fetch(*url);
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.body, "content of " + name);
  }
}

TEST_F(Store, UploadReplacesTheObject) {
  const std::string key = prefix_ + "replaced.txt";
  ASSERT_TRUE(upload_object(key, bytes_of("first"), "text/plain").ok());
  ASSERT_TRUE(upload_object(key, bytes_of("second"), "text/plain").ok());
  const auto down = download_object(key);
  ASSERT_TRUE(down.ok()) << down.error();
  EXPECT_EQ(std::string(down->begin(), down->end()), "second");
}

TEST_F(Store, WrongSecretIsRefusedAndStoresNothing) {
  const std::string wrong = "not-the-secret-8412";
  for (const std::size_t size : {std::size_t{5}, std::size_t{5 * 1024 * 1024}}) {
    SCOPED_TRACE(size);
    const std::string key = prefix_ + "refused-" + std::to_string(size);
    OperationContext ctx = context();
    ctx.config.secret_access_key = wrong;
    const auto up = upload_object(ctx, key, random_bytes(size), "application/octet-stream");
    ASSERT_FALSE(up.ok());
    EXPECT_TRUE(up.error().starts_with("R2 PUT failed: 403 Forbidden \u2014 ")) << up.error();
    EXPECT_NE(up.error().find("SignatureDoesNotMatch"), std::string::npos) << up.error();
    EXPECT_EQ(up.error().find(wrong), std::string::npos);

    const auto down = download_object(key);
    ASSERT_FALSE(down.ok());
    EXPECT_TRUE(down.error().starts_with("R2 GET failed: 404 Not Found \u2014 ")) << down.error();
    EXPECT_NE(down.error().find("NoSuchKey"), std::string::npos) << down.error();
  }
  OperationContext ctx = context();
  ctx.config.secret_access_key = wrong;
  const auto get = download_object(ctx, prefix_ + "anything");
  ASSERT_FALSE(get.ok());
  EXPECT_TRUE(get.error().starts_with("R2 GET failed: 403 Forbidden \u2014 ")) << get.error();
  const auto del = delete_object(ctx, prefix_ + "anything");
  ASSERT_FALSE(del.ok());
  EXPECT_TRUE(del.error().starts_with("R2 DELETE failed: 403 Forbidden \u2014 ")) << del.error();
}

TEST_F(Store, DeleteRemovesAndAMissingKeyCountsAsDeleted) {
  const std::string key = prefix_ + "to-delete.txt";
  ASSERT_TRUE(upload_object(key, bytes_of("bye"), "text/plain").ok());
  const auto first = delete_object(key);
  EXPECT_TRUE(first.ok()) << first.error();
  const auto down = download_object(key);
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("R2 GET failed: 404 Not Found \u2014 ")) << down.error();
  const auto again = delete_object(key);
  EXPECT_TRUE(again.ok()) << again.error();
  const auto never = delete_object(prefix_ + "never-existed/x.png");
  EXPECT_TRUE(never.ok()) << never.error();
}

TEST_F(Store, MultiDeleteRemovesEveryKeyItNames) {
  // Keys the XML body must escape, one it cannot carry (sent on its own), and one never stored.
  const std::vector<std::string> stored = {"images/org_1/a.png", "images/org_1/a&b <c> \"d\" 'e'.png",
                                           "images/org_1/caf\u00e9 +=.png", "images/org_1/tab\there.png"};
  const std::string kept = prefix_ + "images/org_1/kept.png";
  ASSERT_TRUE(upload_object(kept, bytes_of("kept"), "image/png").ok());
  std::vector<std::string> keys;
  for (const auto& name : stored) {
    keys.push_back(prefix_ + name);
    ASSERT_TRUE(upload_object(keys.back(), bytes_of(name), "image/png").ok()) << name;
  }
  keys.push_back(prefix_ + "images/org_1/never-stored.png");

  const auto deleted = delete_objects(keys);
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted->empty()) << deleted->front().key << ": " << deleted->front().error;
  for (const auto& key : keys) {
    const auto down = download_object(key);
    ASSERT_FALSE(down.ok()) << key;
    EXPECT_TRUE(down.error().starts_with("R2 GET failed: 404 Not Found \u2014 ")) << key << ": " << down.error();
  }
  EXPECT_TRUE(download_object(kept).ok());
}

TEST_F(Store, MultiDeleteWithAWrongSecretIsRefusedAndDeletesNothing) {
  const std::string key = prefix_ + "images/org_1/stays.png";
  ASSERT_TRUE(upload_object(key, bytes_of("stays"), "image/png").ok());
  OperationContext ctx = context();
  ctx.config.secret_access_key = "not-the-secret-8412";
  const auto refused = delete_objects(ctx, {key});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("R2 POST failed: 403 Forbidden \u2014 ")) << refused.error();
  EXPECT_NE(refused.error().find("SignatureDoesNotMatch"), std::string::npos) << refused.error();
  EXPECT_TRUE(download_object(key).ok());

  const auto too_many = delete_objects(std::vector<std::string>(MAX_KEYS_PER_DELETE + 1, key));
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "R2 POST request failed: more than 1000 keys in one request");
  EXPECT_TRUE(download_object(key).ok());
}

TEST_F(Store, PresignedUrlWorksUntilItExpires) {
  const std::string key = prefix_ + "images/org_1/shown.png";
  const Bytes body = random_bytes(4096);
  ASSERT_TRUE(upload_object(key, body, "image/png").ok());

  const auto url = presign_get_url(key, 3600);
  ASSERT_TRUE(url.ok()) << url.error();
  const Fetched ok = fetch(*url);
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.body == std::string(body.begin(), body.end()));

  // Signed two minutes ago for one minute: expired now.
  OperationContext past = context();
  past.now.seconds -= 120;
  const auto expired = presign_get_url(past, key, 60);
  ASSERT_TRUE(expired.ok());
  const Fetched refused = fetch(*expired);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_NE(refused.body.find("expired"), std::string::npos) << refused.body;

  // Signed two minutes ago for an hour: still valid.
  const auto older = presign_get_url(past, key, 3600);
  ASSERT_TRUE(older.ok());
  EXPECT_EQ(fetch(*older).status, 200);

  // A URL whose signature was altered is refused.
  std::string tampered = *url;
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(fetch(tampered).status, 403);
}

TEST_F(Store, ShortPresignedUrlIsRefusedOnceItsSecondsPass) {
  const std::string key = prefix_ + "short.txt";
  ASSERT_TRUE(upload_object(key, bytes_of("brief"), "text/plain").ok());
  const auto url = presign_get_url(key, 4);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(fetch(*url).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  EXPECT_EQ(fetch(*url).status, 403);
}

}  // namespace
}  // namespace korvanta::r2
