/*
 * Tests Config loading and saving against settings.yaml in an isolated data folder. It covers
 * defaults written on first start, merging owned keys into a user's file without disturbing other
 * keys or their order, per-key fallback when a value has the wrong type, trimming and empty-value
 * rules, the read-only advanced section, provider presets, and an unwritable or damaged file.
 * Config::load reads the file and writes it back, snapshot returns the ConfigValues,
 * update_and_save applies a change and saves, and from_doc and to_doc convert without touching
 * disk. Assertions read the file back through yamlio so that key order can be compared.
 */
#include "tessalykit/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/yamlio.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedTest;
using testing::read_file;
using testing::write_file;

class ConfigTest : public IsolatedTest {
 protected:
  // Parses the settings file as it was written, so a test sees exactly what load or save put on
  // disk.
  static json on_disk() { return yamlio::parse(read_file(paths::settings_path())); }
  // Keys in document order, used to check where saved keys land.
  static std::vector<std::string> keys(const json& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map.items())
      out.push_back(k);
    return out;
  }
  // The app log, where load warns about values of the wrong type.
  std::string log_text() { return read_file(paths::log_dir() / "app.log"); }
};

TEST_F(ConfigTest, FirstStartWritesEveryOwnedKeyInOrder) {
  ASSERT_FALSE(fs::exists(paths::settings_path()));
  const Config cfg = Config::load();
  const json expected = json::parse(R"({
    "version": 1,
    "wizard_done": false,
    "accounts": {
      "edupage": {"username": "", "subdomain": "tessaly"},
      "managebac": {"base_url": "https://tessaly.managebac.cn", "email": ""},
      "mail": {"email": "", "imap_host": "imap.qiye.163.com", "smtp_host": "smtp.qiye.163.com"},
      "lumvi": {"username": ""}
    },
    "lessons": [],
    "ai": {"providers": [], "active_provider_id": "", "active_model": ""},
    "agent": {"workspace": "", "workspaces": [], "mode": "confirm",
              "send_grades_to_llm": false, "ddl_notify_days": 3},
    "ui": {"course_order": [], "task_order": []}
  })");
  const json doc = on_disk();
  // ordered_json compares key order too.
  EXPECT_EQ(doc, expected);
  struct stat st {};
  ASSERT_EQ(::stat(paths::settings_path().c_str(), &st), 0);
  // The settings file is created owner read/write only, since it holds account fields.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(cfg.snapshot().managebac_base_url, DEFAULT_MANAGEBAC_BASE_URL);
}

TEST_F(ConfigTest, SaveRewritesOnlyOwnedFieldsAndKeepsTheirPlaces) {
  // A hand-written file mixing keys the program does not own (notes, vendor_x, vora,
  // secrets_extra, backup, advanced) with owned keys, all in the user's order.
  write_file(paths::settings_path(), R"(notes: hello
accounts:
  mail:
    password: "pa ss"
    authcode: code-1
    imap_host: imap.example.cn
    signature: 同学你好
  vendor_x:
    token: keep-me
agent:
  mode: readonly
  extra: dropped
vora:
  server: https://sync.example.cn
  device_id: d-1
version: 1
secrets_extra:
  vora:refresh_token: r-1
backup:
  enabled: true
advanced:
  imap_port: 1993
)");
  Config cfg = Config::load();
  // Changes three owned values; everything else must survive the save.
  cfg.update_and_save([](ConfigValues& v) {
    v.mail_email = "student@tessaly.cn";
    v.agent_mode = "workspace_write";
    v.task_order = {"作文|2026-12-20T23:59"};
  });
  const json doc = on_disk();
  // Existing top-level keys keep their places, and owned sections missing from the file
  // (wizard_done, lessons, ai, ui) are appended after them.
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"notes", "accounts", "agent", "vora", "version",
                                                 "secrets_extra", "backup", "advanced",
                                                 "wizard_done", "lessons", "ai", "ui"}));
  EXPECT_EQ(doc["notes"], "hello");
  const json& mail = doc["accounts"]["mail"];
  EXPECT_EQ(mail["password"], "pa ss");
  EXPECT_EQ(mail["authcode"], "code-1");
  EXPECT_EQ(mail["signature"], "同学你好");
  EXPECT_EQ(mail["email"], "student@tessaly.cn");
  EXPECT_EQ(mail["imap_host"], "imap.example.cn");
  // The user's mail fields stay in place; the new email and the missing smtp_host are added after
  // them.
  EXPECT_EQ(keys(mail), (std::vector<std::string>{"password", "authcode", "imap_host", "signature",
                                                  "email", "smtp_host"}));
  EXPECT_EQ(doc["accounts"]["vendor_x"]["token"], "keep-me");
  // vendor_x stays, and the owned account sections that were missing are appended.
  EXPECT_EQ(keys(doc["accounts"]),
            (std::vector<std::string>{"mail", "vendor_x", "edupage", "managebac", "lumvi"}));
  // agent is rewritten entirely from owned fields: the unknown key extra is dropped and every
  // owned field is present.
  EXPECT_EQ(doc["agent"], json::parse(R"({"workspace": "", "workspaces": [],
      "mode": "workspace_write", "send_grades_to_llm": false, "ddl_notify_days": 3})"));
  // Sections the program does not own come back unchanged.
  EXPECT_EQ(doc["vora"],
            json::parse(R"({"server": "https://sync.example.cn", "device_id": "d-1"})"));
  EXPECT_EQ(doc["secrets_extra"]["vora:refresh_token"], "r-1");
  EXPECT_EQ(doc["advanced"], json::parse(R"({"imap_port": 1993})"));
  EXPECT_EQ(doc["ui"]["task_order"], json::array({"作文|2026-12-20T23:59"}));
}

TEST_F(ConfigTest, ValuesOfTheWrongKindTakeTheirDefaultsAndTheRestLoads) {
  struct Case {
    const char* yaml;
    const char* warned_key;
    std::function<void(const ConfigValues&)> check;
  };
  // Each case puts one wrongly typed value next to a valid one; the wrong one falls back to its
  // default and is named in a log warning, while the valid one still loads. A whole section given
  // as text or a list (edupage, ai, lessons) is handled the same way.
  const Case cases[] = {
      {"accounts:\n  mail:\n    email: [a, b]\n  edupage:\n    username: u1\n",
       "accounts.mail.email",
       [](const ConfigValues& v) {
         EXPECT_EQ(v.mail_email, "");
         EXPECT_EQ(v.edupage_username, "u1");
       }},
      {"accounts:\n  edupage: just text\n  lumvi:\n    username: luna\n", "accounts.edupage",
       [](const ConfigValues& v) {
         EXPECT_EQ(v.edupage_subdomain, DEFAULT_EDUPAGE_SUBDOMAIN);
         EXPECT_EQ(v.lumvi_username, "luna");
       }},
      {"wizard_done: not yet\nagent:\n  mode: full_access\n", "wizard_done",
       [](const ConfigValues& v) {
         EXPECT_FALSE(v.wizard_done);
         EXPECT_EQ(v.agent_mode, "full_access");
       }},
      {"agent:\n  ddl_notify_days: many\n  send_grades_to_llm: true\n", "agent.ddl_notify_days",
       [](const ConfigValues& v) {
         EXPECT_EQ(v.ddl_notify_days, 3);
         EXPECT_TRUE(v.send_grades_to_llm);
       }},
      {"lessons: 数学\nui:\n  course_order: ['12', 34]\n", "lessons",
       [](const ConfigValues& v) {
         EXPECT_TRUE(v.selected_lessons.empty());
         // The YAML number 34 is accepted as the string "34".
         EXPECT_EQ(v.course_class_order, (std::vector<std::string>{"12", "34"}));
       }},
      {"ai: [1, 2]\nagent:\n  workspace: /w\n", "ai",
       [](const ConfigValues& v) {
         EXPECT_TRUE(v.ai_providers.empty());
         EXPECT_EQ(v.agent_workspace, "/w");
       }},
      {"ui:\n  task_order: {a: 1}\nlessons:\n  - {subject: 数学, group: M1}\n  - stray\n",
       "ui.task_order",
       [](const ConfigValues& v) {
         EXPECT_TRUE(v.task_order.empty());
         // Of the two lesson items only the map survives; the bare string is dropped.
         ASSERT_EQ(v.selected_lessons.size(), 1u);
         EXPECT_EQ(v.selected_lessons[0]["subject"], "数学");
       }},
      {"accounts:\n  edupage:\n    username: 20231234\n    subdomain: {x: 1}\n",
       "accounts.edupage.subdomain",
       [](const ConfigValues& v) {
         // A YAML integer username is read as its decimal text.
         EXPECT_EQ(v.edupage_username, "20231234");
         EXPECT_EQ(v.edupage_subdomain, DEFAULT_EDUPAGE_SUBDOMAIN);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    write_file(paths::settings_path(), c.yaml);
    std::optional<Config> cfg;
    // load must not throw for any of these files.
    ASSERT_NO_THROW(cfg.emplace(Config::load()));
    c.check(cfg->snapshot());
    // The warning names the dotted key path right after the file name.
    EXPECT_NE(log_text().find(std::string("settings.yaml: ") + c.warned_key + " should be"),
              std::string::npos);
    // The next save writes values of the right kind.
    cfg->save();
    // Reloading the saved file gives the same day count, so the defaulted value is what was
    // written.
    EXPECT_EQ(Config::from_doc(on_disk()).snapshot().ddl_notify_days,
              cfg->snapshot().ddl_notify_days);
    // lessons is written as a list even where the file held a scalar.
    EXPECT_TRUE(on_disk()["lessons"].is_array());
  }
}

TEST_F(ConfigTest, ReadingRules) {
  write_file(paths::settings_path(), R"(accounts:
  edupage:
    subdomain: "   "
    username: "  lin  "
  managebac:
    base_url: ""
  mail:
    smtp_host: " smtp.school.cn "
agent:
  ddl_notify_days: 0
  mode: ""
)");
  const Config cfg = Config::load();
  const ConfigValues v = cfg.snapshot();
  // A subdomain of only spaces counts as empty and takes the default; other strings are trimmed of
  // surrounding spaces.
  EXPECT_EQ(v.edupage_subdomain, DEFAULT_EDUPAGE_SUBDOMAIN);
  EXPECT_EQ(v.edupage_username, "lin");
  EXPECT_EQ(v.managebac_base_url, DEFAULT_MANAGEBAC_BASE_URL);
  EXPECT_EQ(v.mail_smtp_host, "smtp.school.cn");
  EXPECT_EQ(v.mail_imap_host, DEFAULT_MAIL_IMAP_HOST);
  EXPECT_EQ(v.agent_mode, "confirm");
  // An empty mode reads as confirm, and a day count of 0 reads as 3.
  EXPECT_EQ(v.ddl_notify_days, 3);
  // from_doc alone leaves an empty site address empty; load fills it in.
  EXPECT_EQ(Config::from_doc(filestore::load_settings()).snapshot().managebac_base_url, "");

  ConfigValues zero_days;
  zero_days.ddl_notify_days = 0;
  const Config zero(zero_days);
  // to_doc also writes 3 for a zero day count.
  EXPECT_EQ(zero.to_doc(json::object())["agent"]["ddl_notify_days"], 3);
  // to_doc leaves the given document alone.
  const json given = {{"notes", 1}};
  (void)zero.to_doc(given);
  EXPECT_EQ(given, (json{{"notes", 1}}));
}

TEST_F(ConfigTest, ActiveProvider) {
  const json a = {{"id", "a"}, {"name", "A"}};
  const json b = {{"id", "b"}, {"name", "B"}};
  struct Case {
    std::vector<json> providers;
    std::string active;
    json expected;
  };
  // A matching id picks that provider, an unknown id falls back to the first, and an empty list
  // gives an empty object.
  const Case cases[] = {
      {{a, b}, "b", b},
      {{a, b}, "gone", a},
      {{}, "a", json::object()},
  };
  for (const auto& c : cases) {
    ConfigValues v;
    v.ai_providers = c.providers;
    v.agent_provider_id = c.active;
    EXPECT_EQ(Config(v).active_provider(), c.expected) << c.active;
  }
}

TEST_F(ConfigTest, AdvancedSectionIsReadNeverWritten) {
  write_file(paths::settings_path(), R"(advanced:
  ca_file: /etc/ssl/school.pem
  imap_port: 1993
  smtp_port: 70000
  edupage_origin: http://127.0.0.1:8080
  timeouts: {edupage: 5, managebac: soon, mail: 0, llm_stall: 3}
  ollama_api_key: local-key
)");
  Config cfg = Config::load();
  const AdvancedSettings& a = cfg.advanced();
  EXPECT_EQ(a.ca_file, "/etc/ssl/school.pem");
  EXPECT_EQ(a.imap_port, 1993);
  // 70000 is outside the port range, so the value falls back to 994.
  EXPECT_EQ(a.smtp_port, 994);  // out of range
  EXPECT_EQ(a.edupage_origin_for("tessaly"), "http://127.0.0.1:8080");
  EXPECT_EQ(a.timeouts.edupage, 5);
  // The non-numeric value and zero both fall back to 30; llm_connect, not given, is 15.
  EXPECT_EQ(a.timeouts.managebac, 30);
  EXPECT_EQ(a.timeouts.mail, 30);
  EXPECT_EQ(a.timeouts.llm_connect, 15);
  EXPECT_EQ(a.timeouts.llm_stall, 3);
  // ollama_api_key replaces the api key of the ollama preset.
  EXPECT_EQ(cfg.provider_preset("ollama")->api_key, "local-key");
  cfg.save();
  // save leaves advanced exactly as the user wrote it, out-of-range port included.
  EXPECT_EQ(on_disk()["advanced"]["smtp_port"], 70000);

  write_file(paths::settings_path(), "advanced:\n  ollama_api_key: [a]\n  imap_port: '995'\n");
  const Config odd = Config::load();
  // A list for the key falls back to the preset's built-in key, and the quoted '995' is read as a
  // number.
  EXPECT_EQ(odd.provider_preset("ollama")->api_key, "lokmef");
  EXPECT_EQ(odd.advanced().imap_port, 995);

  // Without the section: the defaults, and a saved document has no section.
  fs::remove(paths::settings_path());
  const Config fresh = Config::load();
  // load wrote the file, and it has no advanced section.
  EXPECT_FALSE(on_disk().contains("advanced"));
  EXPECT_EQ(fresh.advanced().edupage_origin_for("tessaly"), "https://tessaly.edupage.org");
  std::vector<std::string> ids;
  for (const auto& p : fresh.provider_presets()) {
    ids.push_back(p.id);
    EXPECT_EQ(p.provider.protocol, "openai");
    EXPECT_EQ(p.provider.api_key, p.id == "ollama" ? "lokmef" : "") << p.id;
  }
  // Presets come in this fixed order, all using the openai protocol, and only ollama has a
  // built-in key.
  EXPECT_EQ(ids, (std::vector<std::string>{"deepseek", "kimi", "glm", "qwen", "ollama", "custom"}));
  EXPECT_EQ(fresh.provider_preset("ollama")->base_url, "http://127.0.0.1:11434/v1");
  // An unknown id gives an empty result.
  EXPECT_FALSE(fresh.provider_preset("nope"));
}

TEST_F(ConfigTest, AnUnwritableDataDirectoryDoesNotStopTheStart) {
  // A folder where the settings file should be: nothing can be read or written.
  fs::create_directories(paths::settings_path());
  std::optional<Config> cfg;
  // Loading falls back to defaults instead of throwing when the path is a directory.
  ASSERT_NO_THROW(cfg.emplace(Config::load()));
  EXPECT_EQ(cfg->snapshot().agent_mode, "confirm");
  // A failed save reports its error and leaves the object as it was.
  EXPECT_ANY_THROW(cfg->update_and_save([](ConfigValues& v) { v.agent_mode = "readonly"; }));
  EXPECT_EQ(cfg->snapshot().agent_mode, "confirm");
}

TEST_F(ConfigTest, DamagedSettingsLoadAsDefaultsAndAreKeptAside) {
  // The unclosed bracket makes the YAML unparsable.
  write_file(paths::settings_path(), "accounts:\n  mail:\n    password: secret\n  bad: [\n");
  const Config cfg = Config::load();
  EXPECT_FALSE(cfg.snapshot().wizard_done);
  EXPECT_EQ(on_disk()["version"], 1);
  // Exactly one copy is set aside under the damaged- prefix, and a default file replaces it.
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(env.data_dir()))
    aside += entry.path().filename().string().rfind("settings.yaml.damaged-", 0) == 0;
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace tessalykit
