#pragma once
// The demo school: the test doubles of EduPage, ManageBac, the school mailbox,
// the mood journal and the assistant's model, and a reference sync server,
// started together on ephemeral loopback ports, with data relative to today
// (the grade's timetable, a fortnight of tasks and deadlines around now, a week
// of mail, a month of moods), and a new data directory whose settings point at
// them: the wizard done, subject groups chosen, every account signed in with a password
// made for this run. A newcomer sees every view filled without a school
// account, and the user's own data directory is never touched. Everything
// lives in one temporary folder that goes when the object does, and that
// folder also holds the home folder in force while the demo runs: the start-up
// migration takes in the older data folders of the home folder, which must be
// the demo's own empty one, never the student's.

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
class FakeLumvi;
class FakeModel;
}  // namespace tessalykit::fakes
namespace tessalykit::syncserver {
class SyncServer;
}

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
  // Messages in the inbox: the week's nine, or more with older mail before
  // them (write_demo_mailbox).
  std::size_t inbox_size = 0;
  // The setup wizard still to do and no subject group chosen (the accounts
  // are stored all the same, so its steps can be skipped or gone through).
  bool newcomer = false;
};

class DemoSchool {
 public:
  // Makes the folder, writes the mailbox, starts the doubles and writes the
  // data directory. Sets TQLL_DATA_DIR of this process to it and HOME to an
  // empty folder beside it, so that programs started from here work on them
  // (the display's authority file of the real home stays found). Throws when a double cannot start
  // or a file cannot be written; nothing is left behind then.
  explicit DemoSchool(DemoSchoolOptions options, const Clock& clock = system_clock());
  ~DemoSchool();
  DemoSchool(const DemoSchool&) = delete;
  DemoSchool& operator=(const DemoSchool&) = delete;

  const fs::path& data_dir() const { return data_dir_; }
  const fs::path& home() const { return home_; }
  std::string managebac_url() const;
  const std::string& edupage_origin() const;
  int imap_port() const;
  // The sync server's address, as the settings' `vora.server` holds it.
  std::string sync_url() const;
  std::string lumvi_url() const;
  // The model double's origin; the settings' only provider points at it.
  const std::string& model_origin() const;

  // The student's account names, as the settings hold them.
  static constexpr const char* kStudentMail = "chen.lin@tessaly.example";
  static constexpr const char* kEdupageUser = "chen.lin";
  static constexpr const char* kEdupageSubdomain = "tessaly";
  static constexpr const char* kLumviUser = "chenlin";

 private:
  // Removes the folder last, after the doubles have stopped.
  struct Folder {
    fs::path path;
    ~Folder();
  };

  void _write_data_dir(const Clock& clock, const std::string& managebac_password,
                       const std::string& edupage_password, const std::string& authcode,
                       const std::string& lumvi_token, bool newcomer);

  Folder folder_;
  fs::path data_dir_;
  fs::path home_;
  std::unique_ptr<testing::FakeManageBac> managebac_;
  std::unique_ptr<fakes::FakeEdupage> edupage_;
  std::unique_ptr<fakes::FakeImapServer> imap_;
  std::unique_ptr<syncserver::SyncServer> sync_;
  std::unique_ptr<fakes::FakeLumvi> lumvi_;
  std::unique_ptr<fakes::FakeModel> model_;
};

}  // namespace tessalykit::demo
