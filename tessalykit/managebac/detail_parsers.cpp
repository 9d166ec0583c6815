/*
 * Extracts structured JSON from the HTML of a school site's detail pages: file lists, a task's
 * card, discussion lists and threads, the units tab and a general digest. Each extractor parses
 * the page into an html::Document and picks elements with CSS selectors built once as function
 * statics. Texts are shortened with element_text or text::cut, so every field has a bounded size.
 * The main post and its replies share parse_author and add_body, and add_body resolves link and
 * image addresses against the page URL when one is given. Missing elements give empty texts, nulls
 * or empty lists rather than errors.
 */
#include "tessalykit/managebac/detail_parsers.h"

#include <algorithm>
#include <set>

#include "tessalykit/html/selector.h"
#include "tessalykit/html/serializer.h"
#include "tessalykit/managebac/page_text.h"
#include "tessalykit/net/url.h"
#include "tessalykit/outside_json.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::managebac {
namespace {

using html::Element;
using html::Selector;

std::string strip_prefix(std::string_view s, std::string_view prefix) {
  // The prefix is removed only when it starts the text: "reply_42" gives "42", while "x42" stays
  // as it is.
  return std::string(s.starts_with(prefix) ? s.substr(prefix.size()) : s);
}

json link_texts(Element scope, const Selector& links, std::size_t limit) {
  json out = json::array();
  for (const Element& a : scope.select(links)) {
    // Collection stops at limit: with limit 8 and twelve matching links, the first eight in
    // document order are kept.
    if (out.size() >= limit) break;
    out.push_back(text::strip(a.text()));
  }
  return out;
}

struct Author {
  std::string author;
  std::string category;
};

// The ".author" element reads "author in category", each part often a link.
Author parse_author(Element element) {
  static const Selector links("a");
  static const text::Regex after_in(R"(\bin\s+(.+)$)");
  static const text::Regex split_in(R"((.+?)\s+in\s+(.+)$)");
  if (!element) return {};
  const auto found = element.select(links);
  // Links decide the split first. With two or more, the first is the author and the last the
  // category, and any links between them are ignored.
  if (found.size() >= 2) return {joined_text(found.front()), joined_text(found.back())};
  const std::string all = text::collapse_spaces(element.text(" "));
  if (found.size() == 1) {
    // With one link, that link is the author, and the category is whatever follows the first
    // standalone "in" in the whole text.
    const auto m = after_in.search(all);
    return {joined_text(found.front()), m ? text::strip(m->view(1)) : std::string()};
  }
  // With no links, the text splits at the first " in ", so "Teacher in Biology" gives author
  // "Teacher" and category "Biology".
  if (const auto m = split_in.search(all)) {
    return {text::strip(m->view(1)), text::strip(m->view(2))};
  }
  // With nothing to split, the whole text, cut to 80, becomes the author.
  return {text::cut(all, 80), ""};
}

// body_html and body_text of a post's body element (empty when there is none).
// With the page's address, the links and pictures of the body are written
// against it, so a link such as "/student/classes/1" still leads somewhere
// once the markup is shown outside the site.
void add_body(json& post, Element body, std::string_view page_url) {
  const html::AttributeRewrite absolute =
      [page_url](Element e, std::string_view name,
                 std::string_view value) -> std::optional<std::string> {
    // Only anchor hrefs and image srcs are resolved; fragment links such as "#top" are left
    // unresolved.
    const bool link = (name == "href" && e.tag() == "a") || (name == "src" && e.tag() == "img");
    if (!link || value.starts_with('#')) return std::nullopt;
    return net::resolve_url(page_url, value);
  };
  // Without a body both fields are empty; without a page address the markup is serialised with its
  // addresses unchanged.
  post["body_html"] = !body              ? std::string()
                      : page_url.empty() ? body.outer_html()
                                         : html::outer_html(body, absolute);
  post["body_text"] = element_text(body, 4000);
}

const Selector& post_attachments() {
  // Matches attachment links either by their address or by their place inside an .attachment
  // element.
  static const Selector s("a[href*='/attachments/'], .attachment a");
  return s;
}

json parse_discussion_block(Element block, std::string_view page_url) {
  static const Selector author_sel(".author");
  static const Selector body_sel(".fr-view");
  static const Selector fallback_body(".discussion-body");
  // The date is the text after "Posted on" up to the first " AM" or " PM", found lazily and cut to
  // 60.
  static const text::Regex posted_on(R"(Posted on\s+(.+? (?:AM|PM)))");
  const Author a = parse_author(block.select_first(author_sel));
  json post{{"author", a.author}, {"category", a.category}, {"date", ""}};
  const std::string block_text = text::collapse_spaces(block.text(" "));
  if (const auto m = posted_on.search(block_text)) {
    post["date"] = text::cut(m->view(1), 60);
  }
  Element body = block.select_first(body_sel);
  // When a post has no .fr-view element, the older body class is tried next.
  if (!body) body = block.select_first(fallback_body);
  add_body(post, body, page_url);
  post["attachments"] = link_texts(block, post_attachments(), 8);
  return post;
}

json parse_reply_block(Element block, std::string_view page_url) {
  static const Selector header_sel(".header");
  static const Selector body_sel(".fr-view");
  static const Selector fallback_body(".body");
  static const text::Regex buttons(R"(\s(?:Reply|Edit|Delete)\b)");
  const std::string header = text::collapse_spaces(block.select_first(header_sel).text(" "));
  std::string author_part = header;
  std::string date;
  // Without "Posted on", the whole header is taken as the author part and the date stays empty.
  if (const auto at = header.find("Posted on"); at != std::string::npos) {
    author_part = header.substr(0, at);
    std::string rest = header.substr(at + std::string_view("Posted on").size());
    // Button labels after the date are cut off at the first " Reply", " Edit" or " Delete".
    if (const auto m = buttons.search(rest)) rest = rest.substr(0, m->start());
    date = text::cut(text::strip(rest), 60);
  }
  // Anything from a "|" on is dropped from the author part; when there is no "|", find gives npos
  // and the whole text stays.
  author_part = author_part.substr(0, author_part.find('|'));
  json post{{"id", strip_prefix(block.attr_or("id"), "reply_")},
            {"author", text::cut(text::strip(author_part), 60)},
            {"category", ""},
            {"date", date}};
  Element body = block.select_first(body_sel);
  if (!body) body = block.select_first(fallback_body);
  add_body(post, body, page_url);
  post["attachments"] = link_texts(block, post_attachments(), 8);
  // A reply counts as private when its class attribute contains "private" in any letter case.
  post["private"] = text::lower(block.attr_or("class")).find("private") != std::string::npos;
  return post;
}

}  // namespace

json extract_files(std::string_view page) {
  static const Selector rows("div.row.file");
  // A row's file details: a small map, never a large or deep text.
  static constexpr JsonLimits kRowInfo{.max_bytes = 64 * 1024, .max_depth = 8};
  const html::Document doc(page);
  json files = json::array();
  for (const Element& row : doc.select(rows)) {
    // Anything that does not read as a JSON map, including an absent attribute, becomes an empty
    // map, so text_field simply finds nothing.
    json info = try_read_outside_json(row.attr_or("data-ec3-info"), kRowInfo).value_or(json());
    if (!info.is_object()) info = json::object();
    const auto text_field = [&](const char* key) {
      const auto it = info.find(key);
      return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string name = text::strip(text_field("name"));
    // Without a name in the data, the row's visible text, cut to 120, is used.
    if (name.empty()) name = element_text(row, 120);
    files.push_back(json{
        {"name", name}, {"url", text_field("download_url")}, {"meta", element_text(row, 160)}});
  }
  return files;
}

json extract_task_detail(std::string_view page) {
  static const Selector body_sel(".core-task-show");
  static const Selector head_sel(".fusion-card-item");
  static const Selector title_link(".h4.title a");
  static const Selector title_sel(".h4.title");
  static const Selector badge_sel(".date-badge");
  static const Selector labels_sel(".labels-set div.label");
  static const Selector status_sel(".badge .badge-label");
  static const Selector due_sel(".due-date");
  static const Selector score_sel(".assessment");
  static const Selector dropbox_sel("div.mb-6");
  static const text::Regex points(R"([0-9]+\s*/\s*[0-9]+\s*pts)", text::Regex::kIgnoreCase);

  // All ten keys exist from the start, so a page without the task card still yields the full map
  // of empty texts, nulls and false.
  json detail{{"title", ""},     {"category", nullptr}, {"kind", nullptr}, {"status", nullptr},
              {"due_badge", ""}, {"past_due", false},   {"due_text", ""},  {"score", ""},
              {"dropbox", ""},   {"description", ""}};
  const html::Document doc(page);
  const Element body = doc.select_first(body_sel);
  if (!body) return detail;

  const Element head = body.select_first(head_sel);
  if (head) {
    // Title sources in order of preference: the title link's text, the title element, then the
    // head's whole text cut to 80.
    if (const Element link = head.select_first(title_link)) {
      detail["title"] = text::strip(link.text());
    } else if (const Element title = head.select_first(title_sel)) {
      detail["title"] = element_text(title, 120);
    } else {
      detail["title"] = element_text(head, 80);
    }
    if (const Element badge = head.select_first(badge_sel)) {
      detail["due_badge"] = element_text(badge, 40);
      // Past-due is read from the badge's class, not from its text.
      detail["past_due"] = badge.has_class("past-due");
    }
    std::vector<std::string> labels;
    for (const Element& label : head.select(labels_sel))
      labels.push_back(element_text(label, 30));
    // category and kind stay null when split_labels finds no such label.
    const TaskLabels split = split_labels(labels);
    if (split.category) detail["category"] = *split.category;
    if (split.kind) detail["kind"] = *split.kind;
    if (const Element status = head.select_first(status_sel)) {
      detail["status"] = text::strip(status.text());
    }
    detail["due_text"] = element_text(head.select_first(due_sel), 60);
    const std::string score = element_text(head.select_first(score_sel), 60);
    const auto m = points.search(score);
    // When the points pattern matches, only that part is kept, ignoring case, so "Score 18 / 20
    // pts" gives "18 / 20 pts"; otherwise the whole text is used.
    detail["score"] = m ? m->str() : score;
  }

  std::string description;
  // The description joins the card's direct children other than the head, skipping separators and
  // empty ones. It stops at the first child whose class marks a following title or the
  // recent-discussions block.
  for (const Element& child : body.children()) {
    if (child == head || child.tag() == "hr") continue;
    const std::string cls = child.attr_or("class");
    if (cls.find("f-title") != std::string::npos ||
        cls.find("recent-discussions") != std::string::npos)
      break;
    const std::string paragraph = element_text(child, 4000);
    if (paragraph.empty()) continue;
    if (!description.empty()) description += '\n';
    description += paragraph;
  }
  // The joined paragraphs are cut again, since each could reach 4000 on its own.
  detail["description"] = text::cut(description, 4000);
  if (const Element dropbox = body.select_first(dropbox_sel)) {
    detail["dropbox"] = element_text(dropbox, 120);
  }
  return detail;
}

json extract_discussions(std::string_view page) {
  // Thread blocks are found by their id prefix, which also supplies the thread id below.
  static const Selector threads("div.discussion[id^=discussion_]");
  static const Selector title_link(".h4.title a");
  static const Selector title_sel(".h4.title");
  static const Selector author_sel(".author");
  static const Selector preview_sel(".fr-view");
  static const Selector attachments(".attachment a, .files a, a[href*='/attachments/']");
  const html::Document doc(page);
  json out = json::array();
  for (const Element& thread : doc.select(threads)) {
    const std::string id = strip_prefix(thread.attr_or("id"), "discussion_");
    // Only ids made of ASCII digits after "discussion_" are kept; other matches are skipped.
    if (id.empty() ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    Element title = thread.select_first(title_link);
    if (!title) title = thread.select_first(title_sel);
    std::string title_text = joined_text(title);
    // An untitled thread gets a fixed label instead of an empty title.
    if (title_text.empty()) title_text = "(无标题)";
    const Author a = parse_author(thread.select_first(author_sel));
    out.push_back(json{{"id", id},
                       {"title", title_text},
                       {"author", a.author},
                       {"category", a.category},
                       {"preview", text::cut(joined_text(thread.select_first(preview_sel)), 200)},
                       {"attachments", link_texts(thread, attachments, 5)}});
  }
  return out;
}

json extract_discussion_detail(std::string_view page, std::string_view page_url) {
  static const Selector main_sel("div.discussion[id^=discussion_]");
  static const Selector replies("div.reply[id^=reply_]");
  static const Selector title_sel(".h4.title");
  static const Selector h4_sel(".h4");
  const html::Document doc(page);
  const Element main = doc.select_first(main_sel);
  // With no thread on the page, the answer keeps the same shape, with a null main post.
  if (!main) return json{{"title", ""}, {"main", nullptr}, {"comments", json::array()}};
  Element title = main.select_first(title_sel);
  if (!title) title = main.select_first(h4_sel);
  json comments = json::array();
  // Replies are searched across the whole document, not only inside the main block.
  for (const Element& reply : doc.select(replies)) {
    json post = parse_reply_block(reply, page_url);
    // A reply with neither body text nor body markup is left out.
    if (post["body_text"].get<std::string>().empty() &&
        post["body_html"].get<std::string>().empty())
      continue;
    comments.push_back(std::move(post));
  }
  return json{{"title", joined_text(title)},
              {"main", parse_discussion_block(main, page_url)},
              {"comments", std::move(comments)}};
}

json extract_units_tab(std::string_view page) {
  static const Selector list_tab(".units-list-tab");
  static const Selector tabs(".units-tabs");
  const html::Document doc(page);
  Element tab = doc.select_first(list_tab);
  if (!tab) tab = doc.select_first(tabs);
  const std::string tab_text = element_text(tab, 3000);
  // The tab counts as empty when it has no text or shows one of the site's no-records phrases; the
  // text is then empty as well.
  const bool empty = tab_text.empty() || tab_text.find("No records") != std::string::npos ||
                     tab_text.find("No Current Units") != std::string::npos;
  return json{{"text", empty ? std::string() : tab_text}, {"empty", empty}};
}

json extract_core_digest(std::string_view page, const Focus& focus) {
  static const Selector noise(
      "script, style, nav, footer, aside, .f-cookie-consent-modal, .f-menu, "
      ".sidebar-items-list, #f-menu, .f-topbar, .alert-content");
  static const Selector headings("h2, h3");
  static const Selector h1("h1");
  html::Document doc(page);
  // Scripts, navigation and other page chrome are removed first, so none of their text reaches any
  // section below.
  doc.remove_all(noise);

  json sections = json::array();
  for (const auto& [selector_text, heading] : focus) {
    const auto found = doc.select(html::Selector(selector_text));
    // Each focus selector contributes up to four non-empty matches. With more than one match the
    // heading is numbered, so three matches of "Grades" give "Grades 1" to "Grades 3", while a
    // single match stays "Grades".
    for (std::size_t i = 0; i < found.size() && i < 4; ++i) {
      const std::string body = element_text(found[i], 1200);
      if (body.empty()) continue;
      sections.push_back(
          json{{"h", found.size() == 1 ? heading : heading + " " + std::to_string(i + 1)},
               {"text", body}});
    }
  }
  // The page is cut at its h2 and h3 headings only when no focus selector produced any text.
  if (sections.empty()) {
    std::set<std::string> seen;
    for (const Element& h : doc.select(headings)) {
      const std::string heading = element_text(h, 80);
      // A heading text already used is skipped, so of two identical headings only the first gets a
      // section, even when that section turned out empty.
      if (heading.empty() || seen.contains(heading)) continue;
      std::vector<std::string> parts;
      // A heading's section is the run of following siblings up to the next h2 or h3; a paragraph
      // repeated within one section is kept once.
      for (Element sib = h.next_element_sibling(); sib; sib = sib.next_element_sibling()) {
        const std::string tag = sib.tag();
        if (tag == "h2" || tag == "h3") break;
        std::string part = element_text(sib, 800);
        if (part.empty() || std::find(parts.begin(), parts.end(), part) != parts.end()) continue;
        parts.push_back(std::move(part));
      }
      seen.insert(heading);
      std::string body;
      for (const std::string& part : parts) {
        if (!body.empty()) body += '\n';
        body += part;
      }
      body = text::cut(body, 1200);
      if (!body.empty()) sections.push_back(json{{"h", heading}, {"text", body}});
    }
  }
  // At most ten sections are returned, in the order they were found.
  if (sections.size() > 10) sections.erase(sections.begin() + 10, sections.end());
  return json{{"title", element_text(doc.select_first(h1), 100)}, {"sections", sections}};
}

}  // namespace tessalykit::managebac
