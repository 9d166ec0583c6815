// VoraClient against a scripted server that answers what a broken or hostile
// server might: answers that reflect the request, plain answers to sealed
// requests, answers sealed for another call, an upload without a revision,
// error pages, and "token_expired" where no renewal is allowed.

#include <gtest/gtest.h>

#include <atomic>

#include "sync_server/http_listener.h"
#include "tessalykit/errors.h"
#include "tessalykit/sync/base64url.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tessalykit/sync/sealed_channel.h"
#include "tessalykit/sync/vora_client.h"
#include "tests/support/test_env.h"
#include "tests/sync/sync_world.h"

namespace tessalykit::sync {
namespace {

using syncserver::HttpAnswer;
using syncserver::HttpCall;
using testing::vora_error;

// A server whose "/ping" offers a channel key (or not) and whose every other
// answer comes from the test.
class ScriptedServer {
 public:
  using Script = std::function<HttpAnswer(const HttpCall&, const OpenedRequest*)>;

  // The listener is declared last, so it is built after the key, script and flag that its handler
  // reads through this, and it is destroyed before them.
  explicit ScriptedServer(Script script, bool offer_channel = true)
      : key_(crypto::x25519_generate().private_key),
        public_(crypto::x25519_public(key_)),
        script_(std::move(script)),
        offer_(offer_channel),
        listener_({}, [this](const HttpCall& call) { return _answer(call); }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  // Only refresh calls are counted; any other path reports 0.
  int calls(const std::string& path) const {
    return path == "/api/v1/auth/refresh" ? refreshes_.load() : 0;
  }

  // The answer body sealed under the request's session key.
  static HttpAnswer sealed(const OpenedRequest& opened, const HttpCall& call, const json& body,
                           int status = 200, std::string_view path_override = {}) {
    // The query is cut off so that the path matches the one the request envelope was sealed for;
    // path_override seals for a different path, which yields an answer the client must refuse.
    const std::string path = path_override.empty() ? call.target.substr(0, call.target.find('?'))
                                                   : std::string(path_override);
    return HttpAnswer{
        .status = status,
        .body = seal_answer(opened.session_key, call.method, path, body.dump()).dump()};
  }

 private:
  HttpAnswer _answer(const HttpCall& call) {
    const std::string path = call.target.substr(0, call.target.find('?'));
    // The refresh is counted before any other handling, so it is seen even when the script refuses
    // it.
    if (path == "/api/v1/auth/refresh") ++refreshes_;
    if (path == "/api/v1/ping") {
      // With offer_ false the answer carries enc 0 and no pk, the form these tests use for a
      // server without a channel.
      json ping = {{"ok", true}, {"enc", offer_ ? 1 : 0}};
      if (offer_) ping["pk"] = b64e(public_);
      return HttpAnswer{.body = ping.dump()};
    }
    // Only requests flagged as sealed are opened, and opening throws on a wrong method or path, so
    // a script that receives a non-null OpenedRequest always gets a verified one.
    if (call.header("x-vora-enc") == "1") {
      const OpenedRequest opened =
          open_request_envelope(key_, public_, call.method, path, json::parse(call.body));
      return script_(call, &opened);
    }
    return script_(call, nullptr);
  }

  // The server's private key opens request envelopes; public_ is what /ping publishes,
  // base64url-encoded.
  SecretBytes key_;
  std::string public_;
  Script script_;
  bool offer_;
  std::atomic<int> refreshes_ = 0;
  syncserver::HttpListener listener_;
};

class HostileServerTest : public tessalykit::testing::IsolatedTest {
 protected:
  // Every client made in one test shares the test's pin folder, so a server key pinned by one
  // client is already known to the next.
  std::unique_ptr<VoraClient> client(const ScriptedServer& s, bool e2e = true) {
    return std::make_unique<VoraClient>(
        VoraClientOptions{.server = s.url(),
                          .token = "access.token.here",
                          .e2e = e2e,
                          .pin_dir = env.data_dir() / ".sync" / "pinned",
                          .refresh_token = "refresh-1"});
  }
};

// The echoed envelope is a well-formed JSON object, yet it must fail as bad_envelope, with a
// message that starts with the client's fixed prefix.
TEST_F(HostileServerTest, AReflectedRequestIsRefused) {
  ScriptedServer s([](const HttpCall& call, const OpenedRequest*) {
    return HttpAnswer{.body = call.body};  // the request envelope, unchanged
  });
  const VoraError e = vora_error([&] { client(s)->manifest(); });
  EXPECT_EQ(e.code(), "bad_envelope");
  EXPECT_TRUE(std::string(e.what()).starts_with("服务器回复的信封解不开："));
}

// A plain success answer to a sealed request is refused as bad_envelope instead of being used as
// data. The second server shows that a plain error answer is still reported with the server's own
// code, message and status.
TEST_F(HostileServerTest, APlainAnswerToASealedRequestCountsOnlyAsAnError) {
  ScriptedServer success([](const HttpCall&, const OpenedRequest*) {
    return HttpAnswer{.body = R"({"ok":true,"objects":[]})"};
  });
  EXPECT_EQ(vora_error([&] { client(success)->manifest(); }).code(), "bad_envelope");

  ScriptedServer refusal([](const HttpCall&, const OpenedRequest*) {
    return HttpAnswer{.status = 400,
                      .body = R"({"ok":false,"error":{"code":"bad_envelope","message":"打不开"}})"};
  });
  const VoraError e = vora_error([&] { client(refusal)->manifest(); });
  EXPECT_EQ(e.code(), "bad_envelope");
  EXPECT_STREQ(e.what(), "打不开");
  EXPECT_EQ(e.status(), 400);
}

// The answer is sealed correctly but for /api/v1/auth/me while the call was the manifest, so its
// binding to method and path fails; the 200 status is kept on the error.
TEST_F(HostileServerTest, AnAnswerSealedForAnotherCallDoesNotOpen) {
  ScriptedServer s([](const HttpCall& call, const OpenedRequest* opened) {
    return ScriptedServer::sealed(*opened, call, json{{"ok", true}}, 200, "/api/v1/auth/me");
  });
  const VoraError e = vora_error([&] { client(s)->manifest(); });
  EXPECT_EQ(e.code(), "bad_envelope");
  EXPECT_EQ(e.status(), 200);
}

// The client turns "/sync/manifest" into "/api/v1/sync/manifest" in the visible target, and the
// query, percent-escapes included, appears unchanged only in the envelope's q field.
TEST_F(HostileServerTest, TheQueryTravelsOnlyInsideTheEnvelope) {
  std::string seen_target, seen_query;
  ScriptedServer s([&](const HttpCall& call, const OpenedRequest* opened) {
    seen_target = call.target;
    seen_query = opened->inner["q"];
    return ScriptedServer::sealed(*opened, call, json{{"ok", true}});
  });
  client(s)->request("GET", "/sync/manifest?since=3&x=%E4%B8%AD");
  EXPECT_EQ(seen_target, "/api/v1/sync/manifest");
  EXPECT_EQ(seen_query, "since=3&x=%E4%B8%AD");
}

// A sealed ok answer to put_object that carries no revision is rejected as bad_response rather
// than taken as stored.
TEST_F(HostileServerTest, AnUploadAnsweredWithoutARevisionIsAnError) {
  ScriptedServer s([](const HttpCall& call, const OpenedRequest* opened) {
    return ScriptedServer::sealed(*opened, call, json{{"ok", true}});
  });
  const VoraError e = vora_error([&] { client(s)->put_object("schedule", 0, "VORA1.x.y", "d"); });
  EXPECT_EQ(e.code(), "bad_response");
}

// Each row lists status, content type, body, and the expected code and message. HTML or a JSON
// array falls back to server_error with a message naming the status; ok:false without an error
// code also falls back; ok:0 with code x uses x; the 418 body lacks ok but its error code and
// message are used, and its content type matches despite capitals and a charset parameter.
TEST_F(HostileServerTest, ErrorAnswersFollowTheSuccessRule) {
  const struct {
    int status;
    std::string content_type;
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {502, "text/html", "<html>Bad Gateway</html>", "server_error", "服务端返回 502"},
      {200, "application/json", R"({"ok":false})", "server_error", "服务端返回 200"},
      {200, "application/json", R"({"ok":0,"error":{"code":"x"}})", "x", "服务端返回 200"},
      {418, "Application/JSON; charset=utf-8",
       R"({"error":{"code":"teapot","message":"我是茶壶"}})", "teapot", "我是茶壶"},
      {500, "application/json", R"(["not","a","map"])", "server_error", "服务端返回 500"},
  };
  for (const auto& c : cases) {
    ScriptedServer s(
        [&](const HttpCall&, const OpenedRequest*) {
          // The channel is not offered, so the script answers the client's requests directly and
          // ignores opened.
          return HttpAnswer{.status = c.status, .body = c.body, .content_type = c.content_type};
        },
        false);
    const VoraError e = vora_error([&] { client(s)->manifest(); });
    EXPECT_EQ(e.code(), c.code) << c.body;
    EXPECT_EQ(std::string(e.what()), c.message) << c.body;
    EXPECT_EQ(e.status(), c.status);
  }
  // A success without `ok` counts by its status; a body declared as JSON that
  // does not parse fails with the parser's error.
  ScriptedServer bare(
      [](const HttpCall&, const OpenedRequest*) { return HttpAnswer{.body = R"({"objects":[]})"}; },
      false);
  EXPECT_EQ(client(bare)->manifest()["objects"], json::array());
  ScriptedServer broken(
      [](const HttpCall&, const OpenedRequest*) { return HttpAnswer{.body = "{oops"}; }, false);
  EXPECT_THROW(client(broken)->manifest(), json::parse_error);
}

// login and keymaterial get token_expired back unchanged and trigger no refresh. manifest tries
// exactly one refresh; this server refuses it with the same 401, so the client reports
// relogin_required.
TEST_F(HostileServerTest, TokenExpiredOnLoginPathsIsNeverRenewed) {
  ScriptedServer s(
      [](const HttpCall&, const OpenedRequest*) {
        return HttpAnswer{
            .status = 401,
            .body = R"({"ok":false,"error":{"code":"token_expired","message":"过期"}})"};
      },
      false);
  auto c = client(s);
  const json material = {{"kdf_algo", "scrypt-n15-r8-p1"}, {"kdf_salt", std::string(32, 'a')}};
  EXPECT_EQ(vora_error([&] { c->login("u", "pw", "d", {.public_material = material}); }).code(),
            "token_expired");
  EXPECT_EQ(vora_error([&] { c->keymaterial("u"); }).code(), "token_expired");
  EXPECT_EQ(s.calls("/api/v1/auth/refresh"), 0);
  // Elsewhere it is renewed once (here the renewal itself is refused).
  EXPECT_EQ(vora_error([&] { c->manifest(); }).code(), "relogin_required");
  EXPECT_EQ(s.calls("/api/v1/auth/refresh"), 1);
}

}  // namespace
}  // namespace tessalykit::sync
