/*
 * Maps any caught exception to a kind name and to the text the student sees. kind_name tests the
 * dynamic type from the most derived classes to their bases and falls back to the demangled type
 * name. The current_* functions rethrow the exception being handled in order to inspect it, so
 * they work only while an exception is being handled.
 */
#include "tessalykit/errors.h"

#include <cxxabi.h>

#include <filesystem>
#include <future>
#include <ios>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <typeinfo>

namespace tessalykit {
namespace {

// __cxa_demangle returns a malloc'd string, freed by the unique_ptr; when demangling fails the raw
// name is used. For "a::b::Err<int>" the result is "Err".
std::string demangled_tail(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string full = (status == 0 && name) ? name.get() : type.name();
  // Drop template arguments, then the namespaces.
  if (auto lt = full.find('<'); lt != std::string::npos) full.erase(lt);
  if (auto colon = full.rfind("::"); colon != std::string::npos) full.erase(0, colon + 2);
  return full;
}

}  // namespace

std::string kind_name(const std::exception& e) {
  // Order matters: each derived class is tested before its base, such as LoginRequiredError before
  // TessalyError, filesystem_error before system_error and the specific JSON errors before
  // json::exception; DocxError and other TessalyError subclasses report "TessalyError".
  if (auto* named = dynamic_cast<const NamedError*>(&e)) return named->kind();
  if (dynamic_cast<const VoraError*>(&e)) return "VoraError";
  if (dynamic_cast<const LoginRequiredError*>(&e)) return "LoginRequiredError";
  if (dynamic_cast<const LoginError*>(&e)) return "LoginError";
  if (dynamic_cast<const TessalyError*>(&e)) return "TessalyError";
  if (dynamic_cast<const nlohmann::json::parse_error*>(&e)) return "JSONDecodeError";
  if (dynamic_cast<const nlohmann::json::type_error*>(&e)) return "TypeError";
  if (dynamic_cast<const nlohmann::json::out_of_range*>(&e)) return "KeyError";
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "ValueError";
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::ios_base::failure*>(&e)) return "OSError";
  if (dynamic_cast<const std::future_error*>(&e)) return "RuntimeError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::length_error*>(&e)) return "ValueError";
  if (dynamic_cast<const std::domain_error*>(&e)) return "ValueError";
  const std::string tail = demangled_tail(typeid(e));
  // Plain standard exceptions get one generic name instead of their C++ class name.
  if (tail == "exception" || tail == "runtime_error" || tail == "logic_error")
    return "RuntimeError";
  return tail;
}

std::string current_kind_name() {
  try {
    // Rethrowing with no exception being handled calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    return kind_name(e);
  } catch (...) {
    return "UnknownError";
  }
}

std::string current_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

std::string current_error_text() {
  try {
    throw;
  } catch (const TessalyError& e) {
    return e.what();
  } catch (...) {
    const std::string kind = current_kind_name();
    std::string message = current_message();
    // Matched anywhere in the kind name, so any exception class whose name contains that word gets
    // the fixed credentials message.
    if (kind.find("BadCredentials") != std::string::npos) {
      message = "账号或密码错误(BadCredentials)";
    } else if (message.empty() || message == kind) {
      message = "未知错误(" + kind + ")";
    }
    return kind + ": " + message;
  }
}

}  // namespace tessalykit
