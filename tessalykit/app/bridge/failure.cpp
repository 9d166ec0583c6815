/*
 * Turns the exception being handled into a Failure by rethrowing it and matching handlers in
 * order, then renders that Failure as a result map or a log line. Both factories rethrow with a
 * bare throw, so they must run inside a catch block; outside one the program terminates.
 */
#include "tessalykit/app/bridge/failure.h"

#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"

namespace tessalykit {

Failure Failure::current() {
  try {
    throw;
  } catch (const LoginRequiredError& e) {
    return {Kind::LoginRequired, e.what(), std::string(e.what()), std::nullopt};
  } catch (const TessalyError& e) {
    return {Kind::Refused, e.what(), std::nullopt, std::nullopt};
  } catch (const VoraError& e) {
    return {Kind::Sync, e.what(), std::nullopt, e.code()};
  } catch (...) {
    return {Kind::Error, current_error_text(), std::nullopt, std::nullopt};
  }
}

Failure Failure::current_sync() {
  try {
    throw;
  } catch (const VoraError& e) {
    return {Kind::Sync, e.what(), std::nullopt, e.code(), true};
  } catch (...) {
    return {Kind::Error, current_kind_name() + ": " + current_message(), std::nullopt, std::nullopt,
            true};
  }
}

json Failure::result() const {
  json out = {{"ok", false}};
  if (login_required) {
    out["login_required"] = *login_required;
    out["error"] = "需要重新登录 " + *login_required;
  } else {
    out["error"] = message;
  }
  if (code) out["code"] = *code;
  return out;
}

void Failure::log() const {
  switch (kind) {
    case Kind::LoginRequired:
      logutil::warn("LoginRequired: " + message);
      break;
    case Kind::Refused:
      logutil::error("TessalyError: " + message);
      break;
    case Kind::Sync:
      // A Sync failure without a code logs an empty code field.
      logutil::warn("vora: " + code.value_or("") + ": " + message);
      break;
    case Kind::Error:
      logutil::error((sync ? "vora error: " : "bridge error: ") + message);
      break;
  }
}

}  // namespace tessalykit
