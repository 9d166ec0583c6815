// The mood journal's bridge methods ("澜栖"). None is cached: every answer
// comes from the mirror files or the service.

#include "tessalykit/app/mood/mood_methods.h"

#include <optional>
#include <string>

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/mood/lumvi_service.h"

namespace tessalykit {
namespace {

// A null argument becomes nullopt so add_entry applies its own default; otherwise the integer
// value is passed through.
std::optional<long long> optional_integer(const Args& a, std::string_view name) {
  return a.is_null(name) ? std::nullopt : std::optional<long long>(a.integer(name));
}

}  // namespace

// Each handler captures the service by reference, so the LumviService must outlive every call made
// through api.
void register_mood_methods(Api& api, LumviService& lumvi) {
  api.add("lumvi_status", {}, [&lumvi](const Args&) { return lumvi.status(); });

  api.add("lumvi_login", {Param::text("username"), Param::text("password")},
          [&lumvi](const Args& a) { return lumvi.login(a.text("username"), a.text("password")); });

  // agree defaults to false, so a request without it is refused by register_account before
  // anything is sent.
  api.add("lumvi_register",
          {Param::text("username"), Param::text("password"), Param::boolean("agree", false)},
          [&lumvi](const Args& a) {
            return lumvi.register_account(a.text("username"), a.text("password"),
                                          a.boolean("agree"));
          });

  api.add("lumvi_logout", {}, [&lumvi](const Args&) { return lumvi.logout(); });

  api.add("lumvi_sync", {}, [&lumvi](const Args&) { return lumvi.sync().to_json(); });

  // level defaults to 0, which add_entry treats as its default level. percent defaults to null, so
  // an absent percent reaches add_entry as nullopt and becomes DEFAULT_PERCENT, while an explicit
  // 0 stays 0.
  api.add("lumvi_add",
          {Param::text("date"), Param::text("at", "").or_null(), Param::text("mood"),
           Param::text("note", "").or_null(), Param::integer("level", 0).or_null(),
           Param{"percent", Param::Kind::Integer, json(nullptr), true}},
          [&lumvi](const Args& a) {
            return lumvi.add_entry(a.text("date"), a.text("at"), a.text("mood"), a.text("note"),
                                   optional_integer(a, "level"), optional_integer(a, "percent"));
          });

  api.add("lumvi_delete", {Param::text("uuid")},
          [&lumvi](const Args& a) { return lumvi.delete_entry(a.text("uuid")); });

  api.add("lumvi_month", {Param::text("month")},
          [&lumvi](const Args& a) { return lumvi.month(a.text("month")); });

  api.add("lumvi_recommend", {Param::text("mood")},
          [&lumvi](const Args& a) { return lumvi.recommend(a.text("mood")); });

  api.add("lumvi_profile", {}, [&lumvi](const Args&) { return lumvi.profile(); });

  // force=true bypasses the catalogue cache age check.
  api.add("lumvi_catalog", {Param::boolean("force", false)}, [&lumvi](const Args& a) {
    return lumvi.catalog(a.boolean("force") ? Refresh::Force : Refresh::IfStale);
  });
}

}  // namespace tessalykit
