/*
 * Turns the HTML of ManageBac student pages into classes, task cards, deadline rows and an overall
 * grade, and turns task and deadline records into JSON. Classes, cards and the grade are found by
 * walking CSS selectors over the parsed document. Deadlines are found in the page's plain text
 * lines, anchored on the lines that parse as due times. The helpers in the unnamed namespace pull
 * class ids out of links and vet the names offered for a class.
 */
#include "tessalykit/managebac/task_parsers.h"

#include <algorithm>

#include "tessalykit/html/selector.h"
#include "tessalykit/managebac/page_text.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::managebac {
namespace {

using html::Element;
using html::Selector;

// Absent values become JSON null, so every key is present in each record.
json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

json optional_time(const std::optional<LocalDateTime>& value) {
  return value ? json(iso_seconds(*value)) : json(nullptr);
}

// Digits only, checked on bytes so that no other script's digits pass.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> class_id_of(std::string_view href) {
  static const text::Regex re(R"(/student/classes/([0-9]+))");
  if (auto m = re.search(href)) return m->str(1);
  return std::nullopt;
}

// It is compared against an already lower-cased name, so "Units" and "UNITS" are both caught.
bool is_action_word(const std::string& lowered) {
  static constexpr std::string_view kWords[] = {"class",  "leave",  "tasks",   "units",
                                                "course", "grades", "classes", "updates"};
  return std::find(std::begin(kWords), std::end(kWords), lowered) != std::end(kWords);
}

void offer_class(json& classes, const std::string& id, std::string_view raw_name) {
  const std::string name = text::strip(raw_name);
  // A name is rejected when it is empty after trimming, shorter than two characters, or an action
  // word. Otherwise the first sighting fixes the id's place, and a strictly longer later name
  // replaces the text.
  if (name.empty() || text::length(name) < 2 || is_action_word(text::lower(name))) return;
  const auto found = classes.find(id);
  if (found == classes.end()) {
    // Names are stored cut to 150 characters, and the length test compares the uncut new name with
    // the stored cut one.
    classes[id] = text::cut(name, 150);
  } else if (text::length(name) > text::length(found->get<std::string>())) {
    *found = text::cut(name, 150);  // keeps the id's place
  }
}

}  // namespace

json to_json(const Task& t) {
  return json{{"task_id", t.task_id},
              {"class_id", t.class_id},
              {"class_name", t.class_name},
              {"title", t.title},
              {"href", t.href},
              {"due_at", optional_time(t.due_at)},
              {"due_text", t.due_text},
              {"status", optional_text(t.status)},
              {"category", optional_text(t.category)},
              {"kind", optional_text(t.kind)},
              {"past_due", t.past_due},
              {"can_submit", t.can_submit},
              {"score_text", optional_text(t.score_text)}};
}

json to_json(const Deadline& d) {
  return json{{"title", d.title},
              {"course", optional_text(d.course)},
              {"due_at", optional_time(d.due_at)},
              {"due_text", d.due_text},
              {"status", optional_text(d.status)},
              {"category", d.category},
              {"source_url", d.source_url}};
}

json extract_classes(std::string_view page) {
  static const Selector menu_links("li.f-menu-submenu-item a[href]");
  static const Selector menu_title("span.f-menu-submenu-link-title");
  static const Selector card_links("#classes a[href]");
  const html::Document doc(page);
  json classes = json::object();
  // Side menu links go first, so their ids come first in the result; a menu link counts only when
  // it has its title span.
  for (const Element& link : doc.select(menu_links)) {
    const auto id = class_id_of(link.attr_or("href"));
    const Element title = link.select_first(menu_title);
    if (id && title) offer_class(classes, *id, title.text());
  }
  // Card links then add ids missing from the menu, or offer longer names for ids already known.
  for (const Element& link : doc.select(card_links)) {
    if (const auto id = class_id_of(link.attr_or("href")))
      offer_class(classes, *id, joined_text(link));
  }
  return classes;
}

std::vector<Task> extract_task_cards(std::string_view page, std::string_view class_id,
                                     std::string_view class_name, const Date& today) {
  static const Selector cards("div.fusion-card-item.short-assignment");
  static const Selector title_link(".h4.title a[href]");
  static const Selector date_badge(".date-badge");
  static const Selector month_sel(".month");
  static const Selector day_sel(".day");
  static const Selector due_date(".due-date");
  static const Selector status_sel(".badge .badge-label");
  static const Selector labels_sel(".labels-set div.label");
  static const Selector score_sel(".assessment.task-score");
  static const Selector any_link("a");
  static const text::Regex task_id_re(R"(/core_tasks/([0-9]+))");
  static const text::Regex time_re(R"(([0-9]{1,2}):([0-9]{2})\s*(AM|PM))",
                                   text::Regex::kIgnoreCase);

  const html::Document doc(page);
  std::vector<Task> tasks;
  for (const Element& card : doc.select(cards)) {
    const Element link = card.select_first(title_link);
    if (!link) continue;
    Task t;
    t.class_id = class_id;
    t.class_name = class_name;
    t.href = link.attr_or("href");
    // task_id stays empty when the link has no core_tasks number.
    if (auto m = task_id_re.search(t.href)) t.task_id = m->str(1);
    t.title = text::cut(text::strip(link.text()), 200);

    const Element badge = card.select_first(date_badge);
    std::string month_text, day_text;
    // Without a date badge, the month and day texts stay empty and past_due stays false.
    if (badge) {
      month_text = text::strip(badge.select_first(month_sel).text());
      day_text = text::strip(badge.select_first(day_sel).text());
      t.past_due = badge.has_class("past-due");
    }
    const auto month = month_number(month_text);
    // Two digits at most: a longer number is no day (and could not overflow).
    const int day = all_digits(day_text) && day_text.size() <= 2 ? std::stoi(day_text) : -1;
    t.due_text = joined_text(card.select_first(due_date));
    // A due time is set only when the badge gives a month and a day and a year can be inferred.
    // Otherwise due_at stays absent, while due_text keeps the card's wording.
    if (month && day >= 0) {
      if (const auto year = infer_task_year(*month, day, today, t.past_due)) {
        // When the due text has no time, the task is due at the end of that day, 23:59.
        int hour = 23, minute = 59;
        if (auto m = time_re.search(t.due_text)) {
          // This converts twelve-hour time to 24-hour time: "12:30 AM" gives 0, "9:05 pm" gives 21
          // and "12:00 PM" gives 12.
          hour = std::stoi(m->str(1)) % 12 + (text::upper(m->view(3)) == "PM" ? 12 : 0);
          minute = std::stoi(m->str(2));
        }
        t.due_at = make_local(*year, *month, day, hour, minute);
      }
    }
    if (const Element status = card.select_first(status_sel)) {
      t.status = text::strip(status.text());
    }
    std::vector<std::string> labels;
    for (const Element& label : card.select(labels_sel))
      labels.push_back(text::strip(label.text()));
    TaskLabels split = split_labels(labels);
    t.category = std::move(split.category);
    t.kind = std::move(split.kind);
    if (const Element score = card.select_first(score_sel)) {
      t.score_text = text::collapse_spaces(score.text(" "));
    }
    // One link whose text contains "submit coursework", in any case, is enough to mark the task as
    // submittable.
    for (const Element& a : card.select(any_link)) {
      if (text::casefold(joined_text(a)).find("submit coursework") != std::string::npos) {
        t.can_submit = true;
        break;
      }
    }
    tasks.push_back(std::move(t));
  }
  return tasks;
}

std::vector<Deadline> extract_deadlines(std::string_view page, std::string_view category,
                                        std::string_view source_url,
                                        const LocalDateTime& reference) {
  static const text::Regex heading_re(
      R"(^(?:Upcoming|Past|Overdue|Show More|Guides|Privacy|(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday),))",
      text::Regex::kIgnoreCase);
  static const text::Regex status_re(
      R"(^(?:Pending|Submitted|Late|Missing|Overdue|Not Submitted|Not Assessed Yet|Complete|Completed|Returned|Excused)$)",
      text::Regex::kIgnoreCase);

  const html::Document doc(page);
  // The whole page becomes one list of lines, so rows are found by their position rather than by
  // markup.
  const std::vector<std::string> lines = text_lines(doc.root());
  // Every line of the due-line form bounds a row, even one whose numbers make no
  // real moment: such a row is dropped, and its course and status stay its own.
  std::vector<std::size_t> due_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_due_line(lines[i])) due_lines.push_back(i);
  }
  std::vector<Deadline> out;
  for (std::size_t k = 0; k < due_lines.size(); ++k) {
    const std::size_t at = due_lines[k];
    const auto moment = parse_due_line(lines[at], reference, category);
    // A due line that does not parse, or that is the first line with no title above it, yields no
    // row but still bounds the rows next to it.
    if (!moment || at == 0) continue;
    const std::string& title = lines[at - 1];
    // A title that reads as a section heading, a footer link or a weekday date heading means the
    // due line belongs to no task.
    if (heading_re.search(title)) continue;
    // The block runs to the next row's title (the line before the next due
    // line), so a row without a course never takes the next title as its course.
    const std::size_t end = k + 1 < due_lines.size() ? due_lines[k + 1] - 1 : lines.size();
    Deadline d;
    d.title = text::cut(title, 200);
    // Only the line right after the due line can be the course, and only when it is not a status
    // word.
    if (at + 1 < end && !status_re.search(lines[at + 1])) d.course = text::cut(lines[at + 1], 120);
    // The first status word anywhere in the block wins.
    for (std::size_t i = at + 1; i < end; ++i) {
      if (status_re.search(lines[i])) {
        d.status = lines[i];
        break;
      }
    }
    d.due_at = moment;
    d.due_text = lines[at];
    d.category = category;
    d.source_url = source_url;
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::string> extract_overall_grade(std::string_view page) {
  static const Selector sidebar("div.sidebar-items-list");
  static const Selector cells("div.cell");
  const html::Document doc(page);
  const Element list = doc.select_first(sidebar);
  if (!list) return std::nullopt;
  const auto found = list.select(cells);
  // The grade sits in the fourth sidebar cell; fewer cells mean no grade.
  if (found.size() < 4) return std::nullopt;
  const auto lines = text_lines(found[3]);
  if (lines.size() < 2) return std::nullopt;
  std::string grade;
  // The grade is on the second line of that cell, with parentheses dropped: "(6)" gives "6".
  for (char c : lines[1]) {
    if (c != '(' && c != ')') grade += c;
  }
  grade = text::strip(grade);
  if (grade.empty()) return std::nullopt;
  return grade;
}

}  // namespace tessalykit::managebac
