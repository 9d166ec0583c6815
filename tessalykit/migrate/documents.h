#pragma once
// The envelope of the documents the migration writes (version, kind, app,
// updated_at, then the document's own fields), kept on documents that other
// writers made first.

#include <string_view>

#include "tessalykit/json.h"

namespace tessalykit::migrate {

// Makes `doc` a map that starts with the envelope of `kind`, keeping the
// fields it held; sets updated_at to now.
void touch_document(json& doc, std::string_view kind);

// The document's `field` (after touch_document), made `empty` when it is
// missing or of another shape.
json& field_of(json& doc, std::string_view kind, const char* field, const json& empty);

}  // namespace tessalykit::migrate
