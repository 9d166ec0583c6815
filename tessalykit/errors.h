#pragma once
// The program's error types. Services raise them with messages for the student
// (Chinese text); only the bridge's wrappers turn them into result maps.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "tessalykit/json.h"

namespace tessalykit {

// Base of every error raised with a message meant for the student.
class TessalyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A login was refused: wrong credentials, a locked account, single sign-on only,
// or a login page whose structure changed.
class LoginError : public TessalyError {
 public:
  using TessalyError::TessalyError;
};

// A stored session expired; the message is the platform name ("edupage",
// "managebac", "mail" or "lumvi") that the page uses to offer the right login.
class LoginRequiredError : public TessalyError {
 public:
  using TessalyError::TessalyError;
};

// An error that is not the student's fault nor a refusal, carrying the kind name
// that the bridge shows in front of its message ("ValueError: 日期格式不对").
class NamedError : public std::runtime_error {
 public:
  NamedError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// Kind names of our own non-system errors:
//   ValueError      an argument or input value that cannot be used
//   TypeError       an argument of the wrong JSON type
//   JSONDecodeError a JSON text argument that does not parse
//   OSError         a file or system call that failed (std::system_error and
//                   std::filesystem::filesystem_error map here too)
//   NetworkError    a connection, TLS or protocol failure talking to a server
//   KeyError        an unknown method or a missing entry
class ValueError : public NamedError {
 public:
  explicit ValueError(const std::string& message) : NamedError("ValueError", message) {}
};
class TypeError : public NamedError {
 public:
  explicit TypeError(const std::string& message) : NamedError("TypeError", message) {}
};
class OSError : public NamedError {
 public:
  explicit OSError(const std::string& message) : NamedError("OSError", message) {}
};
class NetworkError : public NamedError {
 public:
  explicit NetworkError(const std::string& message) : NamedError("NetworkError", message) {}
};

// A failure of the sync service, with a short machine-readable reason that the
// page receives as `code` ("not_logged_in", "network", ...), the status of the
// server's answer (0 when there was none) and its decoded body (an empty map
// when there was none). The message is the text the student sees.
class VoraError : public std::runtime_error {
 public:
  VoraError(std::string code, const std::string& message, int status = 0,
            json payload = json::object())
      : std::runtime_error(message),
        code_(std::move(code)),
        status_(status),
        payload_(std::move(payload)) {}
  const std::string& code() const noexcept { return code_; }
  int status() const noexcept { return status_; }
  const json& payload() const noexcept { return payload_; }
  // The server refused a write because the object changed meanwhile.
  bool is_conflict() const noexcept { return code_ == "revision_conflict"; }

 private:
  std::string code_;
  int status_;
  json payload_;
};

// The kind name of an error: NamedError's own kind; the class name for our
// error types; a fixed name for the standard and JSON library errors; otherwise
// the unqualified name of the exception's dynamic type (so a library's
// "BadCredentials" error keeps that word in its kind name).
std::string kind_name(const std::exception& e);
// The same for the exception currently being handled; "UnknownError" for a
// thrown value that is not a std::exception.
std::string current_kind_name();
// The message of the exception currently being handled.
std::string current_message();
// The text the student sees for the exception currently being handled: a
// TessalyError's own message; for any other error its kind name, ": " and its
// message, where the EduPage library's refusal of the credentials reads
// "账号或密码错误(BadCredentials)" and an error without a message of its own
// "未知错误(kind)". The bridge's wrapper answers with it, and so does every
// part of an answer that reports its own failure beside the others' data.
std::string current_error_text();

}  // namespace tessalykit
