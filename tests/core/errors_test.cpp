/*
 * Checks current_kind_name, which names the exception currently being handled. The cases cover the
 * program's own error types, parse and type errors from the JSON library, system and filesystem
 * errors, standard exceptions, a library type it has no entry for, and a thrown non-exception
 * value.
 */
#include "tessalykit/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tessalykit/json.h"

namespace edupage_like {
// A library error of a type we do not know, as an outside library would raise it.
struct BadCredentials : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace edupage_like

namespace tessalykit {
namespace {

// Runs thrower and returns the kind name of whatever it throws, or "none" if it returns normally.
std::string kind_of(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return current_kind_name();
  }
  return "none";
}

TEST(Errors, KindNames) {
  struct Case {
    std::function<void()> thrower;
    const char* kind;
  };
  // Both system_error and filesystem_error map to OSError, and invalid_argument to ValueError. The
  // BadCredentials row shows that a type without an entry is named by its own class name, without
  // namespace, while a plain runtime_error gets RuntimeError.
  const Case cases[] = {
      {[] { throw ValueError("x"); }, "ValueError"},
      {[] { throw NamedError("YAMLError", "x"); }, "YAMLError"},
      {[] { throw LoginError("x"); }, "LoginError"},
      {[] { throw LoginRequiredError("mail"); }, "LoginRequiredError"},
      {[] { auto j = json::parse("{"); }, "JSONDecodeError"},
      {[] { auto s = json(1).get<std::string>(); }, "TypeError"},
      {[] { throw std::system_error(ENOENT, std::generic_category()); }, "OSError"},
      {[] { throw std::filesystem::filesystem_error("x", std::error_code()); }, "OSError"},
      {[] { throw std::invalid_argument("x"); }, "ValueError"},
      {[] { throw edupage_like::BadCredentials("x"); }, "BadCredentials"},
      {[] { throw std::runtime_error("x"); }, "RuntimeError"},
      {[] { throw 42; }, "UnknownError"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kind_of(c.thrower), c.kind);
}

}  // namespace
}  // namespace tessalykit
