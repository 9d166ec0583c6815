// Handing a file in to a ManageBac task, against the test site: where the form
// is found, what the upload carries, and every way it can fail.

#include "tessalykit/managebac/task_submission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tests/app/support/courses_site.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::CoursesSiteTest;
using testing::FakeManageBac;
using testing::kMbPassword;
using testing::Upload;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The exact message for a task whose pages offer no submission entry, compared whole in several
// tests.
constexpr const char* kNoEntry =
    "这个任务的页面上没有找到可用的提交入口(可能已截止、类型不支持网上提交, 或需要老师开放), "
    "请到 ManageBac 网页手动提交";

// A page holding `body`, with a CSRF meta tag when `meta_token` is given.
std::string page(const std::string& body, const std::string& meta_token = "") {
  std::string head = "<meta charset=\"utf-8\"><title>Task | ManageBac</title>";
  // The meta tag is added only for a non-empty token, so the default argument gives a page without
  // one.
  if (!meta_token.empty()) head += "<meta name=\"csrf-token\" content=\"" + meta_token + "\">";
  return "<!DOCTYPE html><html><head>" + head + "</head><body><main>" + body +
         "</main></body></html>";
}

// A page with the upload form the site's route accepts, posting to `action`.
std::string upload_form(const std::string& action) {
  // The hidden _method=patch and a token are both included because the test site accepts the
  // upload only with them; a form lacking _method fails with 404 further down.
  return page("<form action=\"" + action +
              "\" method=\"post\">"
              "<input type=\"hidden\" name=\"_method\" value=\"patch\">"
              "<input type=\"hidden\" name=\"authenticity_token\" value=\"t\">"
              "<input type=\"file\" name=\"f\"></form>");
}

class TaskSubmissionTest : public CoursesSiteTest {
 protected:
  // The base fixture has to start the site before settings are written and the service is built
  // over them.
  void SetUp() override {
    CoursesSiteTest::SetUp();
    write_settings(kMbPassword);
    config.emplace(Config::load());
    courses = std::make_unique<CoursesService>(*config, clock, DropStale{}, CoursesOptions{0, 0});
    // A name with spaces and non-ASCII characters checks that the file name reaches the upload
    // unchanged.
    file = files.path() / "Essay draft 终稿.pdf";
    testing::write_file(file, content);
  }

  std::string submit(const std::string& class_id, const std::string& task_id) {
    return courses->submit_task(class_id, task_id, file);
  }
  // The message of the TessalyError a submission raises.
  std::string failure(const std::string& class_id, const std::string& task_id) {
    // Returns the message, or a sentinel when nothing was thrown, so a test can compare strings in
    // both cases.
    try {
      submit(class_id, task_id);
    } catch (const TessalyError& e) {
      return e.what();
    }
    return "(no TessalyError)";
  }
  static Fields sorted(Fields fields) {
    // Sorting removes the order of the posted fields from the comparison.
    std::sort(fields.begin(), fields.end());
    return fields;
  }

  std::optional<Config> config;
  std::unique_ptr<CoursesService> courses;
  testing::TempDir files;
  fs::path file;
  // The explicit length of 17 keeps the embedded NUL and the 0xff byte; the C-string constructor
  // alone would stop at the NUL.
  const std::string content = std::string("%PDF-1.7\0\xff binary", 17);
};

// The GET form is skipped. From the POST form, only named hidden inputs are sent, and the later
// dropbox[kind] wins. The named submit button is added, and an uppercase FILE type still marks the
// file part. The form's own token beats the meta tag for both the field and the header.
TEST_F(TaskSubmissionTest, FormOnTheTaskPageIsPostedWithExactlyItsHiddenFields) {
  site.set_page("/student/classes/10001/core_tasks/50004", page(R"(
      <form action="/student/classes/10001/core_tasks/50004/dropbox" method="get">
        <input type="file" name="not_this_one"></form>
      <form action="/student/classes/10001/core_tasks/50004/dropbox/upload" method="POST"
            enctype="multipart/form-data">
        <input type="hidden" name="_method" value="patch">
        <input type="hidden" name="authenticity_token" value="form-token-7">
        <input type="hidden" name="dropbox[file_cache]">
        <input type="hidden" name="dropbox[kind]" value="first">
        <input type="hidden" name="dropbox[kind]" value="second">
        <input type="hidden" value="nameless">
        <input type="text" name="dropbox[note]" value="not hidden">
        <input type="FILE" name="dropbox[assets_attributes][0][file]">
        <button type="submit" name="commit" value="Upload">Upload</button>
      </form>)",
                                                                "meta-token-unused"));
  // A successful post returns this exact confirmation text.
  EXPECT_EQ(submit("10001", "50004"), "已提交(请到 ManageBac 网页确认)");

  const auto uploads = site.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const Upload& u = uploads[0];
  EXPECT_EQ(u.path, "/student/classes/10001/core_tasks/50004/dropbox/upload");
  EXPECT_EQ(sorted(u.fields), (Fields{{"_method", "patch"},
                                      {"authenticity_token", "form-token-7"},
                                      {"commit", "Upload"},
                                      {"dropbox[file_cache]", ""},
                                      {"dropbox[kind]", "second"}}));
  EXPECT_EQ(u.csrf_header, "form-token-7");
  // The upload carried the logged-in session cookies.
  EXPECT_TRUE(u.signed_in);
  EXPECT_EQ(u.file_field, "dropbox[assets_attributes][0][file]");
  EXPECT_EQ(u.file_name, "Essay draft 终稿.pdf");
  EXPECT_EQ(u.file_content, content);
}

TEST_F(TaskSubmissionTest, TokenAndFieldNamesFallBackInOrder) {
  struct Case {
    const char* label;
    std::string html;
    const char* token;       // expected in the field and the header; empty: neither
    const char* file_field;  // expected name of the file part
    const char* commit;      // the submit control's field, empty: none
  };
  // First case: the token comes from an input outside the form, and a nameless file input gets the
  // default part name. Second: the form's token is empty, so the meta tag supplies it, and the
  // named submit button adds its field "go".
  const Case cases[] = {
      {"token from the page's input",
       "<input type=\"hidden\" name=\"authenticity_token\" value=\"page-input\">"
       "<form action=\"/x/dropbox/upload\" method=\"post\">"
       "<input type=\"hidden\" name=\"_method\" value=\"patch\">"
       "<input type=\"file\"><input type=\"submit\" value=\"Go\"></form>",
       "page-input", "dropbox_assets_attributes_0_file", ""},
      {"token from the meta tag",
       page("<form action=\"/x/dropbox/upload\" method=\"post\">"
            "<input type=\"hidden\" name=\"_method\" value=\"patch\">"
            "<input type=\"hidden\" name=\"authenticity_token\" value=\"\">"
            "<input type=\"file\" name=\"f\"><input type=\"submit\" name=\"go\" value=\"Go\">"
            "</form>",
            "meta-token"),
       "meta-token", "f", "Go"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    site.set_page("/student/classes/10001/core_tasks/50004", c.html);
    const std::size_t before = site.uploads().size();
    EXPECT_EQ(submit("10001", "50004"), "已提交(请到 ManageBac 网页确认)");
    ASSERT_EQ(site.uploads().size(), before + 1);
    const Upload u = site.uploads().back();
    EXPECT_EQ(u.csrf_header, c.token);
    EXPECT_EQ(u.file_field, c.file_field);
    const bool has_commit = std::any_of(u.fields.begin(), u.fields.end(), [&](const auto& f) {
      return f.first == "go" && f.second == c.commit;
    });
    // A commit field is expected only when the case names a value.
    EXPECT_EQ(has_commit, *c.commit != '\0');
  }

  // No token anywhere: no header, and the site refuses the upload.
  site.set_page("/student/classes/10001/core_tasks/50004",
                page("<form action=\"/x/dropbox/upload\" method=\"post\">"
                     "<input type=\"hidden\" name=\"_method\" value=\"patch\">"
                     "<input type=\"file\" name=\"f\"></form>"));
  EXPECT_EQ(
      failure("10001", "50004"),
      "提交失败: HTTP 422 (POST " + base +
          "/x/dropbox/upload) — 请到 ManageBac 网页手动提交, 若反复出现请把此提示反馈给开发者");
  EXPECT_EQ(site.uploads().back().csrf_header, "");
}

TEST_F(TaskSubmissionTest, WhereTheFormIsFound) {
  const std::string task = "/student/classes/10001/core_tasks/50004";
  const std::string form = upload_form("/student/classes/10001/tasks/50004/dropbox/upload");

  // The task's dropbox link is followed: the form is on the page it leads to.
  site.set_page(task, page("<a href=\"/student/classes/10001/core_tasks/12345/dropbox\">other</a>"
                           "<a href=\"" +
                           task + "/dropbox?from=card\">Submit Coursework</a>"));
  site.set_page(task + "/dropbox", form);
  submit("10001", "50004");
  EXPECT_EQ(site.requests(task + "/dropbox"), 1);
  EXPECT_EQ(site.requests("/student/classes/10001/core_tasks/12345/dropbox"), 0);
  EXPECT_EQ(site.uploads().back().path, "/student/classes/10001/tasks/50004/dropbox/upload");

  // No form and no link: the candidate pages in their order; the third one has it.
  site.set_page(task, page("<p>Nothing to hand in here.</p>"));
  site.set_page(task + "/dropbox", page("<p>Closed.</p>"));
  site.set_page("/student/classes/10001/tasks/50004/dropbox", form);
  const std::size_t before = site.uploads().size();
  submit("10001", "50004");
  EXPECT_EQ(site.uploads().size(), before + 1);
  // Two in total, since the first scenario also requested this page.
  EXPECT_EQ(site.requests(task + "/dropbox"), 2);
  EXPECT_EQ(site.requests(task + "/dropbox_files/new"), 1);
  EXPECT_EQ(site.requests("/student/classes/10001/tasks/50004/dropbox"), 1);

  // The site's own dropbox page of a task whose card offers a submission.
  submit("10002", "60001");
  EXPECT_EQ(site.uploads().back().path, "/student/classes/10002/core_tasks/60001/dropbox/upload");
  EXPECT_EQ(site.uploads().back().csrf_header, "dropbox-token-60001");
  EXPECT_EQ(site.requests("/student/classes/10002/core_tasks/60001/dropbox_files/new"), 0);
}

TEST_F(TaskSubmissionTest, TaskThatMovedIsFoundUnderItsClass) {
  // 50001 is listed under class 10001 only.
  EXPECT_EQ(submit("10002", "50001"), "已提交(请到 ManageBac 网页确认)");
  EXPECT_EQ(site.requests("/student/classes/10002/core_tasks/50001"), 1);
  EXPECT_EQ(site.uploads().back().path, "/student/classes/10001/core_tasks/50001/dropbox/upload");

  EXPECT_EQ(failure("10001", "99999"),
            "找不到任务 99999(在课程 10001 和当前所有课程里都没有): 任务可能已被删除/归档, "
            "请到 ManageBac 网页确认后再试");
  // 5000 is a prefix of listed ids but no task of its own.
  EXPECT_EQ(failure("10002", "5000").rfind("找不到任务 5000(", 0), 0u);
}

TEST_F(TaskSubmissionTest, TaskTwelveNeverTakesTheDropboxOfTask123) {
  const std::string twelve = "/student/classes/10001/core_tasks/12";
  const std::string form = upload_form("/student/classes/10001/tasks/123/dropbox/upload");
  // Links to tasks 123 and 1234, even one whose query mentions 12, must not be taken for task 12,
  // so neither page is ever requested.
  site.set_page(twelve, page("<a href=\"/student/classes/10001/tasks/123/dropbox\">123</a>"
                             "<a href=\"/student/classes/10001/core_tasks/1234/dropbox?task=12\">"
                             "1234</a>"));
  site.set_page("/student/classes/10001/tasks/123/dropbox", form);
  site.set_page("/student/classes/10001/core_tasks/1234/dropbox", form);
  EXPECT_EQ(failure("10001", "12"), kNoEntry);
  EXPECT_TRUE(site.uploads().empty());
  EXPECT_EQ(site.requests("/student/classes/10001/tasks/123/dropbox"), 0);
  EXPECT_EQ(site.requests("/student/classes/10001/core_tasks/1234/dropbox"), 0);
}

TEST_F(TaskSubmissionTest, FailuresHaveTheirOwnMessages) {
  const std::string task = "/student/classes/10001/core_tasks/50004";
  struct Case {
    const char* label;
    std::string task_page;
    std::optional<std::string> linked_page;  // served at {task}/dropbox
    std::string message;                     // exact, or the start of it
  };
  // Cases: a closed task, a link to a page without a form, a link that answers 404, and a form
  // missing the method override.
  const Case cases[] = {
      {"closed task", page("<p>Submissions are closed.</p>"), std::nullopt, kNoEntry},
      {"link to a page without form", page("<a href=\"" + task + "/dropbox\">Submit</a>"),
       page("<p>Ask your teacher.</p>"), "提交页里没有找到上传表单, 请到 ManageBac 网页手动提交"},
      {"link that does not open",
       page("<a href=\"/student/classes/10001/core_tasks/50004/dropbox_files/50004\">Submit</a>"),
       std::nullopt, "提交页打不开: 服务器返回 HTTP 404 ("},
      {"form without the method override",
       page("<form action=\"/d/dropbox/upload\" method=\"post\">"
            "<input type=\"hidden\" name=\"authenticity_token\" value=\"t\">"
            "<input type=\"file\" name=\"f\"></form>"),
       std::nullopt, "提交失败: HTTP 404 (POST " + base + "/d/dropbox/upload) — "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    site.set_page(task, c.task_page);
    // Pages set in earlier cases stay on the site; only the linked page is replaced when a case
    // gives one.
    if (c.linked_page) site.set_page(task + "/dropbox", *c.linked_page);
    const std::string message = failure("10001", "50004");
    // Compares by prefix, since some messages end with a URL or detail that varies.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }

  // The session ended while the file was on its way: not reported as handed in.
  site.set_upload_session_expired(true);
  EXPECT_EQ(failure("10002", "60001"),
            "提交失败: ManageBac 会话已过期, 文件没有交上去, 请重新登录后再试");

  // A file that cannot be read fails with the file system's error.
  site.set_upload_session_expired(false);
  // A path that does not exist makes the read fail, raising a NamedError of kind "OSError".
  file = files.path() / "gone.pdf";
  try {
    submit("10002", "60001");
    ADD_FAILURE() << "no error";
  } catch (const NamedError& e) {
    EXPECT_EQ(e.kind(), "OSError");
  }
  // A task id containing "/" and ".." raises ValueError.
  EXPECT_THROW(courses->submit_task("10001", "1/../2", file), ValueError);
}

TEST_F(TaskSubmissionTest, NothingLeavesTheManageBacSite) {
  FakeManageBac other;
  const std::string elsewhere = other.start();
  const std::string task = "/student/classes/10001/core_tasks/50004";
  // Every refusal quotes the other site's address, for a form action and for a link alike.
  const std::string refused = "ManageBac 以外的网站(" + elsewhere + ")";

  site.set_page(task, upload_form(elsewhere + task + "/dropbox/upload"));
  std::string message = failure("10001", "50004");
  EXPECT_NE(message.find(refused), std::string::npos) << message;

  site.set_page(task, page("<a href=\"" + elsewhere + task + "/dropbox\">Submit</a>"));
  message = failure("10001", "50004");
  EXPECT_EQ(message.rfind("提交页打不开: ", 0), 0u) << message;
  EXPECT_NE(message.find(refused), std::string::npos) << message;

  EXPECT_TRUE(site.uploads().empty());
  EXPECT_TRUE(other.uploads().empty());
  EXPECT_EQ(other.requests(task + "/dropbox"), 0);

  // An upload the site sends on with 307 or 308 is not posted a second time,
  // to another server or anywhere: the file did not arrive.
  for (const int status : {307, 308}) {
    SCOPED_TRACE(status);
    site.set_page(task, upload_form(task + "/dropbox/upload"));
    site.set_upload_redirect(status, elsewhere + task + "/dropbox/upload");
    message = failure("10001", "50004");
    EXPECT_EQ(message.rfind("提交失败: HTTP " + std::to_string(status), 0), 0u) << message;
  }
  EXPECT_TRUE(other.uploads().empty());
}

}  // namespace
}  // namespace tessalykit
