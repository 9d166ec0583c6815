#pragma once
// libcurl's process-wide set-up, done once before the first transfer of any
// client of ours (HTTP or SMTP), whichever comes first.

namespace tessalykit::net {

void ensure_curl_initialised();

}  // namespace tessalykit::net
