#pragma once
// Tolerant readings of values in documents that people and the sibling program
// edit: a number where text belongs, an id written as text, a flag written as
// 0/1. Every reader of a shared or hand-edited file goes through these, so the
// same value reads the same way everywhere.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::docvalue {

// The value as text: a string as it is, null as empty text, a number or a
// boolean as written in JSON, a list or map as compact JSON.
std::string text_of(const json& value);

// The text of a string or a number under `key` of a map; empty for anything
// else (a list or map where a name belongs is no name).
std::string scalar_text(const json& map, std::string_view key);

// The text of the value with every run of white space made one blank, the ends
// trimmed and cut to `limit` characters.
std::string clean(const json& value, std::size_t limit = 200);

// Truth as a loose reader takes it: false, null, 0, empty text, empty list and
// empty map are false; everything else is true.
bool truthy(const json& value);

// A whole number written as a JSON integer, a float without fraction (7.0) or a
// text of decimal digits with an optional sign ("12"); nothing otherwise.
std::optional<long long> whole_number(const json& value);

// The member `key` of a map, or null when the value is no map or lacks it.
const json& member(const json& map, std::string_view key);

// Stable sort of maps by the text under `key`; maps where it is no text (a
// task without due time) come first.
void sort_by_text(std::vector<json>& rows, std::string_view key);

}  // namespace tessalykit::docvalue
