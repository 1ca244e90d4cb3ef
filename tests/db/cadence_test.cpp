#include <gtest/gtest.h>

#include "korvanta/db/schemas/users.hpp"

namespace korvanta::db {
namespace {

TEST(PurgeCadence, LabelsAndDisplayStringsInOrdinalOrder) {
  const char* labels[] = {"never", "every_24_hours", "every_3_days", "every_week", "every_month"};
  const char* displays[] = {"Never", "Every 24 hours", "Every 3 days", "Every week", "Every month"};
  for (std::size_t i = 0; i < kAllPurgeCadences.size(); ++i) {
    const auto c = kAllPurgeCadences[i];
    EXPECT_EQ(static_cast<std::size_t>(c), i);
    EXPECT_EQ(purge_cadence_db_label(c), labels[i]);
    EXPECT_EQ(purge_cadence_display(c), displays[i]);
    EXPECT_EQ(*purge_cadence_from_db_label(labels[i]), c);
    EXPECT_EQ(*purge_cadence_from_display(displays[i]), c);
  }
}

TEST(PurgeCadence, ParsersAreExactAndQuoteAsSpecified) {
  for (const char* bad : {"every week", "Every Week", " Every week", "Every week ", "", "every_week"}) {
    auto r = purge_cadence_from_display(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("Invalid purge cadence display string: ") + bad);
  }
  struct Case {
    const char* label;
    const char* text;
  };
  const Case cases[] = {
      {"Never", R"(invalid value "Never" for enum PurgeCadence)"},
      {"every_year", R"(invalid value "every_year" for enum PurgeCadence)"},
      {"a\"b\\c\n", R"(invalid value "a\"b\\c\n" for enum PurgeCadence)"},
  };
  for (const auto& c : cases) {
    auto r = purge_cadence_from_db_label(c.label);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }
}

}  // namespace
}  // namespace korvanta::db
