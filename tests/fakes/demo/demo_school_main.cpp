// demo-school: the demo school for trying the program without a school
// account (scripts/run --demo) and for the browser tests.
//
//   demo-school [--inbox N] [--newcomer] [-- COMMAND [ARGS...]]
//
// --inbox N fills the inbox to N messages with older, read mail (a full
// mailbox for trying the reader and for the browser tests). --newcomer leaves
// the setup wizard to do (the accounts are stored all the same, no subject
// group is chosen), as a student sees the program the first time.
// Starts the test doubles of EduPage, ManageBac, the school mailbox, the mood
// journal and the assistant's model with data relative to today and makes a
// new temporary data directory whose settings point at them. With a command,
// runs it with TQLL_DATA_DIR set to
// that directory and ends when it ends (with its exit code); SIGINT and
// SIGTERM are passed on to it. Without one, serves until SIGINT or SIGTERM.
// Either way the doubles stop and the temporary folder is removed at the end.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/demo/demo_school.h"

namespace {

constexpr const char* kUsage =
    "usage: demo-school [--inbox N] [--newcomer] [-- COMMAND [ARGS...]]\n";

// A whole number within [1, 500], or nothing.
std::optional<std::size_t> inbox_size(const char* text) {
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [at, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || at != end || value < 1 || value > 500) return std::nullopt;
  return value;
}

// Starts the command with the signal mask it would have had; returns its pid,
// or -1 with a message when it could not be started.
pid_t start_child(const std::vector<char*>& argv, const sigset_t& original_mask) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &original_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "demo-school: cannot start " << argv[0] << ": " << std::strerror(rc) << "\n";
    return -1;
  }
  return pid;
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> command;
  bool command_given = false;
  tessalykit::demo::DemoSchoolOptions options{.pages_dir = TQLL_DEMO_PAGES,
                                              .model_script = TQLL_DEMO_MODEL_SCRIPT};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      command.assign(argv + i + 1, argv + argc);
      command_given = true;
      break;
    }
    if (std::strcmp(argv[i], "--inbox") == 0 && i + 1 < argc) {
      const auto size = inbox_size(argv[++i]);
      if (!size) {
        std::cerr << "demo-school: --inbox takes a number from 1 to 500\n" << kUsage;
        return 2;
      }
      options.inbox_size = *size;
      continue;
    }
    if (std::strcmp(argv[i], "--newcomer") == 0) {
      options.newcomer = true;
      continue;
    }
    std::cerr << "demo-school: unknown argument " << argv[i] << "\n" << kUsage;
    return 2;
  }
  if (command_given && command.empty()) {
    std::cerr << "demo-school: no command after --\n" << kUsage;
    return 2;
  }
  command.push_back(nullptr);

  // The stop signals and the child's end are taken by sigwait below, so every
  // thread of the doubles must have them blocked.
  sigset_t signals, original;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &signals, &original);

  int status = 0;
  try {
    tessalykit::demo::DemoSchool school(options);
    std::cout << "demo-school: 演示学校已启动, 数据目录 " << school.data_dir().string() << "\n"
              << "demo-school: ManageBac " << school.managebac_url() << ", EduPage "
              << school.edupage_origin() << ", IMAP 127.0.0.1:" << school.imap_port() << ", 澜栖 "
              << school.lumvi_url() << ", 同步服务 " << school.sync_url() << ", 模型 "
              << school.model_origin() << std::endl;

    pid_t child = -1;
    if (command.size() > 1) {
      child = start_child(command, original);
      if (child < 0) return 127;  // as a shell answers a command it cannot run
    } else {
      std::cout << "demo-school: 按 Ctrl+C 结束" << std::endl;
    }

    while (true) {
      int received = 0;
      sigwait(&signals, &received);
      if (received == SIGCHLD) {
        if (child < 0) continue;
        int child_status = 0;
        if (waitpid(child, &child_status, WNOHANG) == child) {
          status = exit_code(child_status);
          break;
        }
        continue;
      }
      if (child < 0) break;
      // Passed on; the child's end then ends the demo.
      kill(child, received);
    }
  } catch (const std::exception& e) {
    std::cerr << "demo-school: " << e.what() << "\n";
    return 1;
  }
  std::cout << "demo-school: 演示学校已关闭" << std::endl;
  return status;
}
