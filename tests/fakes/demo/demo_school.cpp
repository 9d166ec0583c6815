#include "tests/fakes/demo/demo_school.h"

#include <stdlib.h>

#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "sync_server/sync_server.h"
#include "tessalykit/app/timetable/schedule_service.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tests/fakes/demo/demo_mailbox.h"
#include "tests/fakes/edupage/fake_edupage.h"
#include "tests/fakes/imap/fake_imap_server.h"
#include "tests/fakes/lumvi/fake_lumvi.h"
#include "tests/fakes/managebac/fake_managebac.h"
#include "tests/fakes/model/fake_model.h"

namespace tessalykit::demo {
namespace {

// A password made for this run: the doubles accept it, the settings hold it.
std::string fresh_password() {
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string out;
  for (int i = 0; i < 20; ++i)
    out += kAlphabet[pick(device)];
  return out;
}

fs::path make_folder(const fs::path& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::string pattern = (base / "tqll-demo-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
  }
  return pattern;
}

// The subject groups a student of 11B picks in the wizard: one option of
// every block, and the national science cards.
std::vector<json> chosen_lessons() {
  const auto pick = [](const char* subject, const char* teacher, const char* group) {
    return json{{"subject", subject}, {"teacher", teacher}, {"group", group}};
  };
  return {pick("Chinese A Lit HL/SL", "李明", "A2"),
          pick("English B HL", "James Wilson", "B1"),
          pick("Economics HL/SL", "Priya Patel", "A"),
          pick("Physics HL", "Piotr Kowalski", "A"),
          pick("Math AA HL", "Jonas Schmidt", "E"),
          pick("Visual Arts HL/SL", "Yuki Tanaka", "V"),
          pick("国家理科", "理科组", "")};
}

// A month of moods before today, one or two a day with a few days missed, so
// the calendar is coloured and the streak runs up to yesterday.
std::vector<json> mood_month(const Clock& clock) {
  struct Mood {
    const char* mood;
    int level, percent;
    const char* note;
  };
  static constexpr Mood kMoods[] = {
      {"calm", 2, 45, "早读很安静"},
      {"tired", 3, 70, "物理实验报告写到很晚"},
      {"happy", 3, 75, "篮球赛赢了"},
      {"anxious", 3, 65, "数学小测前有点紧张"},
      {"grateful", 2, 60, "同桌帮我补了笔记"},
      {"excited", 4, 85, "模联的议题定下来了"},
      {"calm", 1, 30, ""},
      {"sad", 2, 40, "和朋友有点误会"},
      {"happy", 2, 55, "食堂有糖醋排骨"},
      {"lonely", 2, 35, "周末宿舍只剩我一个"},
      {"numb", 1, 20, ""},
      {"grateful", 3, 70, "妈妈寄来了家乡的点心"},
      {"angry", 2, 50, "小组作业有人没做"},
  };
  const Date today = Date::today(clock);
  std::vector<json> out;
  for (int back = 30, n = 0; back >= 1; --back) {
    if (back == 20 || back == 13) continue;  // days without an entry
    const Date day = today.plus_days(-back);
    for (int k = 0; k < (back % 3 == 0 ? 2 : 1); ++k, ++n) {
      const Mood& m = kMoods[n % std::size(kMoods)];
      const int hour = k == 0 ? 7 + n % 3 : 21;
      const SystemTime at = from_local(day.year, day.month, day.day, hour, 10 * (n % 6));
      out.push_back({{"uuid", lumvi::new_uuid()},
                     {"date", day.iso()},
                     {"at", format_local(at, "%H:%M")},
                     {"mood", m.mood},
                     {"note", m.note},
                     {"intensity_level", m.level},
                     {"intensity_percent", m.percent},
                     {"deleted", false},
                     {"updated_at", format_iso_local(at)}});
    }
  }
  return out;
}

// The assistant's script: the file when given, else a greeting for anything.
fakes::ModelScript demo_model_script(const fs::path& file) {
  if (file.empty()) {
    return {.fallback = {fakes::ScriptRound::reply({"你好! ", "我是演示学校里的学习助手。"})}};
  }
  return fakes::ModelScript::from_json(filestore::load_json(file, json()));
}

}  // namespace

DemoSchool::Folder::~Folder() {
  std::error_code ignored;
  if (!path.empty()) fs::remove_all(path, ignored);
}

DemoSchool::DemoSchool(DemoSchoolOptions options, const Clock& clock) {
  folder_.path = make_folder(options.parent);
  data_dir_ = folder_.path / "data";
  fs::create_directories(data_dir_);
  write_demo_mailbox(folder_.path / "mailbox", kStudentMail, clock.now(), options.inbox_size);

  const std::string managebac_password = fresh_password();
  const std::string edupage_password = fresh_password();
  const std::string authcode = fresh_password();
  const Date today = Date::today(clock);

  managebac_ = std::make_unique<testing::FakeManageBac>(
      testing::FakeManageBacOptions{.email = kStudentMail,
                                    .password = managebac_password,
                                    .anchor = today,
                                    .pages_dir = options.pages_dir});
  managebac_->start();

  edupage_ = std::make_unique<fakes::FakeEdupage>(fakes::FakeEdupageOptions{
      .user = kEdupageUser, .password = edupage_password, .today = today});

  imap_ = std::make_unique<fakes::FakeImapServer>(
      fakes::FakeImapOptions{.user = kStudentMail,
                             .password = authcode,
                             .mailbox = folder_.path / "mailbox",
                             .tls_dir = folder_.path / "tls"});

  // The sync server keeps its data in the demo's folder too, so it goes
  // with it.
  sync_ = std::make_unique<syncserver::SyncServer>(
      syncserver::SyncServerOptions{.database = folder_.path / "sync" / "sync.db"});

  const std::string lumvi_password = fresh_password();
  lumvi_ = std::make_unique<fakes::FakeLumvi>();
  lumvi_->add_user(kLumviUser, lumvi_password);
  lumvi_->seed(kLumviUser, mood_month(clock));
  lumvi_->start();
  model_ = std::make_unique<fakes::FakeModel>(fakes::FakeModelOptions{.piece_delay_ms = 60},
                                              demo_model_script(options.model_script));

  // Every path helper of this process (and every program started from it)
  // now means the demo's data directory and home folder. X clients look for
  // their authority file in the home folder when XAUTHORITY is not set.
  home_ = folder_.path / "home";
  fs::create_directories(home_);
  if (const char* real_home = std::getenv("HOME"); real_home && !std::getenv("XAUTHORITY")) {
    const fs::path authority = fs::path(real_home) / ".Xauthority";
    if (fs::exists(authority)) setenv("XAUTHORITY", authority.c_str(), 1);
  }
  setenv("HOME", home_.c_str(), 1);
  setenv("TQLL_DATA_DIR", data_dir_.c_str(), 1);
  _write_data_dir(clock, managebac_password, edupage_password, authcode,
                  lumvi_->issue_token(kLumviUser), options.newcomer);
}

DemoSchool::~DemoSchool() {
  if (lumvi_) lumvi_->stop();
  if (sync_) sync_->stop();
  if (imap_) imap_->stop();
  if (managebac_) managebac_->stop();
}

std::string DemoSchool::managebac_url() const {
  return managebac_->base_url();
}

const std::string& DemoSchool::edupage_origin() const {
  return edupage_->origin();
}

int DemoSchool::imap_port() const {
  return imap_->port();
}

std::string DemoSchool::sync_url() const {
  return sync_->base_url();
}

std::string DemoSchool::lumvi_url() const {
  return lumvi_->base_url();
}

const std::string& DemoSchool::model_origin() const {
  return model_->origin();
}

void DemoSchool::_write_data_dir(const Clock& clock, const std::string& managebac_password,
                                 const std::string& edupage_password, const std::string& authcode,
                                 const std::string& lumvi_token, bool newcomer) {
  ConfigValues values;
  values.managebac_base_url = managebac_url();
  values.managebac_email = kStudentMail;
  values.edupage_username = kEdupageUser;
  values.edupage_subdomain = kEdupageSubdomain;
  if (!newcomer) values.selected_lessons = chosen_lessons();
  values.wizard_done = !newcomer;
  values.mail_email = kStudentMail;
  values.mail_imap_host = fakes::FakeImapServer::host();
  values.mail_smtp_host = fakes::FakeImapServer::host();
  values.lumvi_username = kLumviUser;
  // The assistant talks to the model double; a local-model style provider
  // without a key of its own.
  json provider = model_->provider("演示模型");
  provider["notes"] = "演示学校的测试模型, 按脚本回答";
  values.ai_providers = {std::move(provider)};
  values.agent_provider_id = fakes::FakeModel::kProviderId;
  values.agent_model = fakes::FakeModel::kModel;
  json doc = Config(values).to_doc(json::object());
  secrets::store_in(doc, secrets::key::edupage(kEdupageSubdomain, kEdupageUser), edupage_password);
  secrets::store_in(doc, secrets::key::managebac(values.managebac_base_url), managebac_password);
  secrets::store_in(doc, secrets::key::mail_authcode(kStudentMail), authcode);
  secrets::store_in(doc, secrets::key::LUMVI_TOKEN, lumvi_token);
  // The demo has no mail server for sending: SMTP points at a loopback port
  // nothing listens on, so sending fails with a clear connection error.
  doc["advanced"] = json{{"ca_file", imap_->ca_file().string()},
                         {"imap_port", imap_->port()},
                         {"smtp_port", 9},
                         {"edupage_origin", edupage_->origin()},
                         {"lumvi_base_url", lumvi_url()},
                         {"timeouts", {{"edupage", 20}, {"managebac", 20}, {"mail", 20}}}};
  // The sync address only: the student registers or logs in from the page.
  doc["vora"] = json{{"server", sync_url()}};
  filestore::save_yaml(paths::settings_path(), doc);

  // A few personal events around today, so the schedule and home show some.
  const ScheduleService schedule(clock);
  const Date today = Date::today(clock);
  schedule.add(today.plus_days(-2).iso(), "16:00", "牙医复诊", "带上医保卡");
  schedule.add(today.iso(), "18:30", "钢琴课", "练习肖邦夜曲 Op.9 No.2");
  schedule.add(today.plus_days(1).iso(), "12:10", "模联社团例会", "301 教室");
  schedule.add(today.plus_days(3).iso(), "", "Sofia 生日", "");
  schedule.add(today.plus_days(6).iso(), "09:00", "SAT 模考", "图书馆二楼");
  schedule.add(today.plus_days(9).iso(), "14:00", "CAS 菜园活动", "带手套");
}

}  // namespace tessalykit::demo
