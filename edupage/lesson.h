#pragma once
// What a day plan becomes: lessons whose subject, teachers, rooms and classes are
// resolved from the ids of a lesson card against the school's look-up lists.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace edupage {

// A teacher, subject or classroom of the school's look-up lists.
struct Item {
  std::string id;    // the site's id, as text ("-105")
  std::string name;  // "Markus Hoffmann", "Physics HL", "Lab P1"
  bool operator==(const Item&) const = default;
};
using Teacher = Item;
using Subject = Item;
using Classroom = Item;

// A class of the school; its id is the integer the account's class is given as.
struct SchoolClass {
  long long id = 0;
  std::string name;  // "11B"; empty when the card names a class the lists do not know
  bool operator==(const SchoolClass&) const = default;
};

// A time of day to the minute.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  auto operator<=>(const TimeOfDay&) const = default;
  // "H:MM" or "HH:MM", optionally with ":SS" (dropped); absent for anything else.
  static std::optional<TimeOfDay> parse(std::string_view text);
  std::string hhmm() const;  // "08:05"
};

// One lesson card of a day.
struct Lesson {
  std::optional<Subject> subject;  // absent when the card has none or its id is unknown
  std::optional<TimeOfDay> start;
  std::optional<TimeOfDay> end;
  bool cancelled = false;
  std::vector<std::string> groups;  // teaching groups; empty for the whole class
  std::vector<Teacher> teachers;    // in the card's order; unknown ids left out
  std::vector<Classroom> classrooms;
  std::vector<SchoolClass> classes;
  std::optional<std::string> curriculum;
  bool operator==(const Lesson&) const = default;
};

}  // namespace edupage
