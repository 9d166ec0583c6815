#pragma once
// Converting config.json, the settings file of an older layout, into
// settings.yaml. Its keys are the names of the settings object's fields
// (managebac_email, selected_lessons, ...); other keys are ignored, and its
// `agent` entry (one model endpoint) becomes the provider "p-migrated" when the
// file names no providers.
//
// A value of the wrong kind fails the whole conversion (ValueError naming the
// key, never the value): the file is then kept and converted at a later start,
// once it has been put right.

#include <filesystem>

#include "tessalykit/json.h"

namespace tessalykit::migrate {

namespace fs = std::filesystem;

// The settings document (only the settings object's own fields) that
// config.json describes. Throws ValueError.
json settings_from_config(const json& config);

// `current` with each of the settings object's fields taken from `converted`
// where `current` lacks it or still holds its default; whatever the student set
// since stays, and so do credentials and other sections.
json fill_defaults(const json& current, const json& converted);

// Reads the file and writes what it describes into settings.yaml (by
// fill_defaults, in one locked read-modify-write). Throws ValueError when the
// file cannot be read or is no valid settings map, and the file store's error.
void import_config(const fs::path& config_json);

}  // namespace tessalykit::migrate
