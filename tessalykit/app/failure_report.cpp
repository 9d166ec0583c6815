/*
 * Records a failure in two independent steps: report_failure first appends a timestamped entry to
 * error.log, then shows the text built by failure_text and message_of to the user. Each step sits
 * in its own catch-all, so a log that cannot be written still lets the message reach the user, and
 * nothing escapes the function.
 */
#include "tessalykit/app/failure_report.h"

#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"

namespace tessalykit {
namespace {

// Rethrows the stored exception to read it through current_message. An empty message falls back to
// the kind's name, and a null pointer gives the fixed unknown-error text.
std::string message_of(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (...) {
    std::string message = current_message();
    return message.empty() ? current_kind_name() : message;
  }
  return "未知错误";
}

}  // namespace

std::string failure_text(std::string_view stage, std::string_view message,
                         const fs::path& error_log) {
  return std::string(stage) + "\n\n" + std::string(message) + "\n\n详情见日志:\n" +
         error_log.string();
}

void report_failure(const fs::path& log_dir, std::string_view stage, std::exception_ptr error,
                    const ErrorBox& box, std::ostream& err, const Clock& clock) {
  const fs::path error_log = log_dir / "error.log";
  try {
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    logutil::append_to(error_log, "\n[" + format_iso_local_micro(clock.now()) + "] " +
                                      std::string(stage) + "\n" +
                                      logutil::describe_exception(error));
  } catch (...) {
  }
  try {
    const std::string text = failure_text(stage, message_of(error), error_log);
    // An unset box, or one that reports there is no display, sends the title and text to the error
    // stream instead.
    if (!box || !box(std::string(FAILURE_TITLE), text)) {
      err << FAILURE_TITLE << '\n' << text << std::endl;
    }
  } catch (...) {
  }
}

}  // namespace tessalykit
