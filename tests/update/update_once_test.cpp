// korvanta-update-once against a local https feed: each case checks the lines
// on both streams, the requests the server saw and what became of the target.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <functional>

#include "korvanta/update/manifest.hpp"
#include "update_feed_fixture.hpp"

namespace korvanta::update::testing {
namespace {

// The text is compared exactly, with 0.1.0 as the version the tool under test reports for itself.
// A new program version means changing this line and the versions in the cases that rely on being
// newer, older or equal.
const std::string kAvailable = "🔄 Silent update available: 0.1.0 → 0.2.0";
const std::string kDownloaded = "✅ Update downloaded silently";
const std::string kInstalled = "✅ Update installed silently. App will restart on next launch.";
const std::string kUpToDate = "✅ Application is up to date (silent check)";
// Goes with exit code 1 in the cases below.
const std::string kFailed = "Silent auto-update failed: ";
// Goes with exit code 0: a check that fails is reported, but the attempt still counts as having
// succeeded.
const std::string kCheckFailed = "❌ Silent update check failed: ";

Route body(std::string text, Route::Mode mode = Route::Mode::whole) {
  Route r;
  r.body = std::move(text);
  r.mode = mode;
  return r;
}

// The location may be a full address or just a path on the same server; the cases use both.
Route redirect(int status, std::string location) {
  Route r;
  r.status = status;
  r.location = std::move(location);
  return r;
}

// Borrows the fixture's members for one arrange call. The case table is built without a fixture,
// so each case receives its server and keys through this.
struct Feed {
  FeedServer& server;
  const MinisignKey& ours;
  const MinisignKey& foreign;
  const std::string& package;
};

// Manifest at /manifest.json naming /pkg; `served` is what /pkg answers.
void publish(Feed& f, const std::string& version, const std::string& minisig, std::uint64_t declared,
             const std::string& served, Route::Mode mode = Route::Mode::whole) {
  // `declared` is passed apart from `served` so that a case can make the manifest disagree with
  // what the server sends.
  f.server.set_route("/manifest.json", body(manifest_json(version, f.server.url("/pkg"), declared, minisig)));
  f.server.set_route("/pkg", body(served, mode));
}

// A consistent release: the signature, the declared size and the served bytes all belong to the
// same package, and the trusted comment names the version the manifest offers.
void publish_signed(Feed& f, const std::string& version, bool legacy = false) {
  publish(f, version, f.ours.sign(f.package, "version:" + version, legacy), f.package.size(), f.package);
}

// The package's signature line with another key id written in.
std::string with_key_id(const std::string& minisig, const std::string& key_id) {
  std::string raw = base64_decode(line_of(minisig, 1));
  // The decoded line starts with a two-byte algorithm mark, followed by the eight-byte key id. The
  // signature bytes from offset 10 on stay as they were.
  raw.replace(2, 8, key_id);
  return replace_line(minisig, 1, base64_encode(raw));
}

std::string key_id_of(const MinisignKey& key) {
  // Decoded twice: once to get the key file's text, once for the key line within it. The id sits
  // at the same offset as in a signature, so the result fits with_key_id().
  return base64_decode(line_of(base64_decode(key.pubkey_base64()), 1)).substr(2, 8);
}

// Port 0 makes the kernel choose a free port, which getsockname() then reads back. The socket
// never listens and is closed before returning, so a connection to that port should be refused.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // ASSERT_* cannot be used here because it needs a function returning void.
    ADD_FAILURE() << "no free loopback port";
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One row of the table: how to prepare the feed and what must be seen afterwards. Fields a row
// leaves out keep their defaults, meaning an untouched target, exit code 0 and no check on
// connections.
struct FeedCase {
  std::string name;
  // Sets the routes; returns flags for the tool that replace or add to ours.
  std::function<std::vector<std::string>(Feed&)> arrange;
  std::vector<std::string> out;
  std::vector<std::string> err;       // a line ending in "*" matches by its prefix
  std::vector<std::string> requests;  // as the server logged them, in order
  bool installed = false;
  int exit_code = 0;
  bool connects = true;  // false: the server must not even see a connection
};

// GoogleTest finds this through the type's namespace and prints the case name in place of a dump
// of the object's bytes.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

void expect_lines(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* what) {
  // Stops this function on a length mismatch, since the loop indexes `actual` by the expected
  // size. The calling test goes on with its other checks.
  ASSERT_EQ(actual.size(), expected.size()) << what << ":\n" << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Used where only the start of a message is fixed: "could not download the update: *" accepts
    // any text after the colon and space.
    if (expected[i].ends_with("*")) {
      EXPECT_TRUE(actual[i].starts_with(expected[i].substr(0, expected[i].size() - 1))) << what << ": " << actual[i];
    } else {
      EXPECT_EQ(actual[i], expected[i]) << what;
    }
  }
}

const std::vector<std::string> kBothRequests = {"GET /manifest.json", "GET /pkg"};
// Seeing only this request shows that the updater decided from the manifest and never asked for
// the package.
const std::vector<std::string> kManifestOnly = {"GET /manifest.json"};

// Each row changes one thing about a working release, so that the expected message can be traced
// to a single check. The message also shows the order of the checks: a download line followed by a
// verification error means that the bytes arrived and were then rejected.
std::vector<FeedCase> feed_cases() {
  return {
      {.name = "GoodHashedSignature",
       .arrange =
           [](Feed& f) {
             publish_signed(f, "0.2.0");
             return std::vector<std::string>{};
           },
       .out = {kAvailable, kDownloaded, kInstalled},
       .err = {},
       .requests = kBothRequests,
       .installed = true},
      {.name = "GoodLegacySignature",
       .arrange =
           [](Feed& f) {
             // Adds minisign's -l flag, whose signature covers the package bytes themselves and
             // not a hash of them. Both kinds must be accepted.
             publish_signed(f, "0.2.0", true);
             return std::vector<std::string>{};
           },
       .out = {kAvailable, kDownloaded, kInstalled},
       .err = {},
       .requests = kBothRequests,
       .installed = true},
      {.name = "PreReleaseOfNextVersionIsAnUpdate",
       .arrange =
           [](Feed& f) {
             // A pre-release sorts below 0.2.0 but above 0.1.0, because the main numbers are
             // compared first.
             publish_signed(f, "0.2.0-rc.1");
             return std::vector<std::string>{};
           },
       .out = {"🔄 Silent update available: 0.1.0 → 0.2.0-rc.1", kDownloaded, kInstalled},
       .err = {},
       .requests = kBothRequests,
       .installed = true},
      {.name = "OneByteFlipped",
       .arrange =
           [](Feed& f) {
             std::string flipped = f.package;
             // Offset 100 lies in the run of '#' after the 27 bytes of script, so 0x23 becomes
             // 0x22. The length stays 4028, which leaves the signature as the only check that can
             // notice.
             flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
             publish(f, "0.2.0", f.ours.sign(f.package, "version:0.2.0"), flipped.size(), flipped);
             return std::vector<std::string>{};
           },
       .out = {kAvailable, kDownloaded},
       .err = {kFailed + "the update failed verification: the package signature does not match the package"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "ForeignKey",
       .arrange =
           [](Feed& f) {
             // The signature is valid for these bytes, but it carries the other key's id, and that
             // is what the message reports.
             publish(f, "0.2.0", f.foreign.sign(f.package, "version:0.2.0"), f.package.size(), f.package);
             return std::vector<std::string>{};
           },
       .out = {kAvailable, kDownloaded},
       .err = {kFailed + "the update failed verification: the package was signed with another key"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "ForeignKeyWithOurKeyIdWrittenIn",
       .arrange =
           [](Feed& f) {
             // With our id written in, the key id comparison passes and the signature itself has
             // to fail. The message therefore differs from the one in the case before.
             const std::string sig = with_key_id(f.foreign.sign(f.package, "version:0.2.0"), key_id_of(f.ours));
             publish(f, "0.2.0", sig, f.package.size(), f.package);
             return std::vector<std::string>{};
           },
       .out = {kAvailable, kDownloaded},
       .err = {kFailed + "the update failed verification: the package signature does not match the package"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "TrustedCommentEdited",
       .arrange =
           [](Feed& f) {
             const std::string sig =
                 replace_line(f.ours.sign(f.package, "version:0.2.0"), 2, "trusted comment: version:0.3.0");
             publish(f, "0.3.0", sig, f.package.size(), f.package);
             return std::vector<std::string>{};
           },
       .out = {"🔄 Silent update available: 0.1.0 → 0.3.0", kDownloaded},
       .err = {kFailed + "the update failed verification: the trusted comment of the package signature is not "
                         "signed by the update key"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "SignedForAnotherVersion",
       .arrange =
           [](Feed& f) {
             // Both signatures are genuine, but they were made for 0.1.5 while the manifest offers
             // 0.2.0. This keeps an old signed package from being offered again under a higher
             // number.
             publish(f, "0.2.0", f.ours.sign(f.package, "timestamp:1 version:0.1.5"), f.package.size(), f.package);
             return std::vector<std::string>{};
           },
       .out = {kAvailable, kDownloaded},
       .err = {kFailed + "the update failed verification: the package signature is not for version 0.2.0"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "OlderFeedVersion",
       .arrange =
           [](Feed& f) {
             // The package is properly signed, so the version alone is what stops it: an older
             // release is no update and is not downloaded.
             publish_signed(f, "0.0.9");
             return std::vector<std::string>{};
           },
       .out = {kUpToDate},
       .err = {},
       .requests = kManifestOnly},
      {.name = "SameFeedVersion",
       .arrange =
           [](Feed& f) {
             // An equal version counts as up to date; only a strictly newer one is fetched.
             publish_signed(f, "0.1.0");
             return std::vector<std::string>{};
           },
       .out = {kUpToDate},
       .err = {},
       .requests = kManifestOnly},
      {.name = "BodyCutShort",
       .arrange =
           [](Feed& f) {
             // The declared size and the signature are right and only the transfer breaks off, so
             // the run has to fail while downloading, before the "downloaded" line.
             publish(f, "0.2.0", f.ours.sign(f.package, "version:0.2.0"), f.package.size(), f.package,
                     Route::Mode::cut_half);
             return std::vector<std::string>{};
           },
       .out = {kAvailable},
       .err = {kFailed + "could not download the update: *"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "FewerBytesThanDeclared",
       .arrange =
           [](Feed& f) {
             // All 4028 bytes are served, but the manifest promises 4038, so the end of the body
             // comes ten bytes early.
             publish(f, "0.2.0", f.ours.sign(f.package, "version:0.2.0"), f.package.size() + 10, f.package);
             return std::vector<std::string>{};
           },
       .out = {kAvailable},
       .err = {kFailed + "could not download the update: received 4028 of the declared 4038 bytes"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "MoreBytesThanDeclared",
       .arrange =
           [](Feed& f) {
             // The manifest promises 4018 bytes. The signature fits the full package, yet the
             // download is refused for its size before verification.
             publish(f, "0.2.0", f.ours.sign(f.package, "version:0.2.0"), f.package.size() - 10, f.package);
             return std::vector<std::string>{};
           },
       .out = {kAvailable},
       .err = {kFailed + "could not download the update: the server sent more than the declared 4018 bytes"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "DeclaredSizeOverTheCap",
       .arrange =
           [](Feed& f) {
             // The declared 4028 bytes are held against the cap while the manifest is being
             // checked, so there is no "available" line, no package request, and the exit code
             // stays 0.
             publish_signed(f, "0.2.0");
             return std::vector<std::string>{"--max-package-bytes", "1024"};
           },
       .out = {},
       .err = {kCheckFailed + "the update package of 4028 bytes exceeds the limit of 1024 bytes"},
       .requests = kManifestOnly},
      {.name = "StalledServer",
       .arrange =
           [](Feed& f) {
             publish(f, "0.2.0", f.ours.sign(f.package, "version:0.2.0"), f.package.size(), f.package,
                     Route::Mode::stall);
             // Short limits end the wait within seconds, well inside the 60 seconds that
             // run_update() allows the child process.
             return std::vector<std::string>{"--low-speed-time-s", "1", "--total-timeout-ms", "4000"};
           },
       .out = {kAvailable},
       .err = {kFailed + "could not download the update: *"},
       .requests = kBothRequests,
       .exit_code = 1},
      {.name = "RedirectsToHttpsFollowed",
       .arrange =
           [](Feed& f) {
             // Must come first: it sets both /manifest.json and /pkg, and the manifest is then set
             // again below to point at /pkg-moved.
             publish_signed(f, "0.2.0");
             f.server.set_route("/old.json", redirect(302, f.server.url("/manifest.json")));
             const std::string m = manifest_json("0.2.0", f.server.url("/pkg-moved"), f.package.size(),
                                                 f.ours.sign(f.package, "version:0.2.0"));
             f.server.set_route("/manifest.json", body(m));
             // A path without a host, where the manifest's redirect above uses a full address;
             // both forms have to be followed.
             f.server.set_route("/pkg-moved", redirect(301, "/pkg"));
             return std::vector<std::string>{"--endpoint", f.server.url("/old.json")};
           },
       .out = {kAvailable, kDownloaded, kInstalled},
       .err = {},
       .requests = {"GET /old.json", "GET /manifest.json", "GET /pkg-moved", "GET /pkg"},
       .installed = true},
      {.name = "RedirectToHttpRefused",
       .arrange =
           [](Feed& f) {
             const std::string m = manifest_json("0.2.0", f.server.url("/pkg-moved"), f.package.size(),
                                                 f.ours.sign(f.package, "version:0.2.0"));
             f.server.set_route("/manifest.json", body(m));
             // The package is in place behind the redirect, so the refusal cannot be put down to a
             // missing route. The request list ends at /pkg-moved.
             f.server.set_route("/pkg", body(f.package));
             f.server.set_route("/pkg-moved",
                                redirect(302, "http://127.0.0.1:" + std::to_string(f.server.port()) + "/pkg"));
             return std::vector<std::string>{};
           },
       .out = {kAvailable},
       .err = {kFailed + "could not download the update: *"},
       .requests = {"GET /manifest.json", "GET /pkg-moved"},
       .exit_code = 1},
      {.name = "MoreThanFiveRedirects",
       .arrange =
           [](Feed& f) {
             // Sets /hop0 to /hop5, each pointing to the next. The first request plus five
             // followed redirects reaches /hop5, whose own redirect is the sixth and is refused.
             for (int i = 0; i < 6; ++i) {
               f.server.set_route("/hop" + std::to_string(i), redirect(302, "/hop" + std::to_string(i + 1)));
             }
             publish_signed(f, "0.2.0");
             // The chain does end at a good manifest, so only its length can make the check fail.
             f.server.set_route("/hop6", redirect(302, "/manifest.json"));
             return std::vector<std::string>{"--endpoint", f.server.url("/hop0")};
           },
       .out = {},
       .err = {kCheckFailed + "could not fetch the update manifest: Maximum (5) redirects followed"},
       .requests = {"GET /hop0", "GET /hop1", "GET /hop2", "GET /hop3", "GET /hop4", "GET /hop5"}},
      {.name = "ManifestOver64KiB",
       .arrange =
           [](Feed& f) {
             const std::string sig = f.ours.sign(f.package, "version:0.2.0");
             std::string m = manifest_json("0.2.0", f.server.url("/pkg"), f.package.size(), sig);
             // Goes in right after the opening brace, so the text remains valid JSON. The 65536
             // padding characters alone fill the limit, and the rest of the manifest takes it
             // over.
             m.insert(1, "\"padding\": \"" + std::string(64 * 1024, 'x') + "\", ");
             f.server.set_route("/manifest.json", body(m));
             return std::vector<std::string>{};
           },
       .out = {},
       .err = {kCheckFailed + "could not fetch the update manifest: the response exceeds 65536 bytes"},
       .requests = kManifestOnly},
      {.name = "ManifestNotJson",
       .arrange =
           [](Feed& f) {
             // Served as an ordinary successful answer, so the failure comes from parsing and not
             // from the HTTP status.
             f.server.set_route("/manifest.json", body("<html>Release notes</html>"));
             return std::vector<std::string>{};
           },
       .out = {},
       .err = {kCheckFailed + "the update manifest is not JSON"},
       .requests = kManifestOnly},
      {.name = "ManifestMissing",
       .arrange =
           [](Feed& f) {
             // No route is set for this path, which the server answers with 404.
             return std::vector<std::string>{"--endpoint", f.server.url("/nothing-here.json")};
           },
       .out = {},
       .err = {kCheckFailed + "could not fetch the update manifest: the server answered HTTP 404"},
       .requests = {"GET /nothing-here.json"}},
      {.name = "PackageAddressNotHttps",
       .arrange =
           [](Feed& f) {
             // The address is rejected while the manifest is read, so the size and signature given
             // here never come into play.
             f.server.set_route("/manifest.json", body(manifest_json("0.2.0", "http://127.0.0.1/pkg", 10, "sig")));
             return std::vector<std::string>{};
           },
       .out = {},
       .err = {kCheckFailed + "the update package address is not https"},
       .requests = kManifestOnly},
      {.name = "NoPackageForThisMachine",
       .arrange =
           [](Feed& f) {
             // The entry is complete but filed under another machine's key, so looking up this
             // machine's key finds nothing.
             f.server.set_route("/manifest.json",
                                body(manifest_json("0.2.0", f.server.url("/pkg"), 10, "sig", "linux-sparc")));
             return std::vector<std::string>{};
           },
       .out = {},
       .err = {kCheckFailed + "the update manifest has no package for " + this_machine_key()},
       .requests = kManifestOnly},
      {.name = "FeedDown",
       .arrange =
           [](Feed&) {
             // The replaced endpoint leads to a port where nothing listens, so the fixture's own
             // server must see no connection.
             return std::vector<std::string>{"--endpoint",
                                             "https://127.0.0.1:" + std::to_string(closed_port()) + "/manifest.json"};
           },
       .out = {},
       .err = {kCheckFailed + "could not fetch the update manifest: *"},
       .requests = {},
       .connects = false},
      {.name = "FeedCertificateNotTrusted",
       .arrange =
           [](Feed& f) {
             // The system's bundle takes the place of our certificate, so the self-signed server
             // cannot be verified. The handshake fails before any request is sent, but a
             // connection may still be counted, so this row leaves `connects` at true.
             publish_signed(f, "0.2.0");
             return std::vector<std::string>{"--ca-file", "/etc/ssl/certs/ca-certificates.crt"};
           },
       .out = {},
       .err = {kCheckFailed + "could not fetch the update manifest: *"},
       .requests = {}},
      {.name = "EmptyKey",
       .arrange =
           [](Feed& f) {
             // A complete release is on offer, so a connection count of zero shows that the
             // configuration is judged before any network traffic.
             publish_signed(f, "0.2.0");
             return std::vector<std::string>{"--pubkey", ""};
           },
       .out = {},
       .err = {kFailed + "updates are off: no update feed or public key configured"},
       .requests = {},
       .exit_code = 1,
       .connects = false},
      {.name = "EmptyEndpoint",
       .arrange =
           [](Feed& f) {
             publish_signed(f, "0.2.0");
             return std::vector<std::string>{"--endpoint", ""};
           },
       .out = {},
       .err = {kFailed + "updates are off: no update feed or public key configured"},
       .requests = {},
       .exit_code = 1,
       .connects = false},
      {.name = "MalformedKey",
       .arrange =
           [](Feed& f) {
             publish_signed(f, "0.2.0");
             // A key line one byte short.
             const std::string file =
                 "untrusted comment: minisign public key\n" + base64_encode("Ed" + std::string(39, 'k')) + "\n";
             // Encoded once more as a whole file, the same form pubkey_base64() produces. The key
             // line holds 2 + 39 = 41 bytes, where a full one has 2 + 8 + 32 = 42.
             return std::vector<std::string>{"--pubkey", base64_encode(file)};
           },
       .out = {},
       .err = {kFailed + "updates are off: the update public key's key line has 41 bytes instead of 42"},
       .requests = {},
       .exit_code = 1,
       .connects = false},
      {.name = "PlainHttpEndpoint",
       .arrange =
           [](Feed& f) {
             publish_signed(f, "0.2.0");
             // Uses the real server's port, so an attempt to connect in spite of the scheme would
             // be counted and fail the case.
             return std::vector<std::string>{"--endpoint",
                                             "http://127.0.0.1:" + std::to_string(f.server.port()) + "/manifest.json"};
           },
       .out = {},
       .err = {kFailed + "updates are off: the update feed address is not https"},
       .requests = {},
       .exit_code = 1,
       .connects = false},
  };
}

// Each case is a test of its own and goes through SetUp() again, with new keys, a new server and a
// new target.
class UpdateOnceTest : public UpdateFeedTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(UpdateOnceTest, PrintsItsLinesAndInstallsOnlyAVerifiedNewerPackage) {
  const FeedCase& c = GetParam();
  Feed feed{*server_, *ours_, *foreign_, package_};
  const std::vector<std::string> extra = c.arrange(feed);
  // Read before the updater runs, because the inode can only be compared with one noted
  // beforehand.
  const FileState before = state_of(target_);

  const ToolRun run = run_update(extra);

  EXPECT_EQ(run.exit_code, c.exit_code);
  expect_lines(run.out, c.out, "standard output");
  expect_lines(run.err, c.err, "standard error");
  EXPECT_EQ(server_->requests(), c.requests);
  if (!c.connects) {
    EXPECT_EQ(server_->connections(), 0);
  }

  const FileState after = state_of(target_);
  // Checked for every case: an installed package must take over the old program's permissions, and
  // a refused one must leave them alone.
  EXPECT_EQ(after.mode, kTargetMode);
  if (c.installed) {
    EXPECT_EQ(after.bytes, package_);
    EXPECT_NE(after.inode, before.inode) << "replaced by a rename, not rewritten in place";
  } else {
    EXPECT_EQ(after.bytes, kOldProgram);
    // Equal bytes alone would not rule out that the file had been replaced by a copy; the inode
    // does.
    EXPECT_EQ(after.inode, before.inode);
  }
  // Holds after failures too, so a partly downloaded or rejected package must not be left in the
  // directory.
  EXPECT_EQ(names_in(target_dir_.path()), std::vector<std::string>{"korvanta"}) << "no file left beside the target";
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Feed, UpdateOnceTest, ::testing::ValuesIn(feed_cases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace korvanta::update::testing

namespace korvanta::update::testing {
namespace {

// A build without KORVANTA_UPDATE_ENDPOINT / KORVANTA_UPDATE_PUBKEY fetches nothing at all.
TEST(BuiltInConfiguration, WithoutFeedAndKeyEveryAttemptFailsWithoutARequest) {
#ifndef KORVANTA_UPDATES_OFF_IN_THIS_BUILD
  // Returns from the test at once, so the checks below run only in builds that define the macro.
  GTEST_SKIP() << "this build has a feed or key configured";
#endif
  // No arguments are set, so the tool runs on its built-in configuration.
  korvanta::testing::ChildOptions options;
  options.env = korvanta::testing::environment_without({});
  const auto r = korvanta::testing::run_child(KORVANTA_UPDATE_ONCE, options, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Compares the whole text with its final newline, so one additional line of output would fail
  // the test.
  EXPECT_EQ(r.err, "Silent auto-update failed: updates are off: no update feed or public key configured\n");
}

}  // namespace
}  // namespace korvanta::update::testing
