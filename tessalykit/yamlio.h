#pragma once
// YAML text to and from the document type. Reading resolves plain scalars the
// way a YAML 1.1 safe loader does (null and ~, yes/no/on/off/true/false in their
// usual cases, integers including 0x, 0o-style 017 and 1:30, floats with a dot,
// .inf and .nan); anything else, dates included, stays text. Writing is block
// style, keys in insertion order, non-ASCII as is, and quotes every string such
// a loader would read as another type, so the sibling program reads back exactly
// what was written.

#include <string>
#include <string_view>

#include "tessalykit/json.h"

namespace tessalykit::yamlio {

// Throws std::runtime_error (kind "YAMLError") for text that is not valid YAML
// or uses tags other than the standard ones. An empty document is null.
json parse(std::string_view text);

// Plain data only: maps, lists, strings, numbers, booleans, null.
std::string emit(const json& value);

// True when a plain (unquoted) scalar with this text would not read back as the
// same string.
bool needs_quotes(std::string_view text);

}  // namespace tessalykit::yamlio
