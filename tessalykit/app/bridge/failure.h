#pragma once
// What the student is told when something failed, made from the error being
// handled. Both bridge wrappers answer with it, and so does every part of an
// answer that reports its own failure beside the others' data (dashboard
// parts, connection probes, the assistant's tool results, the sync report).
//
//   try { ... } catch (...) { return Failure::current().result(); }

#include <optional>
#include <string>

#include "tessalykit/json.h"

namespace tessalykit {

struct Failure {
  enum class Kind {
    LoginRequired,  // a stored session expired: `login_required` names the platform
    Refused,        // a TessalyError: a message meant for the student
    Sync,           // a VoraError of the sync service: `code` says why
    Error,          // anything else: the error's kind name in front of its message
  };

  Kind kind = Kind::Error;
  // The text for the student: a TessalyError's own message (the platform name
  // of an expired session); otherwise "Kind: message", where the EduPage
  // library's refusal of the credentials reads "账号或密码错误(BadCredentials)"
  // and an error without a message "未知错误(Kind)".
  std::string message;
  std::optional<std::string> login_required;
  std::optional<std::string> code;
  // Made by current_sync: logged as the sync wrapper logs.
  bool sync = false;

  // The failure of the exception being handled; call it in a catch block.
  static Failure current();
  // The same as the sync methods report it: a VoraError keeps its code, any
  // other error reads "Kind: message" as it is.
  static Failure current_sync();

  // The result map: {ok: false, error, [login_required], [code]}. An expired
  // session reads "需要重新登录 " and the platform.
  json result() const;
  // The line the wrappers write to the diagnostic log.
  void log() const;
};

}  // namespace tessalykit
