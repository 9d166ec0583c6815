/*
 * Checks handed_in on status words: matching ignores letter case, outer whitespace and doubled
 * inner spaces, and accepts submitted, late, completed, graded, returned and excused forms.
 */
#include "tessalykit/managebac/task_status.h"

#include <gtest/gtest.h>

namespace tessalykit::managebac {
namespace {

TEST(HandedInTest, StatusWordsThatMeanTheWorkIsIn) {
  struct Case {
    const char* status;
    bool handed_in;
  };
  // Words that negate submission, the empty string and a word that only begins with Submitted all
  // count as not handed in.
  const Case cases[] = {
      {"Submitted", true},
      {" submitted ", true},
      {"SUBMITTED LATE", true},
      {"Late  Submitted", true},
      {"Completed", true},
      {"Complete", true},
      {"Graded", true},
      {"Returned", true},
      {"Excused", true},
      {"Pending", false},
      {"Missing", false},
      {"Overdue", false},
      {"Late", false},
      {"Not Submitted", false},
      {"not assessed yet", false},
      {"Unsubmitted", false},
      {"", false},
      {"Submittedness", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(handed_in(c.status), c.handed_in) << "\"" << c.status << "\"";
}

}  // namespace
}  // namespace tessalykit::managebac
