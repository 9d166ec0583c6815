// Resolving one week of lesson cards (the test site's grade, 144 cards): the
// session's look-up lists, fetched once and indexed by id, against the slow way
// of building each list afresh from the site's tables and scanning it for every
// look-up of every card (the baseline). Both parse the same plans into the same
// lessons; the ratio is what the index saves.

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

// Each look-up builds its list from the tables and scans it.
class FreshListLookup : public edupage::Lookup {
 public:
  explicit FreshListLookup(const json& tables) : tables_(tables) {}

  const edupage::Teacher* teacher(std::string_view id) const override {
    return scan(edupage::read_teachers(tables_), id, teacher_);
  }
  const edupage::Subject* subject(std::string_view id) const override {
    return scan(edupage::read_subjects(tables_), id, subject_);
  }
  const edupage::Classroom* classroom(std::string_view id) const override {
    return scan(edupage::read_classrooms(tables_), id, classroom_);
  }
  const edupage::SchoolClass* school_class(long long id) const override {
    return scan(edupage::read_classes(tables_), id, class_);
  }

 private:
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
  resolve_week(state, FreshListLookup(week->tables));
}

void BM_ResolveWeekIndexed(benchmark::State& state) {
  resolve_week(state, *week->directory);
}

BENCHMARK(BM_ResolveWeekFreshListsBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveWeekIndexed)->Unit(benchmark::kMicrosecond);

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
