#pragma once
// Where the school's EduPage site is: https://{subdomain}.edupage.org, or a full
// origin given instead (the `advanced.edupage_origin` setting: the test site, the
// demo school, a school on its own domain).

#include <string>
#include <string_view>

namespace edupage {

// A DNS label: 1 to 63 ASCII letters, digits and hyphens, not starting or ending
// with a hyphen.
bool valid_subdomain(std::string_view subdomain);

// The origin of the school's site. With `override_origin` empty it is made from
// the subdomain (lower case); otherwise `override_origin` must be an https
// origin, or an http one on this machine (127.0.0.0/8, ::1, localhost), with
// no path, query or user part, and is returned normalised. The subdomain is
// checked in both cases (it also names the stored password). Raises
// tessalykit::ValueError before anything is sent when either is unusable.
std::string school_origin(std::string_view subdomain, std::string_view override_origin = {});

}  // namespace edupage
