/*
 * Gives migrated documents their envelope. A document without a version gets storage::new_doc's
 * fields first, with its own values overriding them, and every touch restamps updated_at. field_of
 * uses this to hand out one field of a fixed JSON type.
 */
#include "tessalykit/migrate/documents.h"

#include "tessalykit/storage.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::migrate {

void touch_document(json& doc, std::string_view kind) {
  if (!doc.is_object()) doc = json::object();
  if (!doc.contains("version")) {
    json fresh = storage::new_doc(kind);
    fresh.update(doc);
    doc = std::move(fresh);
  }
  doc["updated_at"] = now_iso();
}

json& field_of(json& doc, std::string_view kind, const char* field, const json& empty) {
  touch_document(doc, kind);
  json& slot = doc[field];
  if (slot.type() != empty.type()) slot = empty;
  return slot;
}

}  // namespace tessalykit::migrate
