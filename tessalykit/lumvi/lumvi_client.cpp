/*
 * Sends the journal service's REST calls and turns every answer into parsed JSON or one of the
 * errors the header lists. Each public call fills a Call record. _fetch builds the request, sends
 * it on the client's session and maps failing statuses to errors; _send then parses the body with
 * parse_answer. peek_page reads a pull page's entry count and server time in one SAX pass, without
 * building the document. The token and the password are redacted from network and server error
 * texts before they are thrown.
 */
#include "tessalykit/lumvi/lumvi_client.h"

#include "tessalykit/docvalue.h"
#include "tessalykit/net/redact.h"
#include "tessalykit/net/url.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::lumvi {
namespace {

// A server's error text is shown to the student: one line, not a page.
constexpr std::size_t kErrorLimit = 300;

std::string without_secrets(std::string text, const std::string& token, const std::string& secret) {
  // Both the token and the call's secret are redacted, one after the other.
  return net::redact(net::redact(std::move(text), token), secret);
}

// The `error` field of an answer body, when it is a JSON map that has one.
std::string error_field(const std::string& body) {
  // A body that is not a JSON object, such as an HTML error page, gives an empty text, so the
  // caller falls back to the status number.
  const json answer = json::parse(body, nullptr, false);
  if (!answer.is_object()) return {};
  const json& error = docvalue::member(answer, "error");
  if (error.is_null()) return {};
  // The field may be any JSON value; it is rendered as text, cleaned and cut to kErrorLimit.
  return text::clean(docvalue::text_of(error), kErrorLimit);
}

}  // namespace

LumviClient::LumviClient(std::string site, double timeout_seconds, std::string ca_file)
    : timeout_(timeout_seconds),
      session_(net::HttpOptions{.ca_file = std::move(ca_file), .user_agent = USER_AGENT}) {
  // Surrounding spaces and every trailing slash are removed, so a site ending in "/" or "//" still
  // yields a root with exactly one slash before "api/v1/".
  site = text::strip(site);
  while (!site.empty() && site.back() == '/')
    site.pop_back();
  if (!net::parse_url(site)) {
    // Only the first 80 characters of a rejected address go into the message.
    throw TessalyError("澜栖服务地址无效(应以 https:// 开头): " + text::cut(site, 80));
  }
  root_ = site + "/api/v1/";
}

json parse_answer(const std::string& body) {
  // A blank or whitespace-only body counts as an empty map, so calls whose answers have no body
  // still return an object.
  if (text::strip(body).empty()) return json::object();
  try {
    // This overload throws on bad input; the library's parse error is rethrown under the name the
    // header documents.
    return json::parse(body);
  } catch (const json::parse_error& e) {
    throw NamedError("JSONDecodeError", std::string("澜栖服务的回答不是 JSON: ") + e.what());
  }
}

namespace {

// Follows the parser's events to the top level's `entries` list and
// `server_time` text, building nothing else.
class PageHeadReader : public nlohmann::json_sax<json> {
 public:
  PageHead head;

  // Every scalar callback goes through value(), so list members are counted whatever their kind.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    // Only a string directly inside the top-level object under the key server_time is taken; a
    // later one with the same key replaces it.
    if (depth_ == 1 && key_ == "server_time") head.server_time = text;
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // key_ holds the last top-level key, so only an array that opens at depth 1 right after
    // "entries" turns counting on.
    if (depth_ == 1 && key_ == "entries") in_entries_ = true;
    return open();
  }
  bool end_array() override {
    // An array closing at depth 2 is a top-level member's array, because close() has not yet
    // decremented, so this also ends the entries list.
    if (depth_ == 2) in_entries_ = false;
    return close();
  }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false stops parsing, which makes sax_parse report failure and peek_page return
    // nothing.
    return false;
  }

 private:
  // A value that ends directly inside the entries list is one entry.
  bool value() {
    // open() calls this too, so an object or array inside the list counts once when it opens, and
    // its own contents, deeper than 2, do not. For example, entries [{"a":[1]}, 7, "x"] count 3.
    if (in_entries_ && depth_ == 2) ++head.entries;
    return true;
  }
  bool open() {
    value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool in_entries_ = false;
  std::string key_;
};

}  // namespace

std::optional<PageHead> peek_page(const std::string& body) {
  PageHeadReader reader;
  if (!json::sax_parse(body, &reader)) return std::nullopt;
  return reader.head;
}

json LumviClient::_send(const Call& call) {
  return parse_answer(_fetch(call));
}

std::string LumviClient::_fetch(const Call& call) {
  net::HttpRequest request;
  request.method = call.method;
  // root_ already ends in "/", so paths are written without a leading one; the "?" is added only
  // when there is a query.
  request.url = root_ + call.path + (call.query.empty() ? "" : "?" + call.query);
  request.timeout_seconds = timeout_;
  request.headers = {{"Accept", "application/json"}};
  // An empty token sends no Authorization header, as for ping, login and register.
  if (!call.token.empty()) request.headers.emplace_back("Authorization", "Bearer " + call.token);
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump_compact(*call.body);
  }

  net::HttpResponse response;
  try {
    response = session_.send(request);
  } catch (const NetworkError& e) {
    // A connection failure or time-out keeps its reason text, with the call's token and secret
    // redacted.
    throw TessalyError("澜栖服务连接失败: " + without_secrets(e.what(), call.token, call.secret));
  }

  // The checks run in this order, so 401 and 429 get their own messages before the generic case; a
  // status below 400 passes through to the body.
  if (response.status == 401) throw LumviAuthError();
  if (response.status == 429) throw TessalyError("操作太频繁, 请几分钟后再试");
  if (response.status >= 400) {
    const std::string error = error_field(response.body);
    throw TessalyError("澜栖: " + (error.empty()
                                       ? "HTTP " + std::to_string(response.status)
                                       : without_secrets(error, call.token, call.secret)));
  }
  // The body is moved out, since the response is not used again.
  return std::move(response.body);
}

json LumviClient::ping() {
  return _send({.path = "ping/"});
}

json LumviClient::login(const std::string& username, const std::string& password) {
  // .secret = password keeps the password out of any error text this call throws.
  return _send({.method = "POST",
                .path = "login/",
                .body = json{{"username", username}, {"password", password}, {"device", DEVICE}},
                .secret = password});
}

json LumviClient::register_user(const std::string& username, const std::string& password) {
  return _send(
      {.method = "POST",
       .path = "register/",
       .body =
           json{
               {"username", username}, {"password", password}, {"agree", true}, {"device", DEVICE}},
       .secret = password});
}

json LumviClient::logout(const std::string& token) {
  return _send({.method = "POST", .path = "logout/", .token = token});
}

json LumviClient::pull(const std::string& token, const std::optional<std::string>& since) {
  return parse_answer(pull_text(token, since));
}

std::string LumviClient::pull_text(const std::string& token,
                                   const std::optional<std::string>& since) {
  return _fetch({.path = "sync/pull/",
                 .query = since ? "since=" + net::percent_encode(*since) : "",
                 .token = token});
}

json LumviClient::push(const std::string& token, const json& entries) {
  return _send(
      {.method = "POST", .path = "sync/push/", .body = json{{"entries", entries}}, .token = token});
}

json LumviClient::recommend(const std::string& token, const std::string& mood) {
  return _send(
      {.path = "recommend/", .query = "mood=" + net::percent_encode(mood), .token = token});
}

json LumviClient::catalog(const std::string& token) {
  return _send({.path = "catalog/", .token = token});
}

json LumviClient::profile(const std::string& token) {
  return _send({.path = "profile/", .token = token});
}

}  // namespace tessalykit::lumvi
