#pragma once
// Which deadlines are "around now", and how the student names one to dismiss
// it: the one definition that the home view, the courses view and the
// assistant share.
//
// The window runs from the start of the local day DAYS_BACK days ago to the
// same local clock time DAYS_AHEAD calendar days ahead (so a change to or from
// summer time in between moves nothing), both ends included. A due time
// without an offset is local time.

#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/timeutil.h"

namespace tessalykit::deadlines {

inline constexpr int DAYS_BACK = 5;
inline constexpr int DAYS_AHEAD = 14;

// The key under which a task or deadline is dismissed and ordered: its title,
// "|" and its due time text.
std::string dismissal_key(std::string_view title, std::string_view due_at);

// The key under which a task marked done is kept: the dismissal key with the
// due time to the minute, so the courses view (due times to the second) and
// home (to the minute) name one task alike.
std::string done_key(std::string_view title, std::string_view due_at);

// A stored key read back: the title before the first "|", the due time after
// it (empty when the key has no "|").
struct DismissalParts {
  std::string title;
  std::string due_at;
};
DismissalParts split_dismissal_key(std::string_view key);

class Window {
 public:
  explicit Window(SystemTime now, int days_back = DAYS_BACK, int days_ahead = DAYS_AHEAD);

  // Whether a due time lies in the window: its date (as written) is not
  // before the first day, and its moment not after the last one. Nothing when
  // it does not parse.
  std::optional<bool> contains(std::string_view due_at) const;

  const std::string& first_day() const { return first_day_; }
  SystemTime last() const { return last_; }

 private:
  std::string first_day_;  // "YYYY-MM-DD"
  SystemTime last_;
};

}  // namespace tessalykit::deadlines
