/*
 * Runs real Dovecot (IMAP over TLS and LMTP) and optionally Postfix (SMTP over TLS) as root in a
 * private folder under /tmp, for tests that need actual mail servers. The constructor checks the
 * programs and system users, makes the folder and a test certificate, then starts Dovecot and,
 * when asked, Postfix. Postfix delivers through Dovecot's LMTP socket and checks logins through
 * its smtp-auth socket, so Dovecot must start first. Each server gets a free loopback port, a
 * generated config and up to three start attempts. Stopping signals both masters by their pid
 * files and removes the folder unless TQLL_KEEP_MAIL_SERVERS is set.
 */
#include "tests/support/mail_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tessalykit/net/imap_utf7.h"
#include "tests/support/test_tls.h"

namespace tessalykit::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// uid and gid of a system account, used to own the mail tree and to fill passwd-file entries.
struct SystemUser {
  uid_t uid;
  gid_t gid;
};

// Looks the account up in the system user database; a missing account gives nothing.
std::optional<SystemUser> system_user(const char* name) {
  const passwd* pw = ::getpwnam(name);
  if (pw == nullptr) return std::nullopt;
  return SystemUser{pw->pw_uid, pw->pw_gid};
}

// A loopback port nobody listens on right now.
int free_port() {
  // Binds to port 0 on loopback so the kernel picks an unused port, reads it back, then closes the
  // socket. The port is only known free at that moment, which is why both starters retry with a
  // new one.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The fd check comes first, so bind is never called on a failed socket.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("mail servers: no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// True when a TCP connect to the loopback port succeeds, meaning a server already listens there.
bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Truncates and writes in binary mode; a failed open or write throws with the path.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("mail servers: cannot write " + path.string());
}

// Returns at most the last `bytes` bytes, 3000 by default, so error messages stay short; a missing
// file gives an empty string.
std::string tail_of(const fs::path& path, std::size_t bytes = 3000) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// Runs a program (no shell) with its output appended to `log`; its exit code.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  // fork then execvp in the child, so the arguments reach the program without any shell splitting
  // them.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("mail servers: fork failed");
  if (pid == 0) {
    // Opened in the child so every run appends to the same log. stdout and stderr both go there,
    // and stdin reads /dev/null so a daemon never waits on the test's input.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    // The daemons must not inherit the test's sockets and files.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // execvp needs a null-terminated array of mutable char pointers; the strings behind them live
    // in argv until the exec.
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // Waits for the child, retrying when a signal interrupts waitpid.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code and gives -1; a failed exec shows up as 127 from
  // the child's _exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a process that is not our child still runs (a zombie does not).
bool alive(pid_t pid) {
  // Reads the process's stat line; a vanished process has no file and counts as dead.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter sits two characters after the last ')', since the name may hold parentheses;
  // Z, a zombie, counts as not running.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::optional<pid_t> read_pid(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  // Rejecting pids of 1 or less means a broken pid file never leads to signalling init, the own
  // process group or every process.
  if (!(in >> pid) || pid <= 1) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Sends SIGTERM and waits up to 10 seconds, polling every 20 ms, then sends SIGKILL if the master
// still runs. A missing pid file or a dead process does nothing.
void stop_master(const fs::path& pid_file) {
  const auto pid = read_pid(pid_file);
  if (!pid || !alive(*pid)) return;
  ::kill(*pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (alive(*pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (alive(*pid)) ::kill(*pid, SIGKILL);
}

template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return ready();
}

// lchown changes links themselves rather than their targets, so a link in the tree cannot pass
// ownership of an outside file to the user.
void chown_tree(const fs::path& root, const SystemUser& user) {
  ::lchown(root.c_str(), user.uid, user.gid);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ::lchown(entry.path().c_str(), user.uid, user.gid);
  }
}

}  // namespace

// Returns why the servers cannot run, or nothing when they can; Postfix and its user are checked
// only when smtp is asked for.
std::optional<std::string> MailServers::unavailable(bool smtp) {
  if (::geteuid() != 0)
    return "real mail servers need root (Dovecot and Postfix drop to their users)";
  // The IMAP and LMTP programs the Dovecot master starts must exist beside it.
  const char* programs[] = {"/usr/sbin/dovecot", "/usr/lib/dovecot/imap", "/usr/lib/dovecot/lmtp"};
  for (const char* p : programs) {
    if (!fs::exists(p)) return std::string(p) + " is not installed (dovecot-imapd, dovecot-lmtpd)";
  }
  for (const char* user : {"dovecot", "dovenull"}) {
    if (!system_user(user)) return std::string("system user ") + user + " is missing";
  }
  if (smtp && (!fs::exists("/usr/sbin/postfix") || !system_user("postfix"))) {
    return std::string("/usr/sbin/postfix is not installed (postfix)");
  }
  return std::nullopt;
}

MailServers::MailServers(Options options) : options_(std::move(options)) {
  if (auto why = unavailable(options_.smtp)) throw std::runtime_error(*why);
  // mkdtemp replaces the X's in place and creates the folder with mode 0700.
  std::string pattern = "/tmp/tqll-mail-XXXXXX";  // short: Unix socket paths live below it
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mail servers: mkdtemp");
  base_ = pattern;
  // Group and others may read and enter the folder, so the daemons' own users, once they drop
  // root, can reach the files beneath.
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // If a step fails partway, _stop shuts down whatever already runs and removes the folder before
  // the error goes on.
  try {
    ca_file_ = make_test_certificate(base_ / "tls").cert;
    _start_dovecot();
    if (options_.smtp) _start_postfix();
  } catch (...) {
    _stop();
    throw;
  }
}

MailServers::~MailServers() {
  _stop();
}

// Copies fixture mail into a Maildir. Each subfolder of options_.mailbox becomes a mailbox: INBOX
// is the Maildir itself and the others are dot folders with modified-UTF-7 names. Each folder's
// .eml files become its messages.
void MailServers::_seed(const fs::path& maildir) const {
  if (options_.mailbox.empty()) return;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(options_.mailbox)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  // Folders and files are sorted, so messages get their names in the same order on every run.
  std::sort(folders.begin(), folders.end());
  long stamp = 1767225600;  // file names carry increasing times: UIDs follow file order
  for (const auto& folder : folders) {
    const std::string name = folder.filename().string();
    const fs::path target =
        name == "INBOX" ? maildir : maildir / ("." + net::imap_utf7_encode(name));
    // cur, new and tmp are the three folders each Maildir mailbox needs.
    for (const char* sub : {"cur", "new", "tmp"})
      fs::create_directories(target / sub);
    // maildirfolder marks a dot folder as a mailbox below the Maildir; INBOX gets none.
    if (target != maildir) write_text(target / "maildirfolder", "");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const bool seen = file.filename().string().find(".seen.") != std::string::npos;
      ++stamp;
      // For stamp 1767225601 the name is 1767225601.M601P1.fixture:2, and a file whose name holds
      // .seen. gets S appended. The part after :2, carries the Maildir flags, and S marks a
      // message as read.
      const std::string base_name = std::to_string(stamp) + ".M" + std::to_string(stamp % 1000) +
                                    "P1.fixture:2," + (seen ? "S" : "");
      // Placed straight in cur, so each message already carries its flags.
      fs::copy_file(file, target / "cur" / base_name);
    }
  }
}

void MailServers::_start_dovecot() {
  // unavailable has already checked that this user exists, so the optional holds a value.
  const auto dovecot = *system_user("dovecot");
  const fs::path mail = base_ / "mail";
  std::string passwd;
  for (std::size_t i = 0; i < options_.accounts.size(); ++i) {
    const auto& account = options_.accounts[i];
    // The passwd file splits fields at ':' and entries at line ends, so either character inside a
    // value would break the entry.
    if (account.password.find_first_of(":\r\n") != std::string::npos ||
        account.address.find_first_of(":\r\n") != std::string::npos) {
      throw std::runtime_error("mail servers: a password-file entry cannot hold ':' or line ends");
    }
    // Homes are named by account index, mail/0 for the first; only that first account gets fixture
    // mail.
    const fs::path home = mail / std::to_string(i);
    fs::create_directories(home / "Maildir" / "cur");
    fs::create_directories(home / "Maildir" / "new");
    fs::create_directories(home / "Maildir" / "tmp");
    if (i == 0) _seed(home / "Maildir");
    // Entry layout: address, {PLAIN} password, uid, gid, empty gecos, home, then two empty fields.
    // Every account runs under the dovecot user's ids.
    passwd += account.address + ":{PLAIN}" + account.password + ":" + std::to_string(dovecot.uid) +
              ":" + std::to_string(dovecot.gid) + "::" + home.string() + "::\n";
  }
  fs::create_directories(mail);
  // The tree goes to the dovecot user, matching the ids each entry names, so mail processes can
  // write there after dropping root.
  chown_tree(mail, dovecot);
  write_text(base_ / "passwd", passwd);

  const std::string b = base_.string();
  // Each attempt picks a new port and rewrites the config; after the third failure it throws with
  // the log tails.
  for (int attempt = 0;; ++attempt) {
    imap_port_ = free_port();
    std::ostringstream conf;
    // Runtime, state and log paths all sit under the private folder, and the instance name carries
    // its unique suffix, so this instance stays apart from any other Dovecot on the machine.
    conf << "base_dir = " << b << "/run\n"
         << "state_dir = " << b << "/state\n"
         << "instance_name = tqll-" << base_.filename().string() << "\n"
         << "log_path = " << b << "/dovecot.log\n"
         << "listen = 127.0.0.1\n"
         << "protocols = imap lmtp\n"
         << "default_login_user = dovenull\n"
         << "default_internal_user = dovecot\n"
         << "first_valid_uid = " << dovecot.uid << "\n"
         << "ssl = required\n"
         << "ssl_cert = <" << ca_file_.string() << "\n"
         << "ssl_key = <" << (base_ / "tls" / "key.pem").string() << "\n"
         << "auth_mechanisms = plain login\n"
         // Tests try wrong passwords on purpose; no need to make them wait.
         << "auth_failure_delay = 0\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << b << "/passwd\n}\n"
         << "userdb {\n  driver = passwd-file\n  args = " << b << "/passwd\n}\n"
         << "mail_location = maildir:~/Maildir\n"
         << "service imap-login {\n"
         << "  inet_listener imap {\n    port = 0\n  }\n"
         << "  inet_listener imaps {\n    port = " << imap_port_ << "\n    ssl = yes\n  }\n}\n"
         << "service pop3-login {\n  inet_listener pop3 {\n    port = 0\n  }\n"
         << "  inet_listener pop3s {\n    port = 0\n  }\n}\n"
         << "service lmtp {\n  unix_listener lmtp {\n    mode = 0666\n  }\n}\n"
         << "service auth {\n  unix_listener smtp-auth {\n    mode = 0666\n  }\n}\n";
    // Plain IMAP and both POP3 listeners get port 0, leaving imaps on the chosen port as the only
    // network listener. The lmtp and smtp-auth sockets have mode 0666 so Postfix processes under
    // another user can use them.
    write_text(base_ / "dovecot.conf", conf.str());
    const int rc =
        run({"/usr/sbin/dovecot", "-c", (base_ / "dovecot.conf").string()}, base_ / "spawn.log");
    // The master exiting with 0 is not enough. The start waits up to 15 seconds for the imaps port
    // to accept connections and up to 5 seconds for the smtp-auth socket Postfix needs.
    if (rc == 0 && wait_until([&] { return port_open(imap_port_); }, 15000ms) &&
        wait_until([&] { return fs::exists(base_ / "run" / "smtp-auth"); }, 5000ms)) {
      return;
    }
    // A half-started master is stopped before the retry, so it neither keeps the old port nor
    // blocks the next start.
    stop_master(base_ / "run" / "master.pid");
    // Another process may have taken the port in the meantime; try a new one.
    if (attempt == 2) throw std::runtime_error("Dovecot did not start:\n" + log_tail());
  }
}

void MailServers::_start_postfix() {
  const auto postfix = *system_user("postfix");
  const fs::path root = base_ / "postfix";
  const fs::path conf_dir = root / "conf";
  fs::create_directories(conf_dir);
  // The data folder must belong to the postfix user.
  fs::create_directories(root / "data");
  ::chown((root / "data").c_str(), postfix.uid, postfix.gid);
  // The queue laid out as "postfix post-install create-missing" would, so the
  // start can skip its slow integrity checks ("quick-start").
  const auto postdrop = ::getgrnam("postdrop");
  // Without a postdrop group, the postfix user's group is used instead.
  const gid_t postdrop_gid = postdrop ? postdrop->gr_gid : postfix.gid;
  fs::create_directories(root / "queue" / "pid");
  // The private queue folders belong to postfix with mode 0700; maildrop (0730) and public (0710)
  // take the postdrop group.
  for (const char* name : {"active", "bounce", "corrupt", "defer", "deferred", "flush", "hold",
                           "incoming", "private", "saved", "trace"}) {
    fs::create_directory(root / "queue" / name);
    ::chown((root / "queue" / name).c_str(), postfix.uid, 0);
    ::chmod((root / "queue" / name).c_str(), 0700);
  }
  for (const auto& [name, mode] : {std::pair{"maildrop", 0730}, std::pair{"public", 0710}}) {
    fs::create_directory(root / "queue" / name);
    ::chown((root / "queue" / name).c_str(), postfix.uid, postdrop_gid);
    ::chmod((root / "queue" / name).c_str(), static_cast<mode_t>(mode));
  }
  const std::string b = base_.string();

  // The same retry pattern as for Dovecot: each attempt gets a new port and fresh main.cf and
  // master.cf, with three attempts at most.
  for (int attempt = 0;; ++attempt) {
    smtp_port_ = free_port();
    std::ostringstream main;
    // mydestination and the alias and local maps are empty, so Postfix delivers nothing itself.
    // TLS is required, and relaying needs a SASL login checked through Dovecot's smtp-auth socket.
    // meta_directory and shlib_directory still point at the system install.
    main << "compatibility_level = 3.6\n"
         << "queue_directory = " << (root / "queue").string() << "\n"
         << "data_directory = " << (root / "data").string() << "\n"
         << "mail_owner = postfix\nsetgid_group = postdrop\n"
         << "myhostname = mail.school.test\nmydomain = school.test\nmyorigin = school.test\n"
         << "mydestination =\ninet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
         << "mynetworks = 127.0.0.0/8\n"
         << "alias_maps =\nalias_database =\nlocal_recipient_maps =\nbiff = no\n"
         // Every address of these domains goes to Dovecot over LMTP.
         << "virtual_mailbox_domains = school.test\n"
         << "virtual_transport = lmtp:unix:" << b << "/run/lmtp\n"
         << "smtpd_tls_cert_file = " << ca_file_.string() << "\n"
         << "smtpd_tls_key_file = " << (base_ / "tls" / "key.pem").string() << "\n"
         << "smtpd_tls_security_level = encrypt\n"
         << "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = dovecot\n"
         << "smtpd_sasl_path = " << b << "/run/smtp-auth\n"
         << "smtpd_relay_restrictions = permit_sasl_authenticated, reject\n"
         // Nothing leaves the test: recipients outside the test domain are refused.
         << "smtpd_recipient_restrictions = check_recipient_access inline:{ school.test=OK },"
            " reject\n"
         << "maillog_file = " << b << "/postfix.log\n"
         << "maillog_file_prefixes = " << b << "\n"
         << "meta_directory = /etc/postfix\nshlib_directory = /usr/lib/postfix\n";
    write_text(conf_dir / "main.cf", main.str());
    std::ostringstream master;
    // smtpd on the chosen loopback port is the only network service; wrapper mode starts TLS as
    // soon as a client connects.
    master << "127.0.0.1:" << smtp_port_ << " inet n - n - - smtpd\n"
           << "  -o smtpd_tls_wrappermode=yes\n";
    // Fields are service, type, private, unprivileged, chroot, wakeup, process limit and command.
    // chroot is n on each line, so every service sees the normal file system.
    for (const char* line : {
             "pickup unix n - n 60 1 pickup",
             "cleanup unix n - n - 0 cleanup",
             "qmgr unix n - n 300 1 qmgr",
             "tlsmgr unix - - n 1000? 1 tlsmgr",
             "rewrite unix - - n - - trivial-rewrite",
             "bounce unix - - n - 0 bounce",
             "defer unix - - n - 0 bounce",
             "trace unix - - n - 0 bounce",
             "verify unix - - n - 1 verify",
             "flush unix n - n 1000? 0 flush",
             "proxymap unix - - n - - proxymap",
             "smtp unix - - n - - smtp",
             "relay unix - - n - - smtp",
             "error unix - - n - - error",
             "retry unix - - n - - error",
             "discard unix - - n - - discard",
             "lmtp unix - - n - - lmtp",
             "anvil unix - - n - 1 anvil",
             "scache unix - - n - 1 scache",
             "postlog unix-dgram n - n - 1 postlogd",
         }) {
      master << line << "\n";
    }
    write_text(conf_dir / "master.cf", master.str());
    write_text(root / "queue" / "quick-start", "");
    const int rc =
        run({"/usr/sbin/postfix", "-c", conf_dir.string(), "start"}, base_ / "spawn.log");
    // Set before the result is checked, so _stop tries to stop Postfix even after a failed start.
    postfix_started_ = true;
    if (rc == 0 && wait_until([&] { return port_open(smtp_port_); }, 15000ms)) return;
    stop_master(root / "queue" / "pid" / "master.pid");
    if (attempt == 2) throw std::runtime_error("Postfix did not start:\n" + log_tail());
  }
}

// Tails of the three logs, joined for the start errors.
std::string MailServers::log_tail() const {
  return "--- dovecot.log\n" + tail_of(base_ / "dovecot.log") + "--- postfix.log\n" +
         tail_of(base_ / "postfix.log") + "--- spawn.log\n" + tail_of(base_ / "spawn.log");
}

// noexcept and swallows stop errors, since it runs from the destructor and from the constructor's
// failure path.
void MailServers::_stop() noexcept {
  try {
    // Postfix stops before Dovecot, whose LMTP and auth sockets it uses.
    if (postfix_started_) stop_master(base_ / "postfix" / "queue" / "pid" / "master.pid");
    stop_master(base_ / "run" / "master.pid");
  } catch (...) {
    // Best effort: the folder goes away below in any case.
  }
  // Setting TQLL_KEEP_MAIL_SERVERS to any value keeps the folder with its configs, mail and logs;
  // errors from remove_all are ignored through ec.
  if (!base_.empty() && !std::getenv("TQLL_KEEP_MAIL_SERVERS")) {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
}

}  // namespace tessalykit::testing
