// The ManageBac parsers against gumbo's bare parse of the same bytes: parse and
// extraction of task cards, the Tasks and Deadlines list and a discussion
// thread, on pages of realistic size (with the site's menu, scripts and footer
// around the content) and on large synthetic ones (1000 task cards), so that
// the ratio shows our extraction overhead and the sizes show that the cost
// grows linearly. The bare parse uses the same parser options as our Document.

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <functional>
#include <memory>
#include <string>

#include "tessalykit/managebac/detail_parsers.h"
#include "tessalykit/managebac/task_parsers.h"

namespace {

using namespace tessalykit;

// A fixed date places the synthetic due dates and also serves as the parsers' today, so results
// never depend on the clock.
const Date kToday{2026, 12, 14};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// What surrounds the content on every ManageBac page: head, scripts, the side
// menu with the class list, and the footer.
std::string page(const std::string& title, const std::string& content) {
  // The side menu holds 14 class links, with ids 10001 to 10014.
  std::string menu;
  for (int i = 0; i < 14; ++i) {
    menu += "<li class=\"f-menu-submenu-item\"><a href=\"/student/classes/" +
            std::to_string(10001 + i) + "\"><span class=\"f-menu-submenu-link-title\">Class " +
            std::to_string(i) + " HL</span></a></li>\n";
  }
  // The same 200-key script goes into the head and again before </body>, so every page carries two
  // blocks of non-content text for the parser to get through.
  std::string script = "<script>window.__state = {";
  for (int i = 0; i < 200; ++i)
    script += "\"k" + std::to_string(i) + "\": [1, 2, 3, \"v\"], ";
  script += "};</script>\n";
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         " | ManageBac</title><meta name=\"csrf-token\" content=\"t0k\">" +
         "<link rel=\"stylesheet\" href=\"/assets/application.css\">" + script +
         "</head><body><div class=\"f-topbar\"><a href=\"/student\">ManageBac</a></div>"
         "<nav id=\"f-menu\" class=\"f-menu\"><ul>" +
         menu + "</ul></nav><main>" + content +
         "</main><footer><a href=\"/guides\">Guides</a> <a href=\"/privacy\">Privacy Policy</a>"
         "</footer>" +
         script + "</body></html>";
}

std::string task_page(int cards) {
  std::string content = "<h1>Mathematics AA HL</h1>\n";
  for (int i = 0; i < cards; ++i) {
    // Due dates run from 20 days before kToday to 39 days after, repeating every 60 cards. Because
    // kToday is December 14, the later ones fall in January.
    const Date due = kToday.plus_days(i % 60 - 20);
    const std::string id = std::to_string(50000 + i);
    // past holds exactly when the day offset is negative. Those cards get the past-due class and a
    // score line; for example, i = 65 has offset 5 - 20 = -15.
    const bool past = i % 60 < 20;
    content += "<div class=\"fusion-card-item short-assignment\">\n  <div class=\"date-badge" +
               std::string(past ? " past-due" : "") + "\"><div class=\"month\">" +
               kMonths[due.month - 1] + "</div><div class=\"day\">" + std::to_string(due.day) +
               "</div></div>\n  <div class=\"details\"><div class=\"h4 title\"><a href=\"/student/"
               "classes/10001/core_tasks/" +
               id + "\">Task number " + id + "</a></div>\n  <div class=\"due-date\">Friday, " +
               kMonths[due.month - 1] + " " + std::to_string(due.day) +
               ", 11:59 PM</div>\n  <div class=\"labels-set\"><div class=\"label\">Summative</div>"
               "<div class=\"label\">Essay</div></div>\n  <div class=\"badge\"><span "
               "class=\"badge-label\">Pending</span></div>\n" +
               (past ? "  <div class=\"assessment task-score\">18 / 20 pts</div>\n" : "") +
               "  </div><div class=\"actions\"><a href=\"/student/classes/10001/core_tasks/" + id +
               "/dropbox\">Submit Coursework</a></div>\n</div>\n";
  }
  return page("Tasks", content);
}

std::string deadline_page(int rows) {
  std::string content = "<div class=\"f-tabs\"><a>Upcoming</a><a>Overdue</a></div>\n";
  for (int i = 0; i < rows; ++i) {
    // Due dates run from 0 to 39 days after kToday, while every row keeps the same day-heading
    // text.
    const Date due = kToday.plus_days(i % 40);
    content +=
        "<div class=\"day-heading\">Monday, December 14</div><div class=\"deadline-row\">"
        "<div class=\"title\"><a href=\"/student/classes/10002/core_tasks/" +
        std::to_string(60000 + i) + "\">Deadline " + std::to_string(i) +
        "</a></div><div class=\"due\">" + kMonths[due.month - 1] + " " + std::to_string(due.day) +
        ", 11:59 PM</div><div class=\"class-name\">English A HL</div>"
        "<div class=\"status\"><span class=\"badge\">Pending</span></div></div>\n";
  }
  return page("Tasks & Deadlines", content);
}

std::string discussion_page(int replies) {
  std::string content =
      "<div class=\"discussion\" id=\"discussion_30001\"><div class=\"h4 title\">Lab safety</div>"
      "<div class=\"author\"><a>Mr. Okafor</a> in <a>Physics HL</a></div>"
      "<div>Posted on Friday, Dec 4, 2026 at 5:13 PM</div><div class=\"fr-view\"><p>Read the "
      "<b>sheet</b> &amp; sign it.</p></div></div><div class=\"replies\">\n";
  for (int i = 0; i < replies; ++i) {
    content += "<div class=\"reply\" id=\"reply_" + std::to_string(40000 + i) +
               "\"><div class=\"header\"><span>Student " + std::to_string(i) +
               "</span> | Student Posted on Saturday, Dec 5, 2026 at 9:02 AM <a>Reply</a> "
               "<a>Edit</a></div><div class=\"fr-view\"><p>Reply text number " +
               std::to_string(i) + " with <i>some</i> markup.</p></div></div>\n";
  }
  // The extra closing tag ends the replies container that the opening content leaves open.
  return page("Discussion", content + "</div>");
}

void bare_parse(benchmark::State& state, const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  // Setting max_errors to 0 stops gumbo from recording parse errors.
  options.max_errors = 0;
  for (auto _ : state) {
    // The output is destroyed inside the loop, so each iteration pays for building and freeing the
    // whole tree.
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(out->root);
    gumbo_destroy_output(&options, out);
  }
  // Throughput is iterations times page size. A flat bytes-per-second rate across the sizes shows
  // that cost grows linearly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

template <typename Extract>
void extract(benchmark::State& state, const std::string& html, Extract&& fn) {
  for (auto _ : state)
    benchmark::DoNotOptimize(fn(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void register_pair(const std::string& shape, std::string html,
                   std::function<void(benchmark::State&, const std::string&)> ours,
                   const std::string& ours_name) {
  // One shared copy of the page lives as long as both registered lambdas, because
  // RegisterBenchmark keeps them after register_all returns.
  auto shared = std::make_shared<std::string>(std::move(html));
  // Names come out as "BM_BareGumboParse/task_cards:12" and "BM_ExtractTaskCards/task_cards:12",
  // so the two halves of a pair share the shape suffix.
  benchmark::RegisterBenchmark(("BM_BareGumboParse/" + shape).c_str(),
                               [shared](benchmark::State& s) { bare_parse(s, *shared); });
  benchmark::RegisterBenchmark((ours_name + "/" + shape).c_str(),
                               [shared, ours](benchmark::State& s) { ours(s, *shared); });
}

void register_all() {
  const auto tasks = [](benchmark::State& s, const std::string& html) {
    extract(s, html, [](const std::string& h) {
      return managebac::extract_task_cards(h, "10001", "Math", kToday);
    });
  };
  const auto deadlines = [](benchmark::State& s, const std::string& html) {
    // The reference time is built once per run, outside the timed loop, and dereferenced without a
    // check.
    const auto reference = *managebac::make_local(2026, 12, 14, 10, 0);
    extract(s, html, [&](const std::string& h) {
      return managebac::extract_deadlines(h, "upcoming", "u", reference);
    });
  };
  const auto thread = [](benchmark::State& s, const std::string& html) {
    extract(s, html, [](const std::string& h) { return managebac::extract_discussion_detail(h); });
  };
  // Each size registers one bare parse and one extraction of the very same page bytes.
  for (int n : {12, 125, 1000}) {
    register_pair("task_cards:" + std::to_string(n), task_page(n), tasks, "BM_ExtractTaskCards");
  }
  for (int n : {30, 1000}) {
    register_pair("deadlines:" + std::to_string(n), deadline_page(n), deadlines,
                  "BM_ExtractDeadlines");
  }
  for (int n : {20, 500}) {
    register_pair("discussion:" + std::to_string(n), discussion_page(n), thread,
                  "BM_ExtractDiscussion");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration comes before Initialize so that command-line filters can match these dynamically
  // registered names.
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
