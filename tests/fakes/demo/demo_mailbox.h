#pragma once
// The demo school's mailbox: a week of mail for the demo student, written as
// .eml files in the folder layout the scripted IMAP double loads (one
// subfolder per IMAP folder, file-name order = UID order, ".seen." = read).
// Dates are counted back from `now`, so the newest message is always recent.
// Among the messages: Chinese and English notices, two with attachments, an
// HTML newsletter, and one hostile HTML body (scripts, event handlers, a
// frame, remote images) that the page must render inert.
//
// A larger inbox (`inbox_size` above the week's nine) adds older mail, all
// read, one a day before the week: class notices, a newsletter showing its
// school badge from its own parts ("cid:"), and a term report whose HTML is
// longer than a reader is handed.

#include <filesystem>
#include <string>

#include "tessalykit/timeutil.h"

namespace tessalykit::demo {

// Writes INBOX and 已发送 under `dir` (created if missing) for `student`.
void write_demo_mailbox(const std::filesystem::path& dir, const std::string& student,
                        SystemTime now, std::size_t inbox_size = 0);

// How many messages the week's inbox holds (the smallest inbox).
inline constexpr std::size_t kDemoWeekInbox = 9;

}  // namespace tessalykit::demo
