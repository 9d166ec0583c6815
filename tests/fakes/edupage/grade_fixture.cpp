/*
 * Builds the fake school's look-up tables and a timetable for the four classes of grade 11 that
 * repeats every week. tables() turns the static Row arrays into the site's table JSON. day() looks
 * up the slot of each period of a weekday in kWeek, expands it with slot_cards into cards, and
 * serialises them with card_json, which marks cancellations from kCancelled. The only state is the
 * Monday that the served window of dates is centred on.
 */
#include "tests/fakes/edupage/grade_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tessalykit::fakes {
namespace {

// One row of a look-up table; for every table except teachers, last is nullptr and is never read.
struct Row {
  const char* id;
  const char* short_name;
  const char* name;  // teachers: first name
  const char* last;  // teachers only
};

// Chinese teachers have their whole name as the last name, as the site keeps them.
const Row kTeachers[] = {
    {"-101", "HOF", "Markus", "Hoffmann "},
    {"-102", "PAT", "Priya", "Patel"},
    {"-103", "ZHM", "", "赵敏"},
    {"-104", "EVA", "Laura", "Evans"},
    {"-105", "KOW", "Piotr", "Kowalski"},
    {"-106", "LIY", "", "刘洋"},
    {"-107", "GAR", "Elena", "Garcia"},
    {"-108", "NOV", "Anna", "Novak"},
    {"-109", "SCH", "Jonas", "Schmidt"},
    {"-110", "WAF", "", "王芳"},
    {"-111", "DUB", "Claire", "Dubois"},
    {"-112", "CHJ", "", "陈静"},
    {"-113", "BRO", "Emily", "Brown"},
    {"-114", "LIM", "", "李明"},
    {"-115", "WIL", "James", "Wilson"},
    {"-116", "ROM", "Carlos", "Romero"},
    {"-117", "MAR", "Sophie", "Martin"},
    {"-118", "TAN", "Yuki", "Tanaka"},
    {"-119", "ROS", "Marco", "Rossi"},
    {"-120", "SUQ", "", "孙强"},
    {"-121", "ZHL", "", "周丽"},
    {"-122", "WUG", "", "吴刚"},
    {"-123", "MAC", "", "马超"},
    {"-124", "HUL", "", "黄磊"},
    {"-125", "ZHH", "", "张华"},
    {"-126", "LIT", "", "刘婷"},
    {"-127", "QIW", "", "钱伟"},
    {"-128", "ZHJ", "", "郑洁"},
    {"-129", "TAY", "Olivia", "Taylor"},
    {"-130", "WEB", "Hannah", "Weber"},
    {"-131", "LIF", "", "林峰"},
    {"-132", "GAY", "", "高远"},
    {"-133", "HEJ", "", "何静"},
    {"-134", "LUB", "", "罗斌"},
    {"-135", "SUN", "", "孙悦"},
};

// Only -31 to -34 (11A to 11D) appear on cards, through kGrade; the other classes exist only in
// the look-up list.
const Row kClasses[] = {
    {"-21", "10A", "10A", nullptr}, {"-22", "10B", "10B", nullptr}, {"-31", "11A", "11A", nullptr},
    {"-32", "11B", "11B", nullptr}, {"-33", "11C", "11C", nullptr}, {"-34", "11D", "11D", nullptr},
    {"-41", "12A", "12A", nullptr}, {"-42", "12B", "12B", nullptr},
};

const Row kSubjects[] = {
    {"-201", "HIS", "History HL/SL2", nullptr},
    {"-202", "HIS2", "History HL2", nullptr},
    {"-203", "ECO", "Economics HL/SL", nullptr},
    {"-204", "GEO", "Geography SL", nullptr},
    {"-205", "PSY", "Psychology HL/SL", nullptr},
    {"-206", "PHY", "Physics HL", nullptr},
    {"-207", "CHE", "Chemistry HL/SL", nullptr},
    {"-208", "BIO", "Biology HL/SL", nullptr},
    {"-209", "CS", "Computer Science SL", nullptr},
    {"-210", "MAAH", "Math AA HL", nullptr},
    {"-211", "MAAS", "Math AA SL", nullptr},
    {"-212", "MAI", "Math AI SL", nullptr},
    {"-213", "ENGA", "English A Lang & Lit HL/SL", nullptr},
    {"-214", "CHIA", "Chinese A Lit HL/SL", nullptr},
    {"-215", "ENGB", "English B HL", nullptr},
    {"-216", "SPAB", "Spanish B SL", nullptr},
    {"-217", "FREB", "French B SL", nullptr},
    {"-218", "VA", "Visual Arts HL/SL", nullptr},
    {"-219", "MUS", "Music SL", nullptr},
    {"-220", "GP", "Global Politics HL/SL", nullptr},
    {"-221", "TOK", "TOK", nullptr},
    {"-222", "HR", "班会", nullptr},
    {"-223", "PE", "PE", nullptr},
    {"-224", "YW", "语文", nullptr},
    {"-225", "ZZ", "思想政治", nullptr},
    {"-226", "CAS", "CAS", nullptr},
    {"-227", "NPHY", "Native Physics", nullptr},
    {"-228", "NCHE", "Native Chemistry", nullptr},
    {"-229", "NBIO", "Native Biology", nullptr},
    {"-230", "THE", "Theatre SL", nullptr},
};

const Row kClassrooms[] = {
    {"-301", "101", "101", nullptr},        {"-302", "102", "102", nullptr},
    {"-303", "103", "103", nullptr},        {"-304", "104", "104", nullptr},
    {"-305", "201", "201", nullptr},        {"-306", "202", "202", nullptr},
    {"-307", "203", "203", nullptr},        {"-308", "204", "204", nullptr},
    {"-309", "205", "205", nullptr},        {"-310", "206", "206", nullptr},
    {"-311", "207", "207", nullptr},        {"-312", "208", "208", nullptr},
    {"-313", "209", "209", nullptr},        {"-314", "301", "301", nullptr},
    {"-315", "302", "302", nullptr},        {"-316", "303", "303", nullptr},
    {"-317", "304", "304", nullptr},        {"-318", "112", "112", nullptr},
    {"-319", "LP1", "Lab P1", nullptr},     {"-320", "LC1", "Lab C1", nullptr},
    {"-321", "LB1", "Lab B1", nullptr},     {"-322", "LP2", "Lab P2", nullptr},
    {"-323", "LC2", "Lab C2", nullptr},     {"-324", "LB2", "Lab B2", nullptr},
    {"-325", "GYM", "Gym", nullptr},        {"-326", "ART", "Art Studio", nullptr},
    {"-327", "MUS", "Music Room", nullptr}, {"-328", "LIB", "Library", nullptr},
    {"-329", "305", "305", nullptr},        {"-330", "DRA", "Drama Studio", nullptr},
    {"-331", "FLD", "Field", nullptr},
};

struct Period {
  const char* start;
  const char* end;
};
// Indexed by the zero-based period; card_json writes period + 1 as the site's period number.
const Period kPeriods[8] = {{"08:00", "08:45"}, {"08:55", "09:40"}, {"10:10", "10:55"},
                            {"11:05", "11:50"}, {"13:00", "13:45"}, {"13:55", "14:40"},
                            {"14:50", "15:35"}, {"15:45", "16:30"}};

// The order here matches the four entries of PerClass::teacher, PerClass::room and kHomerooms.
const std::vector<std::string> kGrade = {"-31", "-32", "-33", "-34"};
constexpr const char* kIb = "IBDP";
constexpr const char* kNational = "国家课程";

// One card of a slot before it is placed on a day.
struct Card {
  std::string subject;
  std::vector<std::string> teachers;
  std::vector<std::string> rooms;
  std::vector<std::string> classes;
  std::vector<std::string> groups;
  // Whole-grade cards carry every id of kGrade in classes; per-class cards carry exactly one.
  const char* curriculum;  // nullptr: none
};

// A lesson of an option block is shared by the whole grade, so it gets all four classes and the IB
// curriculum, and students are told apart only by its group names.
Card option(std::string subject, std::vector<std::string> teachers, std::vector<std::string> rooms,
            std::vector<std::string> groups) {
  return {
      std::move(subject), std::move(teachers), std::move(rooms), kGrade, std::move(groups), kIb};
}

// G3_HL2 is the G3 block with History HL2 in place of History HL/SL2.
enum Slot { HR, G1, G2, G3, G3_HL2, G4, G5, G6, NS, TOK, PE, YW, ZZ, CAS };

// Rows are weekdays 0 to 4 as date.weekday() numbers them; columns are the eight periods of
// kPeriods.
const Slot kWeek[5][8] = {
    {HR, G1, G3, G4, G5, NS, G2, TOK}, {G5, G4, NS, YW, G3, G6, PE, G2},
    {G4, PE, G1, G5, NS, G3, ZZ, G6},  {G3_HL2, G5, G2, TOK, G4, YW, G1, NS},
    {G2, G1, G5, G3, YW, G4, CAS, G6},
};

// Per class of the grade (11A..11D): teacher and room of a whole-class subject.
struct PerClass {
  const char* subject;
  const char* teacher[4];
  const char* room[4];
  const char* curriculum;
};
// The room of class i whenever a PerClass gives no room of its own.
constexpr const char* kHomerooms[4] = {"-301", "-302", "-303", "-304"};
// The empty room braces value-initialise all four pointers to nullptr, so every class uses its
// homeroom. Only kPe lists rooms.
const PerClass kHomeroom{"-222", {"-113", "-114", "-102", "-105"}, {}, nullptr};
const PerClass kTok{"-221", {"-104", "-118", "-108", "-109"}, {}, kIb};
const PerClass kPe{
    "-223", {"-123", "-124", "-131", "-132"}, {"-325", "-325", "-331", "-331"}, nullptr};
const PerClass kYuwen{"-224", {"-125", "-126", "-133", "-134"}, {}, kNational};
const PerClass kPolitics{"-225", {"-127", "-128", "-133", "-134"}, {}, kNational};
const PerClass kCas{"-226", {"-113", "-114", "-102", "-105"}, {}, nullptr};

// Card i is for class kGrade[i] with teacher[i] and room[i], falling back to kHomerooms[i]; with
// no groups, card_json writes [""] for it.
std::vector<Card> per_class(const PerClass& p) {
  std::vector<Card> out;
  for (int i = 0; i < 4; ++i) {
    out.push_back({p.subject,
                   {p.teacher[i]},
                   {p.room[i] ? p.room[i] : kHomerooms[i]},
                   {kGrade[static_cast<std::size_t>(i)]},
                   {},
                   p.curriculum});
  }
  return out;
}

// The order of the cards returned here fixes each card's index within the day, and so its cardid.
std::vector<Card> slot_cards(Slot slot) {
  switch (slot) {
    case G1:
      return {option("-213", {"-113"}, {"-305"}, {"A1"}),
              option("-214", {"-114"}, {"-306"}, {"A2"})};
    case G2:
      return {option("-215", {"-115"}, {"-307"}, {"B1"}),
              option("-216", {"-116"}, {"-312"}, {"B2"}),
              option("-217", {"-117"}, {"-313"}, {"B3"})};
    case G3:
    case G3_HL2:
      return {option(slot == G3 ? "-201" : "-202", {"-101"}, {"-308"}, {"B"}),
              option("-203", {"-102"}, {"-309"}, {"A"}), option("-204", {"-103"}, {"-310"}, {"C"}),
              option("-205", {"-104"}, {"-311"}, {"D"})};
    case G4:
      return {option("-206", {"-105"}, {"-319"}, {"A"}), option("-207", {"-106"}, {"-320"}, {"B"}),
              option("-208", {"-107"}, {"-321", "-324"}, {"C"}),
              option("-209", {"-108", "-129"}, {"-318"}, {"D"})};
    case G5:
      // Two groups F of Math AA SL with different teachers.
      return {option("-210", {"-109"}, {"-314"}, {"E"}), option("-211", {"-110"}, {"-315"}, {"F"}),
              option("-211", {"-111"}, {"-316"}, {"F"}), option("-212", {"-112"}, {"-317"}, {"G"})};
    case G6:
      return {option("-218", {"-118"}, {"-326"}, {"V"}), option("-219", {"-119"}, {"-327"}, {"M"}),
              option("-220", {"-104"}, {"-311"}, {"GP1", "GP2"}),
              option("-230", {"-130"}, {"-330"}, {"T"})};
    // The native science lessons name all four classes but no groups and carry no IB label.
    case NS:
      return {{"-227", {"-120"}, {"-322"}, kGrade, {}, kNational},
              {"-228", {"-121"}, {"-323"}, kGrade, {}, kNational},
              {"-229", {"-122"}, {"-324"}, kGrade, {}, kNational}};
    case HR:
      return per_class(kHomeroom);
    case TOK:
      return per_class(kTok);
    case PE:
      return per_class(kPe);
    case YW:
      return per_class(kYuwen);
    case ZZ:
      return per_class(kPolitics);
    case CAS:
      return per_class(kCas);
  }
  // Reached only for a value outside the enum; the period then has no cards.
  return {};
}

// Cancelled lessons of every week: weekday, period, subject, and the teacher or
// class when only one card of the slot is cancelled.
struct Cancel {
  // Zero-based, like the indices of kWeek.
  int weekday, period;
  const char* subject;
  const char* teacher;
  const char* class_id;
};
// For example, {2, 1, "-223", ..., "-32"} hits kWeek[2][1], which is PE, and cancels only 11B's
// card. {4, 2, "-211", "-110"} hits G5 and cancels only one of the two Math AA SL groups. The
// three entries at {3, 7} cancel the whole NS slot.
const Cancel kCancelled[] = {
    {2, 1, "-223", nullptr, "-32"},   {4, 2, "-211", "-110", nullptr},
    {1, 2, "-228", nullptr, nullptr}, {3, 7, "-227", nullptr, nullptr},
    {3, 7, "-228", nullptr, nullptr}, {3, 7, "-229", nullptr, nullptr},
};

// The teacher and class filters compare only the first teacher and the first class of a card.
bool cancelled(int weekday, int period, const Card& card) {
  for (const Cancel& c : kCancelled) {
    if (c.weekday != weekday || c.period != period || card.subject != c.subject) continue;
    if (c.teacher && card.teachers.front() != c.teacher) continue;
    if (c.class_id && card.classes.front() != c.class_id) continue;
    return true;
  }
  return false;
}

// The teachers table gets firstname and lastname; every other table gets a single name. The table
// name becomes the "id" of the result.
json rows(const char* table, const Row* begin, const Row* end) {
  json list = json::array();
  for (const Row* r = begin; r != end; ++r) {
    if (std::string(table) == "teachers") {
      list.push_back(
          {{"id", r->id}, {"short", r->short_name}, {"firstname", r->name}, {"lastname", r->last}});
    } else {
      list.push_back({{"id", r->id}, {"short", r->short_name}, {"name", r->name}});
    }
  }
  return {{"id", table}, {"data_rows", list}};
}

// Example: days_since_epoch 20123 and index 7 give 123 * 100 + 7 = 12307, so the cardid is
// "-12307". A day has at most 32 cards, so the index stays below 100. The served window spans 561
// days, fewer than 1000, so the ids do not repeat across the dates served.
json card_json(const Date& date, int weekday, int period, const Card& card, int index) {
  json c = {{"type", "card"},
            {"cardid", "-" + std::to_string(date.days_since_epoch() % 1000 * 100 + index)},
            {"date", date.iso()},
            {"period", std::to_string(period + 1)},
            {"uniperiod", std::to_string(period + 1)},
            {"starttime", kPeriods[period].start},
            {"endtime", kPeriods[period].end},
            {"subjectid", card.subject},
            {"teacherids", card.teachers},
            {"classroomids", card.rooms},
            {"classids", card.classes},
            // The site writes [""] for a lesson of the whole class.
            {"groupnames", card.groups.empty() ? std::vector<std::string>{""} : card.groups},
            {"removed", cancelled(weekday, period, card)}};
  // The curriculum key is left out entirely for cards without one.
  if (card.curriculum) c["curriculum"] = card.curriculum;
  return c;
}

}  // namespace

// Any day of a week yields the same fixture, because only its Monday is kept.
GradeFixture::GradeFixture(Date today) : monday_(today.monday()) {}

json GradeFixture::tables() const {
  return {{"tables",
           {rows("teachers", std::begin(kTeachers), std::end(kTeachers)),
            rows("classes", std::begin(kClasses), std::end(kClasses)),
            rows("subjects", std::begin(kSubjects), std::end(kSubjects)),
            rows("classrooms", std::begin(kClassrooms), std::end(kClassrooms))}}};
}

std::optional<json> GradeFixture::day(const Date& date) const {
  // Dates more than 280 days (40 weeks) before or after monday_ have no timetable; a date exactly
  // 280 days away is still served.
  if (std::labs(date.days_since_epoch() - monday_.days_since_epoch()) > 40 * 7) return std::nullopt;
  json plan = json::array();
  const int weekday = date.weekday();
  // Weekdays 5 and 6 still answer a day object, with an empty plan.
  if (weekday < 5) {
    // The assembly event comes first in the plan but takes no card index.
    if (weekday == 4) {
      plan.push_back({{"type", "event"},
                      {"name", "Assembly"},
                      {"starttime", "07:40"},
                      {"endtime", "07:55"},
                      {"classids", kGrade}});
    }
    // Counts cards across the whole day and is incremented before use, so the first card has index
    // 1.
    int index = 0;
    for (int period = 0; period < 8; ++period) {
      for (const Card& card : slot_cards(kWeek[weekday][period]))
        plan.push_back(card_json(date, weekday, period, card, ++index));
    }
  }
  return json{{"date", date.iso()}, {"plan", plan}};
}

}  // namespace tessalykit::fakes
