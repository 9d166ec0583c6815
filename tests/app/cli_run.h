#pragma once
// Runs the built tessaly-cli as a process on the data directory in force.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tessalykit::testing {

struct CliRun {
  int status;
  std::string out;  // standard output and error together
};

// Arguments are passed in single quotes; none of ours contains one.
inline CliRun run_cli(const std::string& args) {
  const std::string command = std::string("'") + TQLL_CLI_PATH + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace tessalykit::testing
