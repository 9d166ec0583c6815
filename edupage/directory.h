#pragma once
// The school's look-up lists (teachers, classes, subjects, classrooms) as the
// site sends them, and an index over them by id. A week of lesson cards needs
// thousands of look-ups; a Directory is built once per session so each look-up
// is one hash probe instead of re-reading a list.
//
// The site sends the lists as {"tables": [{"id": "teachers", "data_rows": [...]},
// ...]}; see edupage/README.md for the fields of a row.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edupage/json_fields.h"
#include "edupage/lesson.h"
#include "tessalykit/json.h"

namespace edupage {

// Each list of a "tables" document in the site's order. Rows without an id are
// left out, as are classes whose id is not an integer; a later row with an id
// already seen is left out too. A missing or malformed table gives an empty list.
std::vector<Teacher> read_teachers(const json& tables);
std::vector<SchoolClass> read_classes(const json& tables);
std::vector<Subject> read_subjects(const json& tables);
std::vector<Classroom> read_classrooms(const json& tables);

// How a day plan's ids become objects. Answers nothing for an unknown id.
class Lookup {
 public:
  virtual ~Lookup() = default;
  virtual const Teacher* teacher(std::string_view id) const = 0;
  virtual const Subject* subject(std::string_view id) const = 0;
  virtual const Classroom* classroom(std::string_view id) const = 0;
  virtual const SchoolClass* school_class(long long id) const = 0;
};

// The four lists with their index. Immutable once built, so it is safe to read
// from several threads.
class Directory : public Lookup {
 public:
  Directory() = default;
  explicit Directory(const json& tables);

  const std::vector<Teacher>& teachers() const { return teachers_.items; }
  const std::vector<SchoolClass>& classes() const { return classes_.items; }
  const std::vector<Subject>& subjects() const { return subjects_.items; }
  const std::vector<Classroom>& classrooms() const { return classrooms_.items; }

  const Teacher* teacher(std::string_view id) const override { return teachers_.find(id); }
  const Subject* subject(std::string_view id) const override { return subjects_.find(id); }
  const Classroom* classroom(std::string_view id) const override { return classrooms_.find(id); }
  const SchoolClass* school_class(long long id) const override { return classes_.find(id); }

 private:
  // Finds text keys by a view, without making a string of it.
  struct Hash : std::hash<std::string_view>, std::hash<long long> {
    using is_transparent = void;
    using std::hash<std::string_view>::operator();
    using std::hash<long long>::operator();
  };
  template <typename T, typename Key>
  struct Indexed {
    std::vector<T> items;
    std::unordered_map<Key, std::size_t, Hash, std::equal_to<>> index;
    void build(std::vector<T> list);
    template <typename K>
    const T* find(const K& key) const {
      const auto it = index.find(key);
      return it == index.end() ? nullptr : &items[it->second];
    }
  };
  Indexed<Teacher, std::string> teachers_;
  Indexed<SchoolClass, long long> classes_;
  Indexed<Subject, std::string> subjects_;
  Indexed<Classroom, std::string> classrooms_;
};

}  // namespace edupage
