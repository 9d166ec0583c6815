#pragma once
// Reading values of the site's JSON: texts without surrounding white space and
// ids, which the site writes as text ("-105") or as numbers. Used for every card
// of a week, so the common case (nothing to trim) copies nothing.

#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/json.h"

namespace edupage {

using tessalykit::json;

// `text` without surrounding (Unicode) white space; a view into `text` when
// there is nothing to trim, else into `buffer`.
std::string_view trimmed(std::string_view text, std::string& buffer);
// A string value trimmed; empty for anything else.
std::string trimmed_text(const json& value);

// The text form of an id as the site sends it (text or an integer); empty for
// anything else. A view into `value` or into `buffer`.
std::string_view id_view(const json& value, std::string& buffer);
// The same as a string; absent for no id.
std::optional<std::string> id_text(const json& value);
// A class id ("-32" or -32) as an integer; absent when it is not one.
std::optional<long long> class_id(const json& value);

}  // namespace edupage
