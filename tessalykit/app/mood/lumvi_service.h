#pragma once
// The mood journal as the page uses it: the login to the service "澜栖", the
// local mirror of the student's entries and its synchronisation, the month
// view, and the service's recommendation, profile and catalogue.
//
// The token is a secret in the credential store ("lumvi:token", kept in the
// owner-only settings.yaml); the user name is the setting lumvi_username. The
// mirror and its cursor belong to one account: when another account logs in,
// the previous account's files are set aside (kept) and the new one starts
// from an empty cursor, so no entry of one account is ever pushed into
// another. Everything that must last between calls is in the files, so each
// call may be a fresh process.
//
// Synchronisations of one process run one after another; the mirror files
// are only changed through the file store's locked read-modify-write.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tessalykit/app/bridge/refresh.h"
#include "tessalykit/app/mood/mood_mirror.h"
#include "tessalykit/app/mood/mood_sync.h"
#include "tessalykit/config.h"
#include "tessalykit/json.h"
#include "tessalykit/lumvi/lumvi_client.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class LumviService {
 public:
  // How long the catalogue is answered from the state file (seconds).
  static constexpr long long CATALOG_TTL = 86400;

  explicit LumviService(Config& cfg, const Clock& clock = system_clock());
  LumviService(const LumviService&) = delete;
  LumviService& operator=(const LumviService&) = delete;

  // {logged_in, username, today_count, pending, server_time}
  json status() const;
  // {username, streak, sync}. A refused password raises LoginError.
  json login(const std::string& username, const std::string& password);
  // As login; without agreement raises "需要先阅读并同意免责声明" and sends nothing.
  json register_account(const std::string& username, const std::string& password, bool agree);
  // Tells the service (its failures ignored), then forgets the token and the
  // user name. The mirror and the cursor stay.
  json logout();
  // Without a token raises LoginRequiredError "lumvi"; a refused token logs
  // out and raises "澜栖登录已失效, 请重新登录"; other failures end up in the
  // report's `error`.
  MoodSyncReport sync();
  // Checks, stores the new entry as dirty, then synchronises: {entry, sync}.
  // An absent or zero level counts as 2, an absent percent as 50.
  json add_entry(const std::string& date, const std::optional<std::string>& at,
                 const std::string& mood, const std::string& note, std::optional<long long> level,
                 std::optional<long long> percent);
  // Stores a tombstone as dirty, then synchronises: {sync}.
  json delete_entry(const std::string& uuid);
  // {month, entries, recent, pending, server_time} from the mirror alone.
  json month(const std::string& month) const;
  json recommend(const std::string& mood) const;
  json profile() const;
  json catalog(Refresh refresh = Refresh::IfStale) const;

 private:
  lumvi::LumviClient _client() const;
  std::string _token() const;
  json _sign_in(const std::string& username,
                const std::function<json(lumvi::LumviClient&, const std::string&)>& request);
  // Makes the mirror the account's, setting another account's aside.
  void _claim_mirror(MoodMirror& mirror, const std::string& account);
  void _forget_login();

  Config& cfg_;
  const Clock& clock_;
  std::mutex sync_mutex_;
};

}  // namespace tessalykit
