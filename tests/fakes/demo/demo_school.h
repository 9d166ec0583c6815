#pragma once
// The demo school: the test doubles of EduPage, ManageBac, the school mailbox
// and the assistant's model started together on ephemeral loopback ports, with data relative to
// today (the grade's timetable, a fortnight of tasks and deadlines around now,
// a week of mail), and a new data directory whose settings point at them: the
// wizard done, subject groups chosen, every account signed in with a password
// made for this run. A newcomer sees every view filled without a school
// account, and the user's own data directory is never touched. Everything
// lives in one temporary folder that goes when the object does.

#include <filesystem>
#include <memory>
#include <string>

#include "tessalykit/timeutil.h"

namespace tessalykit::testing {
class FakeManageBac;
}
namespace tessalykit::fakes {
class FakeEdupage;
class FakeImapServer;
class FakeModel;
}  // namespace tessalykit::fakes

namespace tessalykit::demo {

namespace fs = std::filesystem;

struct DemoSchoolOptions {
  // The ManageBac pages of the demo school (tests/fixtures/demo/managebac).
  fs::path pages_dir;
  // What the assistant's model says (tests/fixtures/demo/assistant_script.json);
  // empty: a greeting only.
  fs::path model_script;
  // Where the temporary folder is made; empty: the system's temporary folder.
  fs::path parent;
};

class DemoSchool {
 public:
  // Makes the folder, writes the mailbox, starts the doubles and writes the
  // data directory. Sets TQLL_DATA_DIR of this process to it, so that
  // programs started from here work on it. Throws when a double cannot start
  // or a file cannot be written; nothing is left behind then.
  explicit DemoSchool(DemoSchoolOptions options, const Clock& clock = system_clock());
  ~DemoSchool();
  DemoSchool(const DemoSchool&) = delete;
  DemoSchool& operator=(const DemoSchool&) = delete;

  const fs::path& data_dir() const { return data_dir_; }
  std::string managebac_url() const;
  const std::string& edupage_origin() const;
  int imap_port() const;
  // The model double's origin; the settings' only provider points at it.
  const std::string& model_origin() const;

  // The student's account names, as the settings hold them.
  static constexpr const char* kStudentMail = "chen.lin@tessaly.example";
  static constexpr const char* kEdupageUser = "chen.lin";
  static constexpr const char* kEdupageSubdomain = "tessaly";

 private:
  // Removes the folder last, after the doubles have stopped.
  struct Folder {
    fs::path path;
    ~Folder();
  };

  void _write_data_dir(const Clock& clock, const std::string& managebac_password,
                       const std::string& edupage_password, const std::string& authcode);

  Folder folder_;
  fs::path data_dir_;
  std::unique_ptr<testing::FakeManageBac> managebac_;
  std::unique_ptr<fakes::FakeEdupage> edupage_;
  std::unique_ptr<fakes::FakeImapServer> imap_;
  std::unique_ptr<fakes::FakeModel> model_;
};

}  // namespace tessalykit::demo
