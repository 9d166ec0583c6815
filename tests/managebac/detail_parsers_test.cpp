/*
 * Runs each page extractor over saved fixture pages or small inline markup and compares the whole
 * JSON it returns. The tests show a shared pattern: read structured data where the markup carries
 * it, fall back to trimmed element text otherwise, and return a fixed-shape result with empty
 * defaults when the expected container is missing. The discussion-detail extractor also rewrites
 * links in post bodies when given the page's address. The digest extractor picks sections by a
 * list of selectors with headings or, when none match, by the page's own headings.
 */
#include "tessalykit/managebac/detail_parsers.h"

#include <gtest/gtest.h>

#include "tests/managebac/parser_fixtures.h"

namespace tessalykit::managebac {
namespace {

using testing::page;

// A row's data attribute gives the name and download link when it parses to an object with a text
// name; otherwise name and meta are both the row text and the link is empty, which is why the
// third name keeps its size.
TEST(ExtractFilesTest, EmbeddedJsonOrTheRowText) {
  const json files = extract_files(page("files.html"));
  const json expected = json::parse(R"([
    {"name": "IA guide 2026.pdf",
     "url": "/files/download/ia-guide.pdf?signature=abc&expires=2160",
     "meta": "IA guide 2026.pdf 47 KB Dec 4, 2026 Ms. Chen"},
    {"name": "公式表.docx", "url": "/files/download/formulae.docx?signature=def",
     "meta": "公式表.docx 12 KB"},
    {"name": "Past paper 2019.pdf 1.2 MB", "url": "", "meta": "Past paper 2019.pdf 1.2 MB"},
    {"name": "Syllabus.pdf", "url": "", "meta": "Syllabus.pdf"}])");
  EXPECT_EQ(files, expected);
  // JSON that is not a map, or a name that is not text, falls back the same way.
  const json odd = extract_files(
      R"(<div class="row file" data-ec3-info='[1]'>A.pdf</div>
         <div class="row file" data-ec3-info='{"name": 5, "download_url": null}'>B.pdf</div>)");
  EXPECT_EQ(odd, json::parse(R"([{"name":"A.pdf","url":"","meta":"A.pdf"},
                                 {"name":"B.pdf","url":"","meta":"B.pdf"}])"));
  // A page with no file rows gives an empty array, not null.
  EXPECT_EQ(extract_files("<p>none</p>"), json::array());
}

TEST(ExtractTaskDetailTest, HeadCardDescriptionAndDropbox) {
  const json detail = extract_task_detail(page("task_detail.html"));
  // The description runs on through the later blocks, so the attachment name and the dropbox line
  // reappear after it, joined by newlines.
  EXPECT_EQ(detail, json::parse(R"({
    "title": "Internal Assessment: first draft", "category": "Summative", "kind": "Essay",
    "status": "Pending", "due_badge": "Dec 18", "past_due": false,
    "due_text": "Due Friday, Dec 18, 11:59 PM", "score": "18 / 20 pts",
    "dropbox": "Dropbox No files submitted yet",
    "description": "Write the first draft of your IA. Use the template provided.\ntemplate.docx\nDropbox No files submitted yet"})"));
}

TEST(ExtractTaskDetailTest, FallbacksAndDefaults) {
  const json defaults = extract_task_detail("<html><body><p>Gone</p></body></html>");
  EXPECT_EQ(defaults["title"], "");
  EXPECT_EQ(defaults["category"], nullptr);
  EXPECT_EQ(defaults["past_due"], false);
  // Without the task container the result still has all ten keys, filled with empty text, null or
  // false.
  EXPECT_EQ(defaults.size(), 10u);

  const json plain = extract_task_detail(
      R"(<div class="core-task-show"><div class="fusion-card-item"><div class="h4 title">
         Poster </div><div class="date-badge past-due">Nov 3</div>
         <div class="assessment">Marked: 7</div></div>
         <p>Make a poster.</p><div class="recent-discussions">x</div><p>after</p></div>)");
  EXPECT_EQ(plain["title"], "Poster");
  EXPECT_EQ(plain["past_due"], true);
  EXPECT_EQ(plain["due_badge"], "Nov 3");
  EXPECT_EQ(plain["score"], "Marked: 7");  // no "x / y pts" form: the whole text
  // The description stops at the recent-discussions block, so the paragraph after that block is
  // left out.
  EXPECT_EQ(plain["description"], "Make a poster.");
  EXPECT_EQ(plain["dropbox"], "");
}

TEST(ExtractDiscussionsTest, ThreadsAuthorsAndAttachments) {
  const json threads = extract_discussions(page("discussions.html"));
  // The id is the number from the element id, a thread without a title gets a placeholder, and
  // every attachment name is listed.
  EXPECT_EQ(threads, json::parse(R"js([
    {"id": "30001", "title": "Lab safety questions", "author": "Mr. Okafor",
     "category": "Physics HL",
     "preview": "Please read the lab safety sheet before Thursday. Ask questions below.",
     "attachments": ["safety.pdf"]},
    {"id": "30002", "title": "Study group", "author": "Lin Wei", "category": "TOK",
     "preview": "Anyone free on Saturday?", "attachments": []},
    {"id": "30003", "title": "Formula sheet", "author": "Ana Souza", "category": "Physics HL",
     "preview": "", "attachments": ["a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"]},
    {"id": "30004", "title": "(无标题)", "author": "", "category": "", "preview": "",
     "attachments": []}])js"));
}

TEST(ExtractDiscussionsTest, AuthorBranches) {
  struct Case {
    const char* author_html;
    const char* author;
    const char* category;
  };
  // With links, the first link is the author and the last one the category; plain text is split at
  // its first " in " only, and "posted in" after a linked author marks the category.
  const Case cases[] = {
      {R"(<a>A1</a> in <a>Physics HL</a>)", "A1", "Physics HL"},
      {R"(<a>A1</a>, <a>x</a> and <a>Group 4</a>)", "A1", "Group 4"},
      {R"(<a>Ms. Lin</a> posted in Chinese B SL)", "Ms. Lin", "Chinese B SL"},
      {R"(<a>Ms. Lin</a> posted)", "Ms. Lin", ""},
      {R"(<a>Quinn</a>)", "Quinn", ""},
      {"A2 in TOK", "A2", "TOK"},
      {"A2 in TOK in May", "A2", "TOK in May"},
      {"Admin", "Admin", ""},
  };
  for (const Case& c : cases) {
    const json t = extract_discussions(std::string(R"(<div class="discussion" id="discussion_1">
        <div class="author">)") + c.author_html +
                                       "</div></div>");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["author"], c.author) << c.author_html;
    EXPECT_EQ(t[0]["category"], c.category) << c.author_html;
  }
  // A plain author text is cut to 80 characters.
  const json long_author =
      extract_discussions(R"(<div class="discussion" id="discussion_1"><div class="author">)" +
                          std::string(100, 'a') + "</div></div>");
  EXPECT_EQ(long_author[0]["author"].get<std::string>().size(), 80u);
}

TEST(ExtractDiscussionDetailTest, MainPostAndReplies) {
  const json thread = extract_discussion_detail(page("discussion_detail.html"));
  EXPECT_EQ(thread["title"], "Lab safety questions");
  const json& main = thread["main"];
  EXPECT_EQ(main["author"], "Mr. Okafor");
  EXPECT_EQ(main["category"], "Physics HL");
  EXPECT_EQ(main["date"], "Friday, Dec 4, 2026 at 5:13 PM");
  // body_html keeps the markup untouched, script included, while body_text drops the tags and
  // turns &amp; into &.
  EXPECT_EQ(main["body_html"],
            "<div class=\"fr-view\"><p>Please read the <b>lab safety</b> sheet &amp; sign "
            "it.</p><script>track()</script></div>");
  EXPECT_EQ(main["body_text"], "Please read the lab safety sheet & sign it.");
  EXPECT_EQ(main["attachments"], json::array({"safety.pdf"}));

  // The reply without a body is left out.
  const json& comments = thread["comments"];
  ASSERT_EQ(comments.size(), 3u);
  struct Expected {
    const char* id;
    const char* author;
    const char* date;
    const char* body;
    bool is_private;
  };
  const Expected expected[] = {
      {"40001", "Lin Wei", "Saturday, Dec 5, 2026 at 9:02 AM",
       "Do we need goggles for the optics lab?", false},
      // " Replying" does not end the date: only whole words do.
      {"40002", "Mr. Okafor", "Saturday, Dec 5, 2026 at 10:30 AM Replying",
       "Yes, goggles are required.", true},
      // Without "Posted on": the author up to "|", no date.
      {"40003", "Ana Souza", "", "Thanks!", false},
  };
  for (std::size_t i = 0; i < comments.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(comments[i]["id"], expected[i].id);
    EXPECT_EQ(comments[i]["author"], expected[i].author);
    EXPECT_EQ(comments[i]["date"], expected[i].date);
    EXPECT_EQ(comments[i]["body_text"], expected[i].body);
    EXPECT_EQ(comments[i]["private"], expected[i].is_private);
    EXPECT_EQ(comments[i]["category"], "");
  }
  // body_html keeps the reply's own wrapper element as written.
  EXPECT_EQ(comments[1]["body_html"], "<div class=\"body\">Yes, goggles are required.</div>");
}

TEST(ExtractDiscussionDetailTest, BodyLinksAreMadeWholeAgainstThePage) {
  const std::string page_html =
      R"(<div class="discussion" id="discussion_7"><h4 class="h4 title">T</h4>
    <div class="fr-view"><a href="/student/classes/1/files">files</a> <a href="notes.pdf">notes</a>
    <a href="https://other.test/x">elsewhere</a> <a href="#top">top</a> <img src="/img/a.png"></div></div>)";
  const std::string page_url = "https://mb.school.test/student/classes/1/discussions/7";
  // Links are resolved against the page address: a path from the root takes the host, a bare name
  // takes the page's directory, absolute and fragment-only links stay, and img src is rewritten as
  // well.
  EXPECT_EQ(
      extract_discussion_detail(page_html, page_url)["main"]["body_html"],
      "<div class=\"fr-view\"><a href=\"https://mb.school.test/student/classes/1/files\">files</a> "
      "<a href=\"https://mb.school.test/student/classes/1/discussions/notes.pdf\">notes</a>\n"
      "    <a href=\"https://other.test/x\">elsewhere</a> <a href=\"#top\">top</a> "
      "<img src=\"https://mb.school.test/img/a.png\"></div>");
  // Without the page's address the markup stays as written.
  EXPECT_NE(extract_discussion_detail(page_html)["main"]["body_html"].get<std::string>().find(
                "href=\"notes.pdf\""),
            std::string::npos);
}

TEST(ExtractDiscussionDetailTest, PageWithoutThread) {
  // No thread container means an empty title, a null main post and no comments.
  EXPECT_EQ(extract_discussion_detail("<p>Not found</p>"),
            json::parse(R"({"title": "", "main": null, "comments": []})"));
}

TEST(ExtractUnitsTabTest, TextOrEmpty) {
  const json units = extract_units_tab(page("units_10001.html"));
  EXPECT_EQ(units["text"], "Unit 3: Calculus Nov 24 – Jan 23 Unit 4: Probability Jan 24 – Mar 14");
  EXPECT_EQ(units["empty"], false);
  EXPECT_EQ(extract_units_tab(page("units_10002.html")),
            json::parse(R"({"text": "", "empty": true})"));
  // The "No records found" message and a page without the tab both count as empty.
  EXPECT_EQ(extract_units_tab("<div class='units-list-tab'>No records found</div>")["empty"], true);
  EXPECT_EQ(extract_units_tab("<p>x</p>")["empty"], true);
}

TEST(ExtractCoreDigestTest, FocusSectionsWithoutNoise) {
  // Each pair maps a selector to the heading its sections get; the number follows the element's
  // position, not its rank among kept sections.
  const Focus cas_focus = {{".aims-and-goals", "Aims & Goals 目标"},
                           {".statuses-legend", "进度状态图例"},
                           {".card-body", "官方指南"}};
  const json cas = extract_core_digest(page("cas.html"), cas_focus);
  // Six cards remain once menu, sidebar, footer and cookie pop-up are gone: the
  // first four are numbered, and the empty third one is left out.
  EXPECT_EQ(cas, json::parse(R"({"title": "Creativity, Activity, Service", "sections": [
    {"h": "Aims & Goals 目标", "text": "Aims & Goals Develop new skills through at least one project."},
    {"h": "进度状态图例", "text": "Approved Needs approval Completed"},
    {"h": "官方指南 1", "text": "Learning outcome 1: Identify own strengths."},
    {"h": "官方指南 2", "text": "Learning outcome 2: Demonstrate challenges undertaken."},
    {"h": "官方指南 4", "text": "Learning outcome 4: Show commitment."}]})"));

  const json ee = extract_core_digest(page("ee.html"), {{".pbl-worksheet", "EE 工作表"},
                                                        {".js-core-project-documents", "EE 文档"}});
  // Of the two selectors only one yields a section on this page; the title comes from the page,
  // not from the focus list.
  ASSERT_EQ(ee["sections"].size(), 1u);
  EXPECT_EQ(ee["sections"][0]["h"], "EE 工作表");
  EXPECT_EQ(ee["title"], "Extended Essay");
}

TEST(ExtractCoreDigestTest, HeadingsWhenNoFocusMatches) {
  const json digest = extract_core_digest(
      R"(<h1>EE</h1><nav><h2>Menu</h2><p>m</p></nav>
         <h2>Reflections</h2><p>First.</p><p>First.</p><div>Second.</div><p> </p>
         <h3>Dates</h3><p>Due May.</p>
         <h2>Reflections</h2><p>Repeated heading.</p>
         <h2>Empty</h2><h3></h3><p>orphan</p>)",
      {{".missing", "x"}});
  // With no focus match, sections come from the headings outside nav: a repeated paragraph and a
  // blank one are dropped, a heading seen before gives no new section, and a heading with no text
  // under it or an empty heading gives none.
  EXPECT_EQ(digest, json::parse(R"({"title": "EE", "sections": [
      {"h": "Reflections", "text": "First.\nSecond."},
      {"h": "Dates", "text": "Due May."}]})"));
  // At most ten sections.
  std::string many;
  for (int i = 0; i < 12; ++i) {
    many += "<h2>H" + std::to_string(i) + "</h2><p>t</p>";
  }
  EXPECT_EQ(extract_core_digest(many)["sections"].size(), 10u);
  // Empty input still gives both keys.
  EXPECT_EQ(extract_core_digest(""), json::parse(R"({"title": "", "sections": []})"));
}

}  // namespace
}  // namespace tessalykit::managebac
