#pragma once
// Parsers of the ManageBac pages the courses view opens on demand: a class's
// files, one task's detail, a class's discussions and one thread with its
// replies, the units tab, and the CAS and Extended Essay overviews. Pure
// functions from page text to plain maps that go to the front-end unchanged;
// missing elements give the defaults described with each function.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::managebac {

// [{"name", "url", "meta"}] from the "div.row.file" rows; "url" is the short-lived
// signed download link of the row's embedded JSON, or empty.
json extract_files(std::string_view html);

// {"title", "category", "kind", "status", "due_badge", "past_due", "due_text",
//  "score", "dropbox", "description"}.
json extract_task_detail(std::string_view html);

// [{"id", "title", "author", "category", "preview", "attachments"}].
json extract_discussions(std::string_view html);

// {"title", "main": post or null, "comments": [post]}; a post has "author",
// "category", "date", "body_html" (the body element's markup), "body_text",
// "attachments", and for comments "id" and "private". With `page_url`, the
// address the page came from, the links and pictures of body_html are
// written as absolute addresses against it.
json extract_discussion_detail(std::string_view html, std::string_view page_url = {});

// {"text", "empty"}.
json extract_units_tab(std::string_view html);

// {"title", "sections": [{"h", "text"}]} of an overview page: the sections
// named by the focus list (CSS selector, heading), or failing those the page's
// h2/h3 headings with the text that follows them. Navigation and other noise is
// left out.
using Focus = std::vector<std::pair<std::string, std::string>>;
json extract_core_digest(std::string_view html, const Focus& focus = {});

}  // namespace tessalykit::managebac
