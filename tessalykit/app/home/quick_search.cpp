/*
 * Answers the quick-search box from in-memory lists. Matcher folds the query once into a whole
 * phrase and its words. search reads each source through listed, which turns a missing, throwing
 * or non-array source into an empty list, and ranks every item. It collects the matches as Hits
 * and sorts them by rank, kind and arrival order before cutting at `limit`. Classes have no source
 * of their own; they are derived from the class ids and names found on tasks.
 */
#include "tessalykit/app/home/quick_search.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "tessalykit/docvalue.h"
#include "tessalykit/logutil.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

using docvalue::member;
using docvalue::text_of;

// The form in which texts are compared: width and case folded (NFKC, then
// case folding), so "ＩＡ" finds "IA" and "physics" finds "Physics".
std::string comparable(std::string_view text) {
  // Both the query and each item's text go through this, so the comparison happens in a single
  // folded form.
  return text::casefold(text::nfkc(text));
}

struct Hit {
  int rank;  // 0: the title holds the whole query; 1: every word is somewhere
  int kind;  // the order of the kinds
  // The position at which the hit was added across all kinds, used as the last tie-breaker.
  std::size_t order;
  json item;
};

class Matcher {
 public:
  // whole_ keeps its inner spaces for the rank-0 phrase test, and words_ is split from it on
  // single spaces. For example, "IA phys" gives the words "ia" and "phys"; the title "Physics IA"
  // does not hold "ia phys" but holds both words, so it ranks 1.
  explicit Matcher(const std::string& query) : whole_(comparable(text::collapse_spaces(query))) {
    std::size_t start = 0;
    while (start < whole_.size()) {
      const std::size_t end = std::min(whole_.find(' ', start), whole_.size());
      // end > start skips any empty piece left by adjacent spaces or a trailing space.
      if (end > start) words_.push_back(whole_.substr(start, end - start));
      start = end + 1;
    }
  }
  bool empty() const { return words_.empty(); }

  // The rank of an item with this title and further text; nothing when it
  // does not match.
  std::optional<int> rank(std::string_view title, std::string_view more) const {
    const std::string t = comparable(title);
    // Rank 0 looks only at the title and needs the query's words together and in order.
    if (t.find(whole_) != std::string::npos) return 0;
    // The newline keeps the title and the further text apart when they are joined for the word
    // test.
    const std::string all = t + "\n" + comparable(more);
    for (const std::string& w : words_) {
      if (all.find(w) == std::string::npos) return std::nullopt;
    }
    return 1;
  }

 private:
  std::string whole_;
  std::vector<std::string> words_;
};

// An unset source adds nothing. Only std::exception is caught and logged as a warning; the item
// list of that kind is then empty.
json listed(const std::function<json()>& source, const char* what) {
  if (!source) return json::array();
  try {
    json list = source();
    return list.is_array() ? list : json::array();
  } catch (const std::exception& e) {
    logutil::warn(std::string("search: ") + what + " not read: " + e.what());
    return json::array();
  }
}

}  // namespace

json QuickSearch::search(const std::string& query, std::size_t limit) const {
  const Matcher matcher(query);
  json results = json::array();
  // An empty query or a zero limit answers an empty result list before any source is read.
  if (matcher.empty() || limit == 0) return json{{"results", results}};
  std::vector<Hit> hits;
  const auto add = [&](int kind, std::optional<int> rank, json item) {
    // Items without a rank are dropped; the rest are numbered in the order they arrive.
    if (rank) hits.push_back({*rank, kind, hits.size(), std::move(item)});
  };

  std::map<std::string, std::string> classes;  // id -> name, in first-seen order below
  std::vector<std::string> class_order;
  for (const json& t : listed(sources_.tasks, "tasks")) {
    const std::string title = text_of(member(t, "title"));
    const std::string class_id = text_of(member(t, "class_id"));
    const std::string class_name = text_of(member(t, "class_name"));
    // emplace succeeds only the first time an id is seen, so the class takes the name from its
    // first task and class_order keeps the first-seen order. Tasks without a class id add no
    // class.
    if (!class_id.empty() && classes.emplace(class_id, class_name).second)
      class_order.push_back(class_id);
    add(0, matcher.rank(title, class_name),
        json{{"kind", "task"},
             {"title", title},
             {"detail", class_name},
             {"due_at", member(t, "due_at")},
             {"class_id", class_id},
             {"task_id", text_of(member(t, "task_id"))}});
  }
  for (const std::string& id : class_order) {
    const std::string& name = classes[id];
    // A class matches on its name alone; it has no further text.
    add(1, matcher.rank(name, ""),
        json{{"kind", "class"}, {"title", name}, {"detail", ""}, {"class_id", id}});
  }
  for (const json& e : listed(sources_.events, "schedule")) {
    const std::string title = text_of(member(e, "title"));
    const std::string note = text_of(member(e, "note"));
    // strip removes the stray space when the day or the time is missing.
    const std::string when =
        text::strip(text_of(member(e, "day")) + " " + text_of(member(e, "time")));
    add(2, matcher.rank(title, note),
        json{{"kind", "event"},
             {"title", title},
             {"detail", note.empty() ? when : when + " · " + note},
             {"day", text_of(member(e, "day"))},
             {"id", member(e, "id")}});
  }
  for (const json& m : listed(sources_.mail, "mail")) {
    const std::string subject = text_of(member(m, "subject"));
    const std::string from = text_of(member(m, "from"));
    add(3, matcher.rank(subject, from),
        json{{"kind", "mail"},
             {"title", subject},
             {"detail", text::strip(from + " · " + text_of(member(m, "date")))},
             {"uid", text_of(member(m, "uid"))}});
  }
  for (const json& c : listed(sources_.conversations, "conversations")) {
    const std::string title = text_of(member(c, "title"));
    add(4, matcher.rank(title, ""),
        json{{"kind", "conversation"},
             {"title", title},
             {"detail", ""},
             {"id", text_of(member(c, "id"))}});
  }

  // Sorting by (rank, kind, order) puts whole-phrase title matches first, then the kinds in their
  // fixed order, then source order within a kind.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return std::tie(a.rank, a.kind, a.order) < std::tie(b.rank, b.kind, b.order);
  });
  for (std::size_t i = 0; i < hits.size() && i < limit; ++i)
    results.push_back(std::move(hits[i].item));
  return json{{"results", std::move(results)}};
}

}  // namespace tessalykit
