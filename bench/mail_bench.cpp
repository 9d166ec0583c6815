// The mailbox service against a real Dovecot holding 10,000 messages in INBOX
// and 600 in its sent folder "已发送", each side of a pair talking to the same
// server through the same loopback relay:
//
//   ListAndCount   MailService: the 30 newest rows (which also publishes the
//                  summary into School) and a fresh unread count
//   BareListAndCount  the same IMAP commands sent by a minimal client that
//                  reads the answers and parses nothing but the SEARCH UIDs
//   Harvest        MailService: a forced contact harvest (400 headers of each
//                  folder, in batches of 100) with its cache file
//   BareHarvest    the same commands, answers read and dropped
//
// The relay counts round trips (each turn from the server talking to the
// client talking; the TLS handshakes included) and can hold every turn back by
// a latency, the first argument in milliseconds. The second argument pairs a
// benchmark with its bare twin. Needs root (Dovecot drops to its own users),
// like the mail server tests.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessalykit/app/mail/mail_service.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/net/imap_syntax.h"
#include "tessalykit/net/tls_stream.h"
#include "tessalykit/paths.h"
#include "tests/support/mail_servers.h"

namespace {

namespace fs = std::filesystem;
using tessalykit::json;

// kStudent and kCode serve as the login that BareImap sends and as the account written into the
// settings and given to MailServers, so both sides of a pair authenticate as the same user.
constexpr const char* kStudent = "student@school.test";
constexpr const char* kCode = "bench-code-9";
constexpr int kInbox = 10000;
constexpr int kSent = 600;

// ---- A relay that counts round trips and adds latency ----

class Relay {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back
  // into port_; the relay thread starts only after port_ is set.
  explicit Relay(int target_port) : target_port_(target_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("relay: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // Setting stop_ ends run()'s loop within one 50 ms poll timeout, so join returns; the listener
  // is closed only after the thread has stopped polling it.
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }
  long turns() const { return turns_.load(); }
  // The latency is atomic because run() reads it on the relay thread at every turn, so a change
  // takes effect from the next answer.
  void set_latency(std::chrono::milliseconds latency) { latency_ms_ = latency.count(); }

 private:
  // Each pair is one accepted client connection plus the relay's own connection to the target
  // port. server_spoke_last turns false on the client's first bytes after the server's, and turns
  // true again on the server's first bytes after the client's.
  struct Pair {
    int client, server;
    bool server_spoke_last = true;  // the greeting comes first
  };

  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }
  static void no_delay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // The loop exists because send may write fewer bytes than asked. MSG_NOSIGNAL turns a write to a
  // closed peer into an error instead of SIGPIPE, and an error or a zero-byte write returns false
  // so the caller drops the pair.
  static bool send_all(int fd, const char* data, ssize_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }

  void run() {
    std::vector<Pair> pairs;
    char buffer[1 << 16];
    while (!stop_) {
      // Slot 0 is the listener; the client and server of pair i follow at 1 + 2i and 2 + 2i.
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      for (const auto& p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      // The 50 ms timeout makes the loop check stop_ again even when no data arrives.
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        // The relay opens one target connection for each client it accepts. If either socket or
        // the connect fails, both are closed, and the client sees its connection drop.
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(target_port_);
        if (client >= 0 && server >= 0 &&
            ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
          // Nagle is off on both sides so short IMAP lines are forwarded at once rather than held
          // back between turns.
          no_delay(client);
          no_delay(server);
          pairs.push_back({client, server});
        } else {
          if (client >= 0) ::close(client);
          if (server >= 0) ::close(server);
        }
      }
      std::vector<Pair> open;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        Pair& p = pairs[i];
        bool alive = true;
        // POLLHUP and POLLERR also lead to recv, which then returns zero or less, so a closed side
        // ends the pair.
        if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(p.client, buffer, sizeof buffer, 0);
          // A round trip is counted when the client speaks after the server. A command and its
          // answer, such as LOGIN and its OK, count once, however many recv calls they take.
          if (n > 0 && p.server_spoke_last) {
            ++turns_;
            p.server_spoke_last = false;
          }
          alive = n > 0 && send_all(p.server, buffer, n);
        }
        if (alive && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = ::recv(p.server, buffer, sizeof buffer, 0);
          // The sleep blocks the one relay thread, so while one answer is held back every other
          // pair waits too. Only the first chunk of an answer sleeps, so latency is added once per
          // turn.
          if (n > 0 && !p.server_spoke_last) {
            // Once per turn: the answer travels back through the network.
            std::this_thread::sleep_for(std::chrono::milliseconds(latency_ms_.load()));
            p.server_spoke_last = true;
          }
          alive = n > 0 && send_all(p.client, buffer, n);
        }
        // Pairs that failed in either direction are closed here, and the survivors replace the
        // list for the next poll.
        if (alive) {
          open.push_back(p);
        } else {
          ::close(p.client);
          ::close(p.server);
        }
      }
      pairs.swap(open);
    }
    // Connections still open when the relay stops are closed here.
    for (const auto& p : pairs) {
      ::close(p.client);
      ::close(p.server);
    }
  }

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> turns_{0};
  std::atomic<long> latency_ms_{0};
  std::thread thread_;
};

// ---- The mailbox, the servers and the service ----

std::string message(int i, bool sent) {
  // The six display names cycle with a, so From and To headers carry both ASCII and Chinese names.
  static const char* const names[] = {"王老师", "Li Si", "张三", "Office", "陈同学", "Ms. Reed"};
  // a, b and c each take 150 values, which gives 150 distinct p-addresses. For i = 151: a = 1, b =
  // 1057 % 150 = 7, c = 1963 % 150 = 13.
  const int a = i % 150, b = (i * 7) % 150, c = (i * 13) % 150;
  char date[64];
  // For i = 30 this yields "03 Mar 2026 13:30:00 +0800": day 1 + 30 % 28 = 3, Mar because 30 / 28
  // = 1 is odd, hour 7 + 30 % 12 = 13, minute 30.
  std::snprintf(date, sizeof date, "%02d %s 2026 %02d:%02d:00 +0800", 1 + i % 28,
                (i / 28) % 2 ? "Mar" : "Apr", 7 + i % 12, i % 60);
  // Sent messages go from the student to a quoted name. Received ones come from a p-address to the
  // student.
  std::string from = sent ? std::string(kStudent)
                          : std::string(names[a % 6]) + " <p" + std::to_string(a) + "@school.test>";
  std::string to =
      sent ? "\"" + std::string(names[b % 6]) + "\" <p" + std::to_string(b) + "@school.test>"
           : std::string(kStudent);
  return "From: " + from + "\r\nTo: " + to + "\r\nCc: p" + std::to_string(c) +
         "@school.test\r\nSubject: 第 " + std::to_string(i) +
         " 封邮件：周五的数学作业\r\nDate: " + date + "\r\nMessage-ID: <m" + std::to_string(i) +
         "@school.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "同学们好，作业在附件里。\r\n";
}

struct World {
  fs::path root;
  std::unique_ptr<tessalykit::testing::MailServers> servers;
  std::unique_ptr<Relay> relay;
  std::unique_ptr<tessalykit::Config> cfg;
  std::unique_ptr<tessalykit::MailService> mail;

  World() {
    std::string pattern = (fs::temp_directory_path() / "tqll-bench-mail-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why pattern is a mutable string.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    // The environment is set before settings_path and Config::load run below, so the settings and
    // data land under the temporary root rather than the real home.
    root = pattern;
    ::setenv("TQLL_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    fs::create_directories(root / "home");

    // Written straight into files that Dovecot's maildir takes as they are.
    const fs::path mailbox = root / "mailbox";
    for (const auto& [folder, count, sent] :
         {std::tuple{"INBOX", kInbox, false}, std::tuple{"已发送", kSent, true}}) {
      fs::create_directories(mailbox / folder);
      for (int i = 0; i < count; ++i) {
        char name[32];
        // Nine in ten read, so the unread count has something to count.
        std::snprintf(name, sizeof name, "%05d%s.eml", i, (sent || i % 10) ? ".seen" : "");
        std::ofstream(mailbox / folder / name, std::ios::binary) << message(i, sent);
      }
    }
    servers = std::make_unique<tessalykit::testing::MailServers>(
        tessalykit::testing::MailServers::Options{{{kStudent, kCode}}, mailbox, false});
    // The relay targets Dovecot's IMAP port, and the settings below point the service at the
    // relay, so traffic from both sides is counted and delayed.
    relay = std::make_unique<Relay>(servers->imap_port());

    tessalykit::filestore::save_yaml(
        tessalykit::paths::settings_path(),
        json{{"accounts",
              {{"mail", {{"email", kStudent}, {"imap_host", "127.0.0.1"}, {"authcode", kCode}}}}},
             {"advanced",
              {{"imap_port", relay->port()},
               {"ca_file", servers->ca_file().string()},
               {"timeouts", {{"mail", 60}}}}}});
    cfg = std::make_unique<tessalykit::Config>(tessalykit::Config::load());
    mail = std::make_unique<tessalykit::MailService>(*cfg);
    // Dovecot builds its indexes on first use; neither side should pay that.
    mail->list_mail(false, 30);
    mail->contacts(tessalykit::Refresh::Force);
  }
  // Teardown runs in reverse order of dependence: the service before the relay it connects
  // through, the relay before the servers it forwards to, and the temporary tree last.
  ~World() {
    mail.reset();
    relay.reset();
    servers.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The World is built on first use, which happens only inside a benchmark, so main's availability
// check runs before any server starts. The one instance is shared by all four benchmarks.
World& world() {
  static World w;
  return w;
}

// ---- The minimal client ----

class BareImap {
 public:
  // Each BareImap is a new TLS connection through the relay, verified against the test CA file. It
  // reads the server greeting before any command is sent.
  BareImap()
      : stream_(tessalykit::net::TlsStream::connect("127.0.0.1", world().relay->port(),
                                                    {world().servers->ca_file().string(), 60})) {
    read_message();  // greeting
  }
  // Sends one command and reads to its tagged answer; the untagged lines.
  std::vector<std::string> run(const std::string& command) {
    // Tags run b1, b2 and so on. The trailing space in the prefix test keeps "b1 " from matching a
    // line tagged b10.
    const std::string tag = "b" + std::to_string(++tag_);
    stream_.write(tag + " " + command + "\r\n");
    std::vector<std::string> untagged;
    for (;;) {
      std::string line = read_message();
      if (line.rfind(tag + " ", 0) == 0) {
        // A tagged answer other than OK throws with the whole line, which ends the run instead of
        // timing a failed exchange.
        if (line.compare(tag.size() + 1, 2, "OK") != 0) throw std::runtime_error(line);
        return untagged;
      }
      untagged.push_back(std::move(line));
    }
  }
  ~BareImap() { stream_.close(); }

 private:
  std::string read_message() { return tessalykit::net::imap::read_message(stream_, {}); }
  tessalykit::net::TlsStream stream_;
  int tag_ = 0;
};

// Collects the numbers from every line that starts with "* SEARCH", reading after those 8
// characters. "* SEARCH 4 9 12" gives "4", "9" and "12"; a bare "* SEARCH" gives none.
std::vector<std::string> search_uids(const std::vector<std::string>& untagged) {
  std::vector<std::string> uids;
  for (const auto& line : untagged) {
    if (line.rfind("* SEARCH", 0) != 0) continue;
    std::size_t pos = 8;
    while (pos < line.size()) {
      const std::size_t start = line.find_first_not_of(' ', pos);
      if (start == std::string::npos) break;
      // find returns npos for the last number, and min clamps that to the line's end.
      const std::size_t end = std::min(line.find(' ', start), line.size());
      uids.push_back(line.substr(start, end - start));
      pos = end;
    }
  }
  return uids;
}

// Joins UIDs with commas into one UID set, so {"4", "9"} becomes "4,9".
std::string joined(std::vector<std::string>::const_iterator first,
                   std::vector<std::string>::const_iterator last) {
  std::string out;
  for (auto it = first; it != last; ++it)
    out += (out.empty() ? "" : ",") + *it;
  return out;
}

std::string login() {
  return std::string("LOGIN ") + kStudent + " " + kCode;
}

// Two sessions, each with its own TLS handshake, login and logout. The first fetches headers for
// the last 30 UIDs from SEARCH ALL; the second searches UNSEEN and keeps only the count.
void bare_list_and_count() {
  {
    BareImap imap;
    imap.run(login());
    imap.run("SELECT INBOX");
    const auto uids = search_uids(imap.run("UID SEARCH ALL"));
    imap.run("UID FETCH " + joined(uids.end() - 30, uids.end()) +
             " (FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT FROM DATE)])");
    imap.run("LOGOUT");
  }
  BareImap imap;
  imap.run(login());
  imap.run("SELECT INBOX");
  benchmark::DoNotOptimize(search_uids(imap.run("UID SEARCH UNSEEN")).size());
  imap.run("LOGOUT");
}

void bare_harvest() {
  BareImap imap;
  imap.run(login());
  imap.run("SELECT INBOX");
  imap.run("LIST \"\" \"*\"");
  for (const char* folder : {"INBOX", "&XfJT0ZAB-"}) {
    imap.run(std::string("EXAMINE ") + folder);
    const auto uids = search_uids(imap.run("UID SEARCH ALL"));
    // Takes the last 400 UIDs of the folder, or all of them when it holds fewer.
    const auto first = uids.size() > 400 ? uids.end() - 400 : uids.begin();
    // The step is the smaller of 100 and what remains, so the iterator lands exactly on end. For
    // example, 250 UIDs are fetched as 100, 100 and 50.
    for (auto it = first; it < uids.end(); it += std::min<long>(100, uids.end() - it)) {
      imap.run("UID FETCH " + joined(it, it + std::min<long>(100, uids.end() - it)) +
               " (BODY.PEEK[HEADER.FIELDS (FROM TO CC)])");
    }
  }
  imap.run("LOGOUT");
}

// Runs `body` per iteration with the relay's latency set, and reports the
// round trips per iteration.
template <typename Body>
void measure(benchmark::State& state, Body body) {
  World& w = world();
  // The first benchmark argument is the latency in milliseconds; the second is never read here.
  w.relay->set_latency(std::chrono::milliseconds(state.range(0)));
  const long before = w.relay->turns();
  for (auto _ : state)
    body(w);
  // kAvgIterations divides the turns counted over all iterations by the iteration count, giving
  // round trips per iteration.
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(w.relay->turns() - before),
                                                     benchmark::Counter::kAvgIterations);
  // Latency is reset to zero so the next benchmark starts without it.
  w.relay->set_latency(std::chrono::milliseconds(0));
}

void BM_BareListAndCount(benchmark::State& state) {
  measure(state, [](World&) { bare_list_and_count(); });
}

void BM_ListAndCount(benchmark::State& state) {
  measure(state, [](World& w) {
    // Cleared on each iteration so that unread_count asks for a fresh count rather than reusing a
    // remembered one.
    w.mail->forget_unread_count();
    benchmark::DoNotOptimize(w.mail->list_mail(false, 30));
    benchmark::DoNotOptimize(w.mail->unread_count());
  });
}

void BM_BareHarvest(benchmark::State& state) {
  measure(state, [](World&) { bare_harvest(); });
}

void BM_Harvest(benchmark::State& state) {
  measure(state,
          [](World& w) { benchmark::DoNotOptimize(w.mail->contacts(tessalykit::Refresh::Force)); });
}

// Real time is measured because most of the cost lies in the relay's sleeps and the server's work,
// which the calling thread's CPU time would not show.
BENCHMARK(BM_BareListAndCount)
    ->Args({0, 0})
    ->Args({5, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ListAndCount)
    ->Args({0, 0})
    ->Args({5, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BareHarvest)->Args({0, 1})->Args({5, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Harvest)->Args({0, 1})->Args({5, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the program with status 1 before the servers are checked.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // When the servers are unavailable, for instance without root, the program prints the reason and
  // exits with 0 without running any benchmark, and world() is never built.
  if (auto why = tessalykit::testing::MailServers::unavailable(false)) {
    std::cerr << "mail_bench: " << *why << "\n";
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
