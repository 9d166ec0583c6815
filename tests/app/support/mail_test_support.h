#pragma once
// What the mailbox tests share: settings.yaml for an account on a test server,
// and a desktop double that records what would be opened and keeps Downloads
// inside the test's own folder.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/filestore.h"
#include "tessalykit/json.h"
#include "tessalykit/paths.h"
#include "tessalykit/platform/desktop.h"

namespace tessalykit::testing {

// The student's mailbox of the mail tests: the address and the client
// authorisation code the IMAP double is started with.
inline constexpr const char* kStudent = "student@school.test";
inline constexpr const char* kCode = "Code-7x9";

struct MailSettings {
  std::string email;
  std::string host = "127.0.0.1";
  int imap_port = 0;
  int smtp_port = 0;
  std::string ca_file;
  std::optional<std::string> authcode;
  std::optional<std::string> password;  // the web login password
};

// settings.yaml of the data directory in force, with only the mail account and
// where its servers are.
inline void write_mail_settings(const MailSettings& s) {
  json mail{{"email", s.email}, {"imap_host", s.host}, {"smtp_host", s.host}};
  if (s.authcode) mail["authcode"] = *s.authcode;
  if (s.password) mail["password"] = *s.password;
  json advanced{{"ca_file", s.ca_file}, {"imap_port", s.imap_port}, {"timeouts", {{"mail", 10}}}};
  if (s.smtp_port != 0) advanced["smtp_port"] = s.smtp_port;
  filestore::save_yaml(paths::settings_path(),
                       json{{"accounts", {{"mail", std::move(mail)}}}, {"advanced", advanced}});
}

class DesktopDouble {
 public:
  explicit DesktopDouble(std::filesystem::path downloads) : downloads_(std::move(downloads)) {}

  platform::Desktop desktop() {
    return {[this](const std::string& target) {
              std::lock_guard lock(mutex_);
              opened_.push_back(target);
              return true;
            },
            [this] { return downloads_; },
            [this] { return downloads_.parent_path() / "Documents"; }};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  const std::filesystem::path& downloads() const { return downloads_; }

 private:
  std::filesystem::path downloads_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace tessalykit::testing
