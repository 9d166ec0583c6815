// `tessaly-cli serve` as a student (or an end-to-end test) starts it: on an
// ephemeral port with a given data directory, printing the address to open,
// and ending cleanly on a termination request.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tessalykit/json.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedTest;
using testing::TempDir;

// A child process whose standard output is read line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("spawn failed");
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // The next line, or empty at the end of the output or after 30 seconds.
  std::string line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char chunk[512];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return {};
  }
  int terminate_and_wait() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class ServeCommandTest : public IsolatedTest {};

TEST_F(ServeCommandTest, ServesTheBuiltFrontEndOnAGivenDataDirectory) {
  TempDir data;
  Child cli({TQLL_CLI_PATH, "serve", "--port", "0", "--data-dir", data.path().string()});
  const std::string first = cli.line();
  EXPECT_NE(first.find(data.path().string()), std::string::npos) << first;
  const std::string second = cli.line();
  const std::string prefix = "请在浏览器中打开: http://127.0.0.1:";
  ASSERT_EQ(second.rfind(prefix, 0), 0u) << second;
  const std::string rest = second.substr(prefix.size());
  const int port = std::stoi(rest);
  const std::string token = rest.substr(rest.find("?token=") + 7);
  ASSERT_EQ(token.size(), 32u);

  httplib::Client c("127.0.0.1", port);
  auto page = c.Get("/", {{"X-Tessaly-Token", token}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<div id=\"app\">"), std::string::npos);
  EXPECT_NE(page->body.find("/__tqll/bridge.js"), std::string::npos);

  auto res =
      c.Post("/__tqll/call/no_such_method", {{"X-Tessaly-Token", token}}, "[]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["error"], "KeyError: 没有这个方法: no_such_method");

  EXPECT_EQ(cli.terminate_and_wait(), 0);
}

TEST_F(ServeCommandTest, HoldsTheRunMarkerWhileItServes) {
  TempDir data;
  const auto marker = data.path() / ".tll-running";
  Child first({TQLL_CLI_PATH, "serve", "--data-dir", data.path().string()});
  ASSERT_NE(first.line(), "");
  ASSERT_NE(first.line().find("?token="), std::string::npos);
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(json::parse(testing::read_file(marker))["kind"], "tll");

  // A second browser mode on the same data stays out, and leaves the marker.
  Child second({TQLL_CLI_PATH, "serve", "--data-dir", data.path().string()});
  EXPECT_EQ(second.line(), "");
  EXPECT_EQ(second.terminate_and_wait(), 1);
  EXPECT_TRUE(fs::exists(marker));

  EXPECT_EQ(first.terminate_and_wait(), 0);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ServeCommandTest, RefusesADataDirectoryTheSiblingUses) {
  TempDir data;
  // The sibling's marker, fresh, of a process that is alive (this test).
  testing::write_file(data.path() / ".tql-running",
                      json{{"kind", "tql"}, {"pid", static_cast<long long>(getpid())}}.dump());
  Child cli({TQLL_CLI_PATH, "serve", "--data-dir", data.path().string()});
  EXPECT_EQ(cli.line(), "");
  EXPECT_EQ(cli.terminate_and_wait(), 1);
  EXPECT_FALSE(fs::exists(data.path() / ".tll-running"));
}

TEST_F(ServeCommandTest, RejectsABadPort) {
  Child cli({TQLL_CLI_PATH, "serve", "--port", "70000"});
  EXPECT_EQ(cli.line(), "");
  // Usage errors end with status 2 before anything is served.
  EXPECT_EQ(cli.terminate_and_wait(), 2);
}

}  // namespace
}  // namespace tessalykit
