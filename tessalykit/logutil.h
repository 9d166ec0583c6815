#pragma once
// The diagnostic log, logs/app.log in the data directory in force: one line per
// entry, "[YYYY-mm-dd HH:MM:SS] [LEVEL] message". Past 2 MiB the file becomes
// app.log.1. None of these functions ever throws; a line that cannot be written
// is lost. Never pass a password, token, cookie or mail body to them.

#include <exception>
#include <string>
#include <string_view>

namespace tessalykit::logutil {

inline constexpr long long kRotateBytes = 2 * 1024 * 1024;

void log(std::string_view message, std::string_view level = "INFO");
void warn(std::string_view message);
void error(std::string_view message);
// An ERROR line followed by the kind and message of the exception being handled
// (and of any nested ones). Call it inside a catch block. Does not rotate.
void exc(std::string_view message);

// Appends `text` to `file` with a single write, so lines of concurrent writers
// never interleave; creates the file. Failures are ignored.
void append_to(const std::string& file, const std::string& text);

// The kind and message of an exception and of any nested ones, one indented
// line each (what exc() writes below its line).
std::string describe_exception(std::exception_ptr error);

}  // namespace tessalykit::logutil
