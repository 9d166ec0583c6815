#pragma once
// What the doubles' programs share: complaining about their command line the
// same way and reading a number argument (serving until SIGINT or SIGTERM is
// in serving.h).

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

namespace tessalykit::fakes {

class FakeProgram {
 public:
  FakeProgram(std::string name, std::string usage)
      : name_(std::move(name)), usage_(std::move(usage)) {}

  // Says what is wrong, shows the usage and ends the program with status 2.
  [[noreturn]] void usage_error(const std::string& why) const {
    std::cerr << name_ << ": " << why << "\n" << usage_;
    std::exit(2);
  }

  // A whole number of zero or more, else a usage error.
  int number(const std::string& text) const {
    try {
      std::size_t used = 0;
      const int n = std::stoi(text, &used);
      if (used == text.size() && n >= 0) return n;
    } catch (const std::exception&) {
    }
    usage_error("not a number: " + text);
  }

 private:
  std::string name_;
  std::string usage_;
};

}  // namespace tessalykit::fakes
