// The mailbox service against the scripted double of the school's provider
// (IMAP over TLS on a loopback port, the fixture mailbox, the provider's login
// refusals and envelope-form address fields).

#include "tessalykit/app/mail/mail_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tests/app/support/mail_test_support.h"
#include "tests/fakes/imap/fake_imap_server.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using fakes::FakeImapOptions;
using fakes::FakeImapServer;
using testing::DesktopDouble;
using testing::kCode;
using testing::kStudent;
using testing::read_file;
using testing::read_json_file;

// The fixture folder that the double serves as its mailbox.
const fs::path kMailbox = fs::path(TQLL_TEST_FIXTURES) / "mail";
// A second credential the double accepts. It lets tests try fallbacks and check that no secret
// leaks into errors or the log.
constexpr const char* kWebPassword = "Web-3k2";

// The double serves the fixture mailbox and accepts either kCode or kWebPassword at LOGIN.
FakeImapOptions mailbox_options() {
  FakeImapOptions o;
  o.mailbox = kMailbox;
  o.password = kCode;
  o.web_password = kWebPassword;
  return o;
}

class MailServiceTest : public testing::IsolatedTest {
 protected:
  // Replaces any earlier double, so the commands, flags and connection counts that later checks
  // read belong to this start only.
  void start(FakeImapOptions options = mailbox_options()) {
    fake = std::make_unique<FakeImapServer>(std::move(options));
  }
  // Settings for the double's account, and a service reading them.
  MailService& service(std::optional<std::string> code = kCode,
                       std::optional<std::string> password = std::nullopt,
                       std::string email = kStudent) {
    // With no double running, port 1 and an empty CA path are written, so the settings file is
    // still complete.
    testing::write_mail_settings({email, FakeImapServer::host(), fake ? fake->port() : 1, 0,
                                  fake ? fake->ca_file().string() : "", code, password});
    // Config is reloaded from the settings just written and the service is rebuilt on it, so
    // cached counts or harvests from an earlier call cannot carry over.
    cfg = std::make_unique<Config>(Config::load());
    mail = std::make_unique<MailService>(*cfg, clock, desktop.desktop());
    return *mail;
  }
  // Counts LOGIN commands recorded by the current double. The per-case loop calls start() each
  // time, so each case counts only its own logins.
  int logins() const {
    const auto commands = fake->commands();
    return static_cast<int>(std::count_if(commands.begin(), commands.end(), [](const auto& c) {
      return c.find(" LOGIN ") != std::string::npos;
    }));
  }
  // "(none)" marks a uid the double does not know, which keeps it apart from a known message with
  // no flags.
  std::vector<std::string> flags(std::uint32_t uid) const {
    return fake->flags("INBOX", uid).value_or(std::vector<std::string>{"(none)"});
  }

  // Manual time: advance moves it forward, and shift_wall changes only the wall clock, as the
  // unread-count test relies on.
  ManualClock clock{from_local(2026, 3, 9, 8, 0, 0)};
  // Records the files the service opens, with Downloads under the isolated home.
  DesktopDouble desktop{env.home() / "Downloads"};
  std::unique_ptr<FakeImapServer> fake;
  std::unique_ptr<Config> cfg;
  std::unique_ptr<MailService> mail;
};

// The message of the TessalyError `f` raises ("" when it raises none).
template <typename F>
std::string error_of(F&& f) {
  // Only TessalyError is caught, so any other exception still fails the test.
  try {
    f();
  } catch (const TessalyError& e) {
    return e.what();
  }
  return "";
}

TEST_F(MailServiceTest, LoginAttemptsAndTheirHints) {
  // The general checklist expected at the end of every login error.
  const std::string checklist =
      "。通用检查: ① 服务器 imap.qiye.163.com(网页入口 https://mail.qiye.163.com);"
      "② 网页版开启 IMAP/SMTP 服务;③ 使用「客户端授权码」而不是网页登录密码";
  // The extra hint expected after an authentication failure.
  const std::string auth_hint =
      "。认证失败: 网易企业邮 IMAP/SMTP 服务需要使用「客户端授权码」登录, 而不是网页登录密码。"
      "请登录 https://mail.qiye.163.com → 设置 → 客户端设置 → 开启 IMAP/SMTP "
      "服务并生成客户端授权码, 然后在设置页面填写客户端授权码";
  struct Case {
    const char* name;
    bool imap_disabled;
    std::optional<std::string> code, password;
    int logins;
    std::string error;  // empty: the login works
  };
  // Worked cases: "Old-Code" is refused, then kCode given as the web password works, which makes 2
  // logins. " Old-Code " equals the refused code once trimmed, so it is skipped and only 1 login
  // is made. When both are refused, the first refusal is the one reported.
  const Case cases[] = {
      {"the code wins over the web password", false, kCode, kWebPassword, 1, ""},
      {"a refused code falls back to a different web password", false, "Old-Code", kCode, 2, ""},
      {"both refused: the first failure is reported", false, "Old-Code", kWebPassword, 2,
       "IMAP 连接/登录失败: [AUTHENTICATIONFAILED] LOGIN Login error password error" + auth_hint +
           checklist},
      {"the web password that was just tried is not tried again", false, "Old-Code", " Old-Code ",
       1, "IMAP 连接/登录失败: [AUTHENTICATIONFAILED]"},
      {"only the web password, which the provider refuses", false, std::nullopt, kWebPassword, 1,
       "IMAP 连接/登录失败: LOGIN Login error password error ERR.LOGIN.REQCODE。"
       "ERR.LOGIN.REQCODE = 服务器要求客户端授权码, 但提供的凭据无效或已过期。\n"
       "解决方法:\n"
       "  1. 登录 https://mail.qiye.163.com\n"
       "  2. 进入 设置 → 客户端设置\n"
       "  3. 确认 IMAP/SMTP 服务已开启\n"
       "  4. 删除旧授权码 → 新增授权码(会生成一个新的授权码字符串)\n"
       "  5. 把新授权码填到本应用的设置页里" +
           checklist},
      {"IMAP not enabled for the account", true, kCode, std::nullopt, 1,
       "IMAP 连接/登录失败: LOGIN Login error user suspended or IMAP service disabled "
       "ERR.ILLEGAL.EMAIL。ERR.ILLEGAL.EMAIL 通常表示该账号未开通 IMAP 客户端服务: 请登录 "
       "https://mail.qiye.163.com → 设置 → 客户端设置 → 开启 IMAP 并生成客户端授权密码; "
       "若已开启仍报错, 请联系学校管理员为你的账号开通客户端协议" +
           checklist},
  };
  for (const auto& c : cases) {
    FakeImapOptions o = mailbox_options();
    o.imap_disabled = c.imap_disabled;
    start(o);
    MailService& m = service(c.code, c.password);
    const std::string error = error_of([&] { m.unread_count(); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      // Only a prefix is compared because more text may follow, but the checklist must still
      // appear somewhere.
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name;
      EXPECT_NE(error.find(checklist), std::string::npos) << c.name;
    }
    // No credential may appear in any error message.
    for (const char* secret : {kCode, kWebPassword, "Old-Code"})
      EXPECT_EQ(error.find(secret), std::string::npos) << c.name;
    EXPECT_EQ(logins(), c.logins) << c.name;
  }
  // Nor in the log, across every case above.
  const std::string log = read_file(paths::log_dir() / "app.log");
  for (const char* secret : {kCode, kWebPassword, "Old-Code"})
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(MailServiceTest, ConnectionFailuresGetTheChecklistOnly) {
  // A port nobody listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  testing::write_mail_settings({kStudent, "127.0.0.1", ntohs(addr.sin_port), 0, "", kCode});
  Config closed_cfg = Config::load();
  const std::string refused = error_of([&] { MailService(closed_cfg, clock).list_mail(); });
  // rfind with position 0 is a prefix test.
  EXPECT_EQ(refused.rfind("IMAP 连接/登录失败: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("。通用检查: "), std::string::npos) << refused;
  // A refused connection is no authentication failure, so only the checklist follows.
  EXPECT_EQ(refused.find("认证失败"), std::string::npos) << refused;

  // A server whose certificate is not trusted is never logged in to.
  start();
  // An empty CA path means the double's certificate is not trusted.
  testing::write_mail_settings({kStudent, "127.0.0.1", fake->port(), 0, "", kCode});
  Config untrusted_cfg = Config::load();
  const std::string untrusted = error_of([&] { MailService(untrusted_cfg, clock).list_mail(); });
  EXPECT_EQ(untrusted.rfind("IMAP 连接/登录失败: ", 0), 0u) << untrusted;
  // The TLS check fails before any LOGIN is sent.
  EXPECT_EQ(logins(), 0);
}

TEST_F(MailServiceTest, WithoutACodeOrPasswordALoginIsRequired) {
  start();
  // The cases are: no code and no password; a code that is only blanks; and a web password with no
  // email address.
  for (const auto& [code, password, email] :
       {std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>{
            std::nullopt, std::nullopt, kStudent},
        {"  ", std::nullopt, kStudent},
        {std::nullopt, kWebPassword, ""}}) {
    MailService& m = service(code, password, email);
    EXPECT_THROW(m.list_mail(), LoginRequiredError);
    try {
      m.send("wang@school.test", "s", "b");
      ADD_FAILURE();
    } catch (const LoginRequiredError& e) {
      // The login error names the service that needs a login.
      EXPECT_STREQ(e.what(), "mail");
    }
  }
  // None of these cases opens a connection.
  EXPECT_EQ(fake->connections(), 0);
}

TEST_F(MailServiceTest, SettingTheAccountAndItsCode) {
  start();
  MailService& m = service(std::nullopt);
  // The email is trimmed. Blank hosts leave the current hosts as they were, so the IMAP host from
  // the settings stays.
  m.configure("  other@school.test ", "", " ");
  EXPECT_EQ(cfg->snapshot().mail_email, "other@school.test");
  EXPECT_EQ(cfg->snapshot().mail_imap_host, "127.0.0.1");
  m.configure(kStudent, "imap.example.test", "smtp.example.test");
  EXPECT_EQ(cfg->snapshot().mail_imap_host, "imap.example.test");
  EXPECT_EQ(cfg->snapshot().mail_smtp_host, "smtp.example.test");
  // Only in memory: the caller saves.
  EXPECT_EQ(Config::load().snapshot().mail_email, kStudent);

  // The address is trimmed for the key, and every whitespace character inside the code is removed:
  // " Code\n-7x 9\t" becomes "Code-7x9".
  m.set_authcode(" student@school.test ", " Code\n-7x 9\t");
  EXPECT_EQ(secrets::get("mail_authcode:student@school.test"), "Code-7x9");
  // A code of blanks only stores nothing, and the earlier code stays.
  m.set_authcode(kStudent, " \r\n ");
  EXPECT_EQ(secrets::get("mail_authcode:student@school.test"), "Code-7x9");
}

// The web password is stored exactly as typed (spaces may belong to it); a
// blank one, or one without an address, stores nothing and the old one stays.
TEST_F(MailServiceTest, WebPasswordIsStoredAsTyped) {
  start();
  MailService& m = service(std::nullopt, "Old-Web-1");
  struct Case {
    const char* email;
    const char* typed;
    bool stored;
    const char* kept;  // the stored password afterwards
  };
  const Case cases[] = {
      {kStudent, " Web 3k2 ", true, " Web 3k2 "},
      {" student@school.test ", "\tpass\t", true, "\tpass\t"},
      {kStudent, "   ", false, "\tpass\t"},
      {kStudent, "", false, "\tpass\t"},
      {"  ", "Other-1", false, "\tpass\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.typed + "]");
    // The return value says whether anything was stored. The address is trimmed before it forms
    // the key, and a blank address stores nothing.
    EXPECT_EQ(m.set_web_password(c.email, c.typed), c.stored);
    EXPECT_EQ(secrets::get(secrets::key::mail_password(kStudent)), c.kept);
  }
}

TEST_F(MailServiceTest, ListsNewestFirstWithoutMarkingRead) {
  start();
  MailService& m = service();
  const json rows = m.list_mail();
  const json expected = json::parse(R"([
    {"uid": "6", "subject": "Reminder to self", "from": "student@school.test",
     "date": "03-07 12:00", "seen": true},
    {"uid": "5", "subject": "Timetable change", "from": "Office <office@school.test>",
     "date": "03-06 07:05", "seen": false},
    {"uid": "4", "subject": "作业要求和成绩单", "from": "\"Zhang San\" <zhang.san@school.test>",
     "date": "03-05 21:30", "seen": false},
    {"uid": "3", "subject": "运动会通知", "from": "体育组 <sports@school.test>",
     "date": "03-04 10:00", "seen": false},
    {"uid": "2", "subject": "图书到期提醒", "from": "Library <library@school.test>",
     "date": "03-03 17:40", "seen": false},
    {"uid": "1", "subject": "数学课调到 302 教室", "from": "王老师 <wang@school.test>",
     "date": "03-02 08:15", "seen": false}])");
  // Rows come newest uid first. Uid 6 was already read, and dates are shown as month-day
  // hour:minute.
  EXPECT_EQ(rows, expected);
  // Listing fetched without setting \Seen on the unread messages.
  for (std::uint32_t uid = 1; uid <= 5; ++uid)
    EXPECT_TRUE(flags(uid).empty()) << uid;

  // The summary for the sibling program: the unread among the listed rows.
  const json school = read_json_file(paths::root() / "School");
  EXPECT_EQ(school["kind"], "tessaly-school");
  // Five of the six listed rows are unread.
  EXPECT_EQ(school["mail"]["unread"], 5);
  EXPECT_EQ(school["mail"]["fetched_at"], now_iso(clock));
  ASSERT_EQ(school["mail"]["recent"].size(), 6u);
  EXPECT_EQ(school["mail"]["recent"][1], (json{{"uid", "5"},
                                               {"from", "Office <office@school.test>"},
                                               {"subject", "Timetable change"},
                                               {"date", "03-06 07:05"},
                                               {"unread", true}}));

  // The newest two; then the unread only, which publishes nothing.
  fs::remove(paths::root() / "School");
  // Limit 2 gives uids 6 and 5. The summary is written again from those rows alone, so unread is 1
  // (only uid 5).
  const json two = m.list_mail(false, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["uid"], "6");
  EXPECT_EQ(two[1]["uid"], "5");
  EXPECT_EQ(read_json_file(paths::root() / "School")["mail"]["unread"], 1);
  fs::remove(paths::root() / "School");
  // Unread only with limit 3 gives 5, 4 and 3, and no summary file is written.
  const json unread = m.list_mail(true, 3);
  ASSERT_EQ(unread.size(), 3u);
  EXPECT_EQ(unread[0]["uid"], "5");
  EXPECT_EQ(unread[2]["uid"], "3");
  EXPECT_FALSE(fs::exists(paths::root() / "School"));
  // A limit of zero returns nothing.
  EXPECT_TRUE(m.list_mail(false, 0).empty());

  // Every search named no charset, every fetch peeked.
  for (const auto& command : fake->commands()) {
    EXPECT_EQ(command.find("CHARSET"), std::string::npos) << command;
    if (command.find("FETCH") != std::string::npos) {
      EXPECT_NE(command.find("BODY.PEEK["), std::string::npos) << command;
    }
  }
}

TEST_F(MailServiceTest, OlderPagesComeFromTheServersOwnSearch) {
  start();
  MailService& m = service();
  const auto uids = [](const json& page) {
    std::vector<std::string> out;
    for (const json& row : page["mails"])
      out.push_back(row["uid"]);
    return out;
  };
  struct Case {
    bool unseen_only;
    const char* before;
    long long limit;
    std::vector<std::string> uids;
    bool more;
  };
  // Worked case: before "5" with limit 2 gives 4 and 3, and more is true because 2 and 1 remain. A
  // "before" past the highest uid covers the whole mailbox, and "1" leaves nothing.
  const Case cases[] = {
      {false, "5", 2, {"4", "3"}, true},
      {false, "3", 5, {"2", "1"}, false},
      {false, "7", 6, {"6", "5", "4", "3", "2", "1"}, false},
      {true, "7", 3, {"5", "4", "3"}, true},  // the read one is left out
      {false, "1", 5, {}, false},
  };
  for (const Case& c : cases) {
    const json page = m.list_page(c.unseen_only, c.before, c.limit);
    EXPECT_EQ(uids(page), c.uids) << c.before;
    EXPECT_EQ(page["more"], c.more) << c.before;
  }
  EXPECT_EQ(m.list_page(false, "5", 2)["mails"][0]["subject"], "作业要求和成绩单");
  // The server chose the older mail; only the rows shown were fetched.
  const auto commands = fake->commands();
  // For before "5", the server was asked for uids 1 to 4 rather than the client filtering them.
  EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                         [](const std::string& c) {
                           return c.find("UID SEARCH UID 1:4") != std::string::npos;
                         }),
            commands.end());
  for (const auto& command : commands) {
    if (command.find("FETCH") == std::string::npos) continue;
    // Uid 6 is never fetched by any page, since no page shows it.
    EXPECT_EQ(command.find("FETCH 6"), std::string::npos) << command;
  }
  // A uid that is not digits is refused with the uid error.
  EXPECT_EQ(error_of([&] { m.list_page(false, "x", 5); }), "邮件编号应为数字");
}

TEST_F(MailServiceTest, SearchFindsSenderSubjectAndTextOnTheServer) {
  start();
  MailService& m = service();
  struct Case {
    const char* query;
    std::vector<std::string> uids;
  };
  const Case cases[] = {
      {"library", {"2"}},        // the sender's name, any case
      {"zhang.san", {"4"}},      // the sender's address
      {"运动会", {"3"}},         // a subject written in GB2312 encoded words
      {"红楼梦", {"2"}},         // words of the text only
      {"  Timetable  ", {"5"}},  // blanks around are not searched for
      {"school.test", {"6", "5", "4", "3", "2", "1"}},
      {"nothing like this", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    const json answer = m.search_mail(c.query);
    for (const json& row : answer["mails"])
      found.push_back(row["uid"]);
    EXPECT_EQ(found, c.uids) << c.query;
  }
  const json two = m.search_mail("school.test", 2);
  EXPECT_EQ(two["mails"].size(), 2u);
  EXPECT_EQ(two["more"], true);
  // A query of blanks only is refused with the prompt text.
  EXPECT_EQ(error_of([&] { m.search_mail("   "); }), "请输入要找的发件人、主题或正文里的字。");

  // No charset is named; Chinese text went as a literal of UTF-8, and a quote
  // in the query could not end the string early.
  m.search_mail("a\"b) ALL");
  bool literal = false, quoted = false;
  for (const auto& command : fake->commands()) {
    if (command.find("SEARCH") == std::string::npos) continue;
    EXPECT_EQ(command.find("CHARSET"), std::string::npos) << command;
    // "运动会" is three 3-byte characters, so the query goes as a 9-byte literal: FROM {9} followed
    // by the raw bytes.
    literal = literal || command.find("FROM {9}\r\n运动会") != std::string::npos;
    // The quote is escaped with a backslash inside a quoted string, so the query text cannot close
    // the string early.
    quoted = quoted || command.find(R"(FROM "a\"b) ALL")") != std::string::npos;
  }
  EXPECT_TRUE(literal);
  EXPECT_TRUE(quoted);
}

TEST_F(MailServiceTest, OddHeadersInTheList) {
  // Only a password is set, so the double starts with no fixture mail and holds just the three
  // messages added here.
  start(FakeImapOptions{.password = kCode});
  std::string long_subject;
  for (int i = 0; i < 130; ++i)
    long_subject += "长";
  fake->add_message("INBOX", "From: a@school.test\r\nDate: someday soon, maybe next week\r\n\r\nx");
  fake->add_message("INBOX", "Subject: " + long_subject + "\r\nSubject: second\r\n\r\nx");
  fake->add_message("INBOX", "Subject:   \r\nFrom: =?bogus?Q?abc?= <b@school.test>\r\n\r\nx");
  const json rows = service().list_mail();
  ASSERT_EQ(rows.size(), 3u);
  // Rows are newest first, so row 0 is the third message added. Its blank subject gives the
  // placeholder, and with no Date the date is empty.
  EXPECT_EQ(rows[0]["subject"], "(无主题)");
  EXPECT_EQ(rows[0]["date"], "");
  // The first Subject wins and is cut to 120 characters, which is 360 bytes of three-byte
  // characters.
  EXPECT_EQ(rows[1]["subject"], std::string(long_subject, 0, 120 * 3));
  EXPECT_EQ(rows[2]["subject"], "(无主题)");
  // A date that cannot be read is kept as its first 16 characters: "someday soon, ma".
  EXPECT_EQ(rows[2]["date"], "someday soon, ma");
  EXPECT_EQ(rows[2]["from"], "a@school.test");
}

TEST_F(MailServiceTest, AnEmptyMailboxPublishesNothing) {
  start(FakeImapOptions{.password = kCode});
  EXPECT_TRUE(service().list_mail().empty());
  // With no rows listed, no summary file is written.
  EXPECT_FALSE(fs::exists(paths::root() / "School"));
  EXPECT_EQ(mail->unread_count(), 0);
}

TEST_F(MailServiceTest, ReadingPlainHtmlAndAttachments) {
  start();
  MailService& m = service();

  const json plain = m.read("1");
  EXPECT_EQ(plain["uid"], "1");
  EXPECT_EQ(plain["subject"], "数学课调到 302 教室");
  EXPECT_EQ(plain["from"], "王老师 <wang@school.test>");
  // A display name holding a comma is shown without quotes.
  EXPECT_EQ(plain["to"], "student@school.test, 李四, 班长 <li.si@school.test>");
  EXPECT_EQ(plain["cc"], "\"Class 3\" <class3@school.test>");
  // The date header is cut to 24 characters, ending at "08:15:0".
  EXPECT_EQ(plain["date"], "Mon, 02 Mar 2026 08:15:0");
  EXPECT_EQ(plain["is_html"], false);
  EXPECT_NE(plain["body"].get<std::string>().find("明天的数学课改到 302 教室"), std::string::npos);
  EXPECT_EQ(plain["attachments"], json::array());

  // An empty text part before the HTML one: the HTML is shown.
  const json html = m.read("2");
  EXPECT_EQ(html["is_html"], true);
  EXPECT_NE(html["body"].get<std::string>().find("《红楼梦》"), std::string::npos);
  EXPECT_EQ(html["cc"], "");

  // HTML body beside a text file sent as attachment.
  const json office = m.read("5");
  EXPECT_EQ(office["is_html"], true);
  EXPECT_EQ(office["body"], "<p>See the attached notes.</p>");
  // Each attachment carries its index among the attachments, its file name and its size in bytes.
  EXPECT_EQ(office["attachments"],
            (json::array({{{"index", 0}, {"filename", "notes.txt"}, {"size", 30}}})));

  // Encoded names, RFC 2231 names and a part named only in its Content-Type.
  const json files = m.read("4")["attachments"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["filename"], "作业要求.pdf");
  EXPECT_EQ(files[1]["filename"], "成绩单.xlsx");
  EXPECT_EQ(files[2]["filename"], "photo.png");
  EXPECT_EQ(files[1]["index"], 1);
  EXPECT_EQ(files[1]["size"], 768);

  // Reading set the seen flag of exactly those messages.
  for (std::uint32_t uid : {1u, 2u, 4u, 5u})
    EXPECT_EQ(flags(uid), std::vector<std::string>{"\\Seen"}) << uid;
  // Uid 3 was never read here, so its flags stay empty.
  EXPECT_TRUE(flags(3).empty());

  // A long body is cut to 20000 characters.
  std::string body;
  // 25000 three-byte characters. The body keeps the first 20000 characters (60000 bytes) and sets
  // body_cut.
  for (int i = 0; i < 25000; ++i)
    body += "字";
  const auto uid = fake->add_message(
      "INBOX", "Subject: long\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body);
  const json cut = m.read(std::to_string(uid));
  EXPECT_EQ(cut["body"], std::string(body, 0, 20000 * 3));
  EXPECT_EQ(cut["body_cut"], true);
  for (const char* whole : {"1", "2", "5"})
    EXPECT_EQ(m.read(whole)["body_cut"], false) << whole;
}

// The pictures an HTML mail shows from its own parts reach the page as data:
// addresses, in the formats the page shows; others stay out.
TEST_F(MailServiceTest, ReadingGivesTheMailsOwnPictures) {
  start();
  MailService& m = service();
  // A related HTML mail referring to two parts by Content-ID: a base64 PNG, and an SVG whose
  // markup holds a script handler.
  const auto uid = fake->add_message(
      "INBOX",
      "Subject: newsletter\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:logo@school\"><img src=\"cid:d\">\r\n"
      "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@school>\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
      "--r\r\nContent-Type: image/svg+xml\r\nContent-ID: <d>\r\n\r\n<svg onload=\"x()\"/>\r\n"
      "--r--\r\n");
  const json html = m.read(std::to_string(uid));
  EXPECT_EQ(html["is_html"], true);
  // Only the PNG is given, keyed by its Content-ID without angle brackets, as a data: address.
  // Neither part is listed as an attachment.
  EXPECT_EQ(html["inline_images"], (json{{"logo@school", "data:image/png;base64,iVBORw0KGgo="}}));
  EXPECT_EQ(html["attachments"], json::array());
  // A mail with no such parts gives an empty object, not null.
  EXPECT_EQ(m.read("1")["inline_images"], json::object());
}

TEST_F(MailServiceTest, UidsMustBeDigitsAndKnown) {
  start();
  MailService& m = service();
  // Refused: empty, ranges, lists, blanks, signs, zero, 4294967296 (one past the largest 32-bit
  // value), an injected command line and a leading blank.
  for (const char* uid :
       {"", "abc", "1:*", "1,2", "1 2", "-1", "+1", "0", "4294967296", "1\r\nA1 LOGOUT", " 1"}) {
    EXPECT_EQ(error_of([&] { m.read(uid); }), "邮件编号应为数字") << uid;
    EXPECT_EQ(error_of([&] { m.read_attachment(uid, 0, "x"); }), "邮件编号应为数字") << uid;
  }
  // All these are refused before any connection is made.
  EXPECT_EQ(fake->connections(), 0);
  EXPECT_EQ(error_of([&] { m.read("99"); }), "邮件 99 不存在");
  EXPECT_EQ(error_of([&] { m.read_attachment("99", 0, "x"); }), "邮件 99 不存在");
}

TEST_F(MailServiceTest, AttachmentsAreSavedUnderSafeNamesInDownloads) {
  start();
  MailService& m = service();
  struct Case {
    long long index;
    std::string name;
    std::string saved;  // in Downloads
  };
  // The same name twice gets " (1)". Unsafe names are cleaned. An empty name or ".." falls back to
  // the part's own name "photo.png", numbered on a clash.
  const Case cases[] = {
      {0, "作业要求.pdf", "作业要求.pdf"},
      {0, "作业要求.pdf", "作业要求 (1).pdf"},
      {1, "a/b:c.xlsx", "a_b_c.xlsx"},
      {1, "../../.profile", "_._.profile"},
      {2, "", "photo.png"},
      {2, "..", "photo (1).png"},
  };
  for (const auto& c : cases) {
    const std::string path = m.read_attachment("4", c.index, c.name);
    EXPECT_EQ(path, (desktop.downloads() / c.saved).string()) << c.name;
  }
  EXPECT_EQ(read_file(desktop.downloads() / "作业要求.pdf").substr(0, 8), "%PDF-1.4");
  EXPECT_EQ(read_file(desktop.downloads() / "a_b_c.xlsx").size(), 768u);
  EXPECT_EQ(read_file(desktop.downloads() / "a_b_c.xlsx").substr(0, 3), std::string("\0\1\2", 3));
  std::size_t saved = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(desktop.downloads()))
    ++saved;
  // Exactly one file per case, and nothing else, lands in Downloads.
  EXPECT_EQ(saved, std::size(cases));

  // Index 3 is past the last of the three parts, -1 is negative, and uid 1 has no attachments.
  EXPECT_EQ(error_of([&] { m.read_attachment("4", 3, "x"); }), "附件不存在");
  EXPECT_EQ(error_of([&] { m.read_attachment("4", -1, "x"); }), "附件不存在");
  EXPECT_EQ(error_of([&] { m.read_attachment("1", 0, "x"); }), "附件不存在");
  // Saving is not reading: the flag stays as it was.
  EXPECT_TRUE(flags(4).empty());
}

TEST_F(MailServiceTest, UnreadCountIsCachedForFiveMinutes) {
  start();
  MailService& m = service();
  EXPECT_EQ(m.unread_count(), 5);
  EXPECT_EQ(fake->connections(), 1);
  m.read("1");
  // Trace: the count of 5 costs one connection and reading uid 1 costs a second. At 299 s the
  // cached 5 is still returned. At 300 s the count is fetched again and gives 4. Reading uid 2 and
  // forgetting the count cost two more connections, and the fresh count is 3.
  clock.advance(299);
  EXPECT_EQ(m.unread_count(), 5);  // still the cached count
  EXPECT_EQ(fake->connections(), 2);
  clock.advance(1);
  EXPECT_EQ(m.unread_count(), 4);
  EXPECT_EQ(fake->connections(), 3);
  m.read("2");
  m.forget_unread_count();
  EXPECT_EQ(m.unread_count(), 3);
  EXPECT_EQ(fake->connections(), 5);
  // A change of the wall clock neither expires nor revives the count.
  clock.shift_wall(-3600);
  EXPECT_EQ(m.unread_count(), 3);
  EXPECT_EQ(fake->connections(), 5);
}

// Runs each harvest test with plain address headers and with envelope-form address fields.
class HarvestTest : public MailServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HarvestTest, InboxAndSentFolderRanked) {
  FakeImapOptions o = mailbox_options();
  o.envelope_address_fields = GetParam();
  start(o);
  MailService& m = service();
  const json expected = json::parse(R"([
      {"name": "王老师", "email": "wang@school.test", "count": 2},
      {"name": "李四, 班长", "email": "li.si@school.test", "count": 2},
      {"name": "Class 3", "email": "class3@school.test", "count": 1},
      {"name": "Library", "email": "library@school.test", "count": 1},
      {"name": "体育组", "email": "sports@school.test", "count": 1},
      {"name": "Zhang San", "email": "zhang.san@school.test", "count": 1},
      {"name": "Office", "email": "office@school.test", "count": 1}])");
  // Ranked by count, with the name most often used for each address.
  EXPECT_EQ(m.contacts(), expected);
  // A forced harvest with limit 2 returns the top two of the same ranking.
  EXPECT_EQ(m.contacts(Refresh::Force, 2),
            json(std::vector<json>(expected.begin(), expected.begin() + 2)));

  // The sent folder was found by its modified UTF-7 name, opened read-only,
  // and nothing was marked read.
  const auto commands = fake->commands();
  // EXAMINE opens the sent folder read-only.
  EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                         [](const auto& c) { return c.find("EXAMINE &XfJT0ZAB-") != c.npos; }),
            commands.end());
  for (std::uint32_t uid = 1; uid <= 5; ++uid)
    EXPECT_TRUE(flags(uid).empty()) << uid;
}

INSTANTIATE_TEST_SUITE_P(HeaderForms, HarvestTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& form) {
                           return form.param ? "Envelope" : "Plain";
                         });

TEST_F(MailServiceTest, HarvestIsCachedForADayUnlessForced) {
  start();
  MailService& m = service();
  ASSERT_EQ(m.contacts().size(), 7u);
  EXPECT_EQ(fake->connections(), 1);
  fake->add_message("INBOX", "From: New <new@school.test>\r\n\r\nx");

  // Trace: one second short of a day, the first harvest of 7 is still used. Forcing it picks up
  // the new message (8) and restarts the day. 86399 s after that the cache still holds 8. One
  // second more, it expires, and the next harvest finds 9.
  clock.advance(86399);
  EXPECT_EQ(m.contacts().size(), 7u);
  EXPECT_EQ(fake->connections(), 1);
  EXPECT_EQ(m.contacts(Refresh::Force).size(), 8u);  // forced
  EXPECT_EQ(fake->connections(), 2);
  clock.advance(86399);
  EXPECT_EQ(m.contacts_merged().size(), 8u);
  EXPECT_EQ(fake->connections(), 2);
  clock.advance(1);
  fake->add_message("INBOX", "From: Newer <newer@school.test>\r\n\r\nx");
  EXPECT_EQ(m.contacts_merged().size(), 9u);
  EXPECT_EQ(fake->connections(), 3);

  // The merged list and the search the assistant uses.
  m.contact_add("王 老师", "wang@school.test");
  const json found = m.contacts_search("王");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (json{{"name", "王 老师"}, {"email", "wang@school.test"}, {"custom", true}}));
  // The empty query returns 8 although nine contacts are merged, so a default limit applies.
  EXPECT_EQ(m.contacts_search("").size(), 8u);
  EXPECT_EQ(m.contacts_search("school", 3).size(), 3u);
}

TEST_F(MailServiceTest, AFailedLoginStoresNoHarvest) {
  start();
  MailService& m = service("Wrong-Code");
  EXPECT_NE(error_of([&] { m.contacts(); }), "");
  // A login refused during harvesting writes no harvest file.
  EXPECT_FALSE(fs::exists(mail_contacts::harvest_path()));
}

}  // namespace
}  // namespace tessalykit
