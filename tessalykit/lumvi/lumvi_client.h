#pragma once
// The client of the mood-journal service "澜栖", version 1 of its REST API. It
// holds no state beyond its HTTP session: the caller gives the token to every
// call that needs one and keeps it wherever it keeps secrets. Every request
// goes to the site followed by "/api/v1/", with a time-out, the client's own
// User-Agent and Accept: application/json.
//
// Answers are handled in this order:
//   no answer (connection, time-out)  TessalyError "澜栖服务连接失败: " + reason
//   401                               LumviAuthError "澜栖登录已失效, 请重新登录"
//   429                               TessalyError "操作太频繁, 请几分钟后再试"
//   any other status >= 400           TessalyError "澜栖: " + the answer's `error`,
//                                     else "澜栖: HTTP " + status
//   an empty body                     an empty map
//   a body that is not JSON           NamedError JSONDecodeError
// Passwords and tokens never appear in an error text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/errors.h"
#include "tessalykit/json.h"
#include "tessalykit/net/http_session.h"

namespace tessalykit::lumvi {

// The service's own site, used when the settings name none.
inline constexpr const char* DEFAULT_SITE = "https://lumvi.cn";
inline constexpr const char* USER_AGENT = "TessalyLauncherLite/1.1 (lumvi-client)";
// The device name every login and registration reports.
inline constexpr const char* DEVICE = "windows-tql-lite";
// The service takes at most this many entries in one push and answers at most
// this many in one pull.
inline constexpr std::size_t PUSH_LIMIT = 500;
inline constexpr std::size_t PULL_PAGE = 2000;

inline constexpr const char* SESSION_EXPIRED = "澜栖登录已失效, 请重新登录";

// The service refused the token (status 401).
class LumviAuthError : public TessalyError {
 public:
  LumviAuthError() : TessalyError(SESSION_EXPIRED) {}
};

// The body of a 2xx answer as JSON: an empty map for an empty body; a body
// that is not JSON raises NamedError JSONDecodeError.
json parse_answer(const std::string& body);

// What a pull page says about the next one, read without building the page:
// how many entries its top-level `entries` list holds and its `server_time`.
struct PageHead {
  std::size_t entries = 0;
  std::string server_time;
};
// Nothing when the body is not JSON.
std::optional<PageHead> peek_page(const std::string& body);

class LumviClient {
 public:
  // `site`: the service's address (trailing "/" ignored). Throws TessalyError
  // for an address that is not http(s).
  explicit LumviClient(std::string site, double timeout_seconds = 30, std::string ca_file = {});

  // The site followed by "/api/v1/".
  const std::string& api_root() const { return root_; }

  json ping();
  // Answers carry `token`, `username` and `streak`.
  json login(const std::string& username, const std::string& password);
  // Sends agree true: the caller has made sure the student agreed.
  json register_user(const std::string& username, const std::string& password);
  json logout(const std::string& token);
  // The entries changed since the cursor (all of them without one), at most
  // PULL_PAGE, and `server_time`, the next cursor. The cursor is sent
  // percent-encoded exactly as given.
  json pull(const std::string& token, const std::optional<std::string>& since);
  // The same answer unparsed (after the status checks above), so that a
  // caller can ask for the next page while it reads this one. Safe from
  // several threads at once, like every call of the client.
  std::string pull_text(const std::string& token, const std::optional<std::string>& since);
  // Sends entries in their wire form; the answer's `errors` lists the refused
  // ones by `uuid`.
  json push(const std::string& token, const json& entries);
  json recommend(const std::string& token, const std::string& mood);
  json catalog(const std::string& token);
  json profile(const std::string& token);

 private:
  struct Call {
    std::string method = "GET";
    std::string path;   // below the API root, e.g. "sync/pull/"
    std::string query;  // already encoded, without "?"
    std::optional<json> body;
    std::string token;
    std::string secret;  // removed from any error text (the password)
  };
  json _send(const Call& call);
  std::string _fetch(const Call& call);

  std::string root_;
  double timeout_;
  net::HttpSession session_;
};

}  // namespace tessalykit::lumvi
