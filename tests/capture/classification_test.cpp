/*
 * Checks how captured text and window titles become the fields of a clipboard entry, along with
 * the Unicode helpers used around them. Text is sorted into url, email, numeric or text, and a new
 * entry adds the hash and time. A window title is reduced to an application name, first directly
 * and then through a stub window. The last tests compare two whitespace rules over all code points
 * and pin repair and lower-casing of UTF-8.
 */
#include <gtest/gtest.h>

#include "korvanta/capture/classification.hpp"
#include "korvanta/capture/ports.hpp"
#include "korvanta/capture/source_app.hpp"
#include "korvanta/util/text.hpp"
#include "korvanta/util/unicode.hpp"

namespace korvanta::capture {
namespace {

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct TypeCase {
  std::string name;
  std::string text;
  std::string type;
};

class Classification : public ::testing::TestWithParam<TypeCase> {};

TEST_P(Classification, FirstMatchingRuleWins) { EXPECT_EQ(classify_content_type(GetParam().text), GetParam().type); }

INSTANTIATE_TEST_SUITE_P(
    Table, Classification,
    ::testing::Values(TypeCase{"http", "http://example.com", "url"}, TypeCase{"https", "https://x", "url"},
                      TypeCase{"url_beats_email", "https://a.example/u@b.c", "url"},
                      TypeCase{"scheme_capitals", "HTTP://EXAMPLE", "text"},
                      TypeCase{"scheme_capitals_with_at_and_dot", "HTTP://a@b.c", "email"},
                      TypeCase{"leading_space_url", " https://x", "text"},
                      TypeCase{"mail_address", "anna@example.org", "email"}, TypeCase{"just_at_and_dot", "@.", "email"},
                      TypeCase{"dot_before_at", "a.b@c", "email"}, TypeCase{"at_without_dot", "user@host", "text"},
                      TypeCase{"digits_and_spaces", "12 34", "numeric"},
                      TypeCase{"digits_line_breaks", "1\n2\r\n3", "numeric"},
                      TypeCase{"vulgar_fraction", "½", "numeric"}, TypeCase{"roman_numeral", "Ⅻ", "numeric"},
                      TypeCase{"arabic_indic_digits", "٣٤٥", "numeric"},
                      TypeCase{"ideographic_space_between", "1\u30002", "numeric"}, TypeCase{"empty", "", "numeric"},
                      TypeCase{"minus", "-5", "text"}, TypeCase{"decimal_point", "3.14", "text"},
                      TypeCase{"thousands_comma", "1,000", "text"},
                      TypeCase{"zero_width_space_is_not_white", "1\u200b2", "text"}, TypeCase{"word", "hello", "text"}),
    [](const auto& test_info) { return test_info.param.name; });

// Content is stored and hashed with its spaces, though they do not stop " 42 " from being numeric.
// "42" therefore gets another hash. The time has a fraction of 123456 microseconds, which must
// survive.
TEST(NewClipboardEntry, FillsHashTypeAndTimeAndLeavesTagsAndOrganization) {
  const UtcDateTime at = UtcDateTime::from_unix_micros(1'700'000'000'123'456);
  const db::NewClipboardEntry e = new_clipboard_entry(" 42 ", "app", "window", at);
  EXPECT_EQ(e.content, " 42 ");
  EXPECT_EQ(e.content_type, "numeric");
  EXPECT_EQ(e.content_hash, "68cd28cd7a83e47a579e743b7bff7633");  // md5 of " 42 "
  EXPECT_EQ(e.source_app, "app");
  EXPECT_EQ(e.source_window, "window");
  EXPECT_EQ(e.timestamp, at);
  EXPECT_EQ(e.tags, std::nullopt);
  EXPECT_EQ(e.organization_id, std::nullopt);
  EXPECT_NE(new_clipboard_entry("42", "a", "w").content_hash, e.content_hash);
}

struct TitleCase {
  std::string name;
  std::string title;
  std::string app;
};

class TitleToApp : public ::testing::TestWithParam<TitleCase> {};

// The shortening counts bytes, so the result is also checked for a character cut in half.
TEST_P(TitleToApp, DerivesTheApplicationName) {
  const std::string app = source_app_from_title(GetParam().title);
  EXPECT_EQ(app, GetParam().app);
  EXPECT_TRUE(text::is_valid_utf8(app));
}

// Separators are matched from the left without overlap, and the text after the last one is the
// name: "x - - y" leaves "- y". Without a separator, up to 20 bytes stay whole; longer titles keep
// at most 17 bytes plus three dots. If byte 17 falls inside a character, the cut moves back: 16
// letters before é, or 15 before the emoji.
INSTANTIATE_TEST_SUITE_P(
    Table, TitleToApp,
    ::testing::Values(TitleCase{"notepad", "notes.txt - Notepad", "Notepad"},
                      TitleCase{"several_separators", "a - b - c", "c"}, TitleCase{"no_overlap", "x - - y", "- y"},
                      TitleCase{"ends_with_separator", "Document - ", ""}, TitleCase{"only_separator", " - ", ""},
                      TitleCase{"hyphen_without_spaces", "well-known-title-that-is-long", "well-known-title-..."},
                      TitleCase{"twenty_bytes", "abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
                      TitleCase{"twenty_one_bytes", "abcdefghijklmnopqrstu", "abcdefghijklmnopq..."},
                      TitleCase{"cut_inside_character", "abcdefghijklmnopéxyz", "abcdefghijklmnop..."},
                      TitleCase{"cut_inside_emoji", "abcdefghijklmno😀xyz", "abcdefghijklmno..."},
                      TitleCase{"multibyte_within_twenty", "éééééééééé", "éééééééééé"},
                      TitleCase{"em_dash_is_no_separator", "Inbox — Mail", "Inbox — Mail"}),
    [](const auto& test_info) { return test_info.param.name; });

// Returns whatever title the test sets; nullopt stands for no window.
struct FixedWindow : ForegroundWindow {
  std::optional<std::string> value;
  std::optional<std::string> title() override { return value; }
};

TEST(ForegroundSourceApp, AbsentWithoutWindowOrWithEmptyTitle) {
  FixedWindow w;
  EXPECT_EQ(foreground_source_app(w), std::nullopt);
  w.value = "";
  EXPECT_EQ(foreground_source_app(w), std::nullopt);
  w.value = "Report.pdf - Viewer";
  EXPECT_EQ(foreground_source_app(w), (SourceApp{"Viewer", "Report.pdf - Viewer"}));
}

TEST(UnicodeRules, IcuWhiteSpaceAgreesWithTheUtilTrim) {
  // The util module trims by its own White_Space list; capture asks ICU. Both must agree.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    // Encodes c by hand in one to four bytes; U+00A0, for example, becomes C2 A0.
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      s = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      s = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      s = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
           static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    // Trimming a string of one character leaves nothing exactly when that character is white
    // space. ASSERT stops at the first mismatch and prints its code point in hex.
    ASSERT_EQ(text::trim(s).empty(), unicode::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// The literals are split because a hex escape would otherwise swallow the following b as another
// digit. ED A0 80 would encode a surrogate, so each of its three bytes is replaced separately.
TEST(UnicodeRules, RepairReplacesInvalidSequences) {
  EXPECT_EQ(unicode::repair_utf8("a\xff"
                                 "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(unicode::repair_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(unicode::repair_utf8("é😀"), "é😀");
  EXPECT_EQ(unicode::latin1_to_utf8("caf\xe9"), "café");
}

// Lower-casing works on the whole string: a sigma depends on its neighbours, and the result can
// have more code points than the input.
TEST(UnicodeRules, FullLowerCaseMapping) {
  EXPECT_EQ(unicode::to_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  EXPECT_EQ(unicode::to_lower("İ"), "i\u0307");                                          // one code point becomes two
  EXPECT_EQ(unicode::to_lower("ABC"), "abc");
}

}  // namespace
}  // namespace korvanta::capture
