#pragma once
// The school behind the test EduPage site: grade 11 of an international school
// (four classes, IB subject blocks whose cards carry teaching groups, whole-class
// lessons of the national curriculum, three national science cards that run side
// by side, a few cancelled lessons), with the teachers, classes, subjects and
// rooms of the whole school. Every school week has the same lessons, so any week
// asked for, the current one first, has a full plan.
//
// The weekly plan (periods 1-8, 08:00-16:30):
//   Mon  HR  G1  G3  G4  G5  NS  G2  TOK
//   Tue  G5  G4  NS  YW  G3  G6  PE  G2
//   Wed  G4  PE  G1  G5  NS  G3  ZZ  G6
//   Thu  G3* G5  G2  TOK G4  YW  G1  NS      (* History HL2 instead of HL/SL2)
//   Fri  G2  G1  G5  G3  YW  G4  CAS G6      (an "Assembly" event before period 1)
// Gn: a subject block, one card per option with the four classes and its group;
// NS: Native Physics, Chemistry and Biology; HR, TOK, PE, YW (语文), ZZ (思想政治)
// and CAS: one card per class without group. Cancelled: 11B's PE on Wednesday,
// Math AA SL of 王芳 on Friday, Native Chemistry on Tuesday, all national
// science on Thursday.

#include <optional>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::fakes {

class GradeFixture {
 public:
  // The class of the test account (11B).
  static constexpr long long kStudentClass = -32;
  // Lesson cards of one week.
  static constexpr int kCardsPerWeek = 144;

  // `today` places the school year: it runs 40 weeks either side of its week.
  explicit GradeFixture(Date today = Date::today());

  Date monday() const { return monday_; }
  // {"tables": [...]} with the teachers, classes, subjects and classrooms.
  json tables() const;
  // {"date": "YYYY-MM-DD", "plan": [...]} for a day of the school year
  // (weekends have an empty plan); absent outside it.
  std::optional<json> day(const Date& date) const;

 private:
  Date monday_;
};

}  // namespace tessalykit::fakes
