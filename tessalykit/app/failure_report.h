#pragma once
// The report of a start-up failure or of a crash of the event loop: an entry in
// logs/error.log, then an error box, or standard error when no display exists.

#include <exception>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "tessalykit/timeutil.h"

namespace tessalykit {

namespace fs = std::filesystem;

inline constexpr std::string_view STAGE_STARTUP = "启动失败";
inline constexpr std::string_view STAGE_RUNTIME = "运行时崩溃";
inline constexpr std::string_view FAILURE_TITLE = "Tessaly Launcher Lite 启动失败";

// Shows an error box; false when there is no display to show it on.
using ErrorBox = std::function<bool(const std::string& title, const std::string& text)>;

// The box's text: the stage, the error's message and where the log is.
std::string failure_text(std::string_view stage, std::string_view message,
                         const fs::path& error_log);

// Appends to <log_dir>/error.log: an empty line, "[<local time with fractions>]
// <stage>", then the error's kind and message (and nested ones). Then shows
// the box, or writes title and text to `err` when the box cannot be shown.
// Never throws.
void report_failure(const fs::path& log_dir, std::string_view stage, std::exception_ptr error,
                    const ErrorBox& box, std::ostream& err, const Clock& clock = system_clock());

}  // namespace tessalykit
