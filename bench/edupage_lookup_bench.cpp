// Resolving one week of lesson cards (the test site's grade, 144 cards) into
// lessons: the session's look-up lists, fetched once and indexed by id, against
// the slow way of scanning freshly built lists for every look-up of every card
// (the baselines). All parse the same plans into the same lessons.
//
// The argument picks the baseline: 1, every look-up re-reads the complete lists
// (teachers, classes, subjects, classrooms) and scans the one it needs, which is
// what a client without per-session lists does; 0, every look-up builds only the
// list it needs. The indexed run ignores it and runs under both shapes, so each
// baseline has its pair in bench/report.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "edupage/day_plan.h"
#include "edupage/session.h"
#include "tests/fakes/edupage/fake_edupage.h"

namespace {

using edupage::json;

// Each look-up builds lists from the tables and scans the one it needs.
class FreshListLookup : public edupage::Lookup {
 public:
  FreshListLookup(const json& tables, bool complete) : tables_(tables), complete_(complete) {}

  const edupage::Teacher* teacher(std::string_view id) const override {
    return scan(read(Kind::Teachers).teachers, id, teacher_);
  }
  const edupage::Subject* subject(std::string_view id) const override {
    return scan(read(Kind::Subjects).subjects, id, subject_);
  }
  const edupage::Classroom* classroom(std::string_view id) const override {
    return scan(read(Kind::Classrooms).classrooms, id, classroom_);
  }
  const edupage::SchoolClass* school_class(long long id) const override {
    return scan(read(Kind::Classes).classes, id, class_);
  }

 private:
  enum class Kind { Teachers, Classes, Subjects, Classrooms };
  struct Lists {
    std::vector<edupage::Teacher> teachers;
    std::vector<edupage::SchoolClass> classes;
    std::vector<edupage::Subject> subjects;
    std::vector<edupage::Classroom> classrooms;
  };

  // What a look-up of `kind` reads: the complete lists, or only its own.
  Lists read(Kind kind) const {
    Lists lists;
    if (complete_ || kind == Kind::Teachers) lists.teachers = edupage::read_teachers(tables_);
    if (complete_ || kind == Kind::Classes) lists.classes = edupage::read_classes(tables_);
    if (complete_ || kind == Kind::Subjects) lists.subjects = edupage::read_subjects(tables_);
    if (complete_ || kind == Kind::Classrooms) lists.classrooms = edupage::read_classrooms(tables_);
    return lists;
  }

  // The found item is kept until the next look-up of its kind; the parser copies it at once.
  template <typename T, typename Key>
  static const T* scan(const std::vector<T>& list, const Key& id, T& found) {
    for (const T& item : list) {
      if (item.id == id) {
        found = item;
        return &found;
      }
    }
    return nullptr;
  }

  const json& tables_;
  const bool complete_;
  mutable edupage::Teacher teacher_;
  mutable edupage::Subject subject_;
  mutable edupage::Classroom classroom_;
  mutable edupage::SchoolClass class_;
};

struct Week {
  std::vector<json> plans;  // Monday to Sunday
  json tables;              // the look-up lists as the site sends them
  const edupage::Directory* directory = nullptr;
};
Week* week = nullptr;

void resolve_week(benchmark::State& state, const edupage::Lookup& lookup) {
  std::size_t cards = 0;
  for (auto _ : state) {
    cards = 0;
    for (const json& plan : week->plans) {
      auto lessons = edupage::parse_day_plan(plan, lookup);
      cards += lessons.size();
      benchmark::DoNotOptimize(lessons);
    }
  }
  state.counters["cards"] = static_cast<double>(cards);
}

void BM_ResolveWeekFreshListsBaseline(benchmark::State& state) {
  resolve_week(state, FreshListLookup(week->tables, state.range(0) != 0));
}

void BM_ResolveWeekIndexed(benchmark::State& state) {
  resolve_week(state, *week->directory);
}

BENCHMARK(BM_ResolveWeekFreshListsBaseline)
    ->ArgName("complete")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveWeekIndexed)
    ->ArgName("complete")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The week is fetched from the test site once: its look-up lists through a
  // logged-in session, its plans as the site serves them.
  tessalykit::fakes::FakeEdupage site;
  edupage::Session session({.origin = site.origin()});
  session.login("chen.lin", "Tessaly-2025", "tessaly");
  Week data;
  data.directory = &session.directory();
  data.tables = site.fixture().tables();
  for (int d = 0; d < 7; ++d)
    data.plans.push_back((*site.fixture().day(site.fixture().monday().plus_days(d)))["plan"]);
  week = &data;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  week = nullptr;
  return 0;
}
