#pragma once
// The school world of the home dashboard: the test ManageBac site, the test
// EduPage site and the scripted IMAP server, each on an ephemeral loopback
// port with an optional delay before every answer, and settings.yaml for the
// data directory in force pointing at them (or, for a platform that is down,
// at a loopback port nobody listens on). Header-only, so the tests and the
// benchmark share it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "tessalykit/filestore.h"
#include "tessalykit/json.h"
#include "tessalykit/paths.h"
#include "tests/fakes/edupage/fake_edupage.h"
#include "tests/fakes/imap/fake_imap_server.h"
#include "tests/fakes/managebac/fake_managebac.h"

namespace tessalykit::testing {

struct HomeDelays {
  int managebac_ms = 0;
  int edupage_ms = 0;
  int mail_ms = 0;
};

// The platforms to take away.
struct HomeDown {
  bool managebac = false;
  bool edupage = false;
  bool mail = false;
  bool sending = false;  // the outgoing mail server alone
};

class HomeWorld {
 public:
  static constexpr const char* kMbEmail = "student@school.test";
  static constexpr const char* kMbPassword = "correct horse battery";
  static constexpr const char* kMailAddress = "student@school.test";
  static constexpr const char* kMailCode = "Code-7x9";
  static constexpr int kMails = 6;
  static constexpr int kUnread = 4;

  explicit HomeWorld(HomeDelays delays = {})
      : managebac({.email = kMbEmail, .password = kMbPassword, .delay_ms = delays.managebac_ms}),
        edupage({.delay_ms = delays.edupage_ms}) {
    managebac_base = managebac.start();
    fakes::FakeImapOptions o;
    o.user = kMailAddress;
    o.password = kMailCode;
    o.delay = std::chrono::milliseconds(delays.mail_ms);
    o.serve_smtp = true;
    imap = std::make_unique<fakes::FakeImapServer>(o);
    for (int i = 0; i < kMails; ++i) {
      imap->add_message("INBOX", message(i), /*seen=*/i >= kUnread);
    }
    closed_port = free_port();
  }

  // settings.yaml of the data directory in force: every account with its
  // stored secret, the site addresses of the doubles.
  void write_settings(const HomeDown& down = {}) const {
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port);
    const json doc = {
        {"version", 1},
        {"wizard_done", true},
        {"accounts",
         {{"managebac",
           {{"base_url", down.managebac ? closed : managebac_base},
            {"email", kMbEmail},
            {"password", kMbPassword}}},
          {"edupage",
           {{"username", "chen.lin"}, {"subdomain", "tessaly"}, {"password", "Tessaly-2025"}}},
          {"mail",
           {{"email", kMailAddress},
            {"imap_host", fakes::FakeImapServer::host()},
            {"smtp_host", fakes::FakeImapServer::host()},
            {"authcode", kMailCode}}}}},
        {"advanced",
         {{"ca_file", imap->ca_file().string()},
          {"imap_port", down.mail ? closed_port : imap->port()},
          {"smtp_port", down.mail || down.sending ? closed_port : imap->smtp_port()},
          {"edupage_origin", down.edupage ? closed : edupage.origin()},
          {"timeouts", {{"managebac", 20}, {"edupage", 20}, {"mail", 20}}}}}};
    filestore::save_yaml(paths::settings_path(), doc);
  }

  long long unread() const { return kUnread; }
  // Requests that reached any of the three doubles so far.
  int traffic() const {
    return managebac.requests("/student") + managebac.login_posts() + edupage.total_requests() +
           imap->connections();
  }

  FakeManageBac managebac;
  fakes::FakeEdupage edupage;
  std::unique_ptr<fakes::FakeImapServer> imap;
  std::string managebac_base;
  int closed_port = 0;

 private:
  static std::string message(int i) {
    const std::string n = std::to_string(i + 1);
    return "From: Teacher " + n + " <teacher" + n +
           "@school.test>\r\n"
           "To: student@school.test\r\n"
           "Subject: Notice " +
           n +
           "\r\n"
           "Date: Mon, 14 Dec 2026 08:0" +
           std::to_string(i % 10) +
           ":00 +0800\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n"
           "Body " +
           n + "\r\n";
  }

  // A loopback port that was free a moment ago and that nobody listens on.
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd);
      throw std::runtime_error("bind");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
  }
};

}  // namespace tessalykit::testing
