// The encrypted channel's constructions: the sealed box and the answer
// envelope against the independent vectors, and the request envelope's round
// trip through the server's side of it.

#include "tessalykit/sync/sealed_channel.h"

#include <gtest/gtest.h>

#include "tessalykit/errors.h"
#include "tessalykit/sync/base64url.h"
#include "tessalykit/sync/crypto_error.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tests/support/test_env.h"
#include "tests/sync/vectors.h"

namespace tessalykit::sync {
namespace {

namespace fs = std::filesystem;

using testing::unhex;

// The channel section of the shared independent vectors; its hex strings are decoded with unhex
// before use.
const json& channel_vectors() {
  return testing::vectors()["channel"];
}

// The ephemeral key and the nonce that seal_box would draw at random are fixed here, so
// seal_box_with must reproduce the vector byte for byte, and open_box must recover the session key
// from it.
TEST(SealedChannelTest, SealedBoxMatchesTheIndependentVector) {
  const json& c = channel_vectors();
  const SecretBytes server(unhex(c["server_private"]));
  const std::string server_public = unhex(c["server_public"]);
  EXPECT_EQ(crypto::x25519_public(server), server_public);
  const std::string box =
      seal_box_with(unhex(c["session_key"]), server_public,
                    SecretBytes(unhex(c["ephemeral_private"])), unhex(c["box_nonce"]));
  EXPECT_EQ(crypto::hex_encode(box), c["sealed_box"]);
  EXPECT_EQ(box.size(), 92u);
  EXPECT_EQ(open_box(unhex(c["sealed_box"]), server, server_public).view(),
            unhex(c["session_key"]));
  // env_aad binds the method and the full path into the answer; the two throws below show that
  // changing either one makes opening fail with InvalidTag.
  EXPECT_EQ(env_aad(c["method"].get<std::string>(), c["full_path"].get<std::string>()),
            unhex(c["aad"]));
  const json answer = {{"iv", c["answer_iv"]}, {"ct", c["answer_ct"]}};
  EXPECT_EQ(open_envelope_response(SecretBytes(unhex(c["session_key"])), "GET",
                                   "/api/v1/sync/manifest", answer)
                .view(),
            c["answer_plaintext"]);
  // Sealed for another method or path, it does not open.
  EXPECT_THROW(open_envelope_response(SecretBytes(unhex(c["session_key"])), "POST",
                                      "/api/v1/sync/manifest", answer),
               InvalidTag);
  EXPECT_THROW(open_envelope_response(SecretBytes(unhex(c["session_key"])), "GET",
                                      "/api/v1/sync/objects/x", answer),
               InvalidTag);
}

// There are three ways to fail: a box one byte shorter than MIN_BOX_LEN is rejected with
// ValueError and its fixed message, a flipped nonce bit fails authentication, and an intact box
// opened with another key pair fails too.
TEST(SealedChannelTest, BoxesRefuseDamageAndShortInput) {
  const auto pair = crypto::x25519_generate();
  const std::string pub = crypto::x25519_public(pair.private_key);
  const std::string box = seal_box("session key", pub);
  EXPECT_EQ(open_box(box, pair.private_key, pub).view(), "session key");
  try {
    // FAIL() is reached only if nothing was thrown; an exception of another type escapes the catch
    // and also fails the test.
    open_box(box.substr(0, MIN_BOX_LEN - 1), pair.private_key, pub);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "密封盒长度不对");
  }
  std::string damaged = box;
  damaged[40] ^= 1;  // the nonce
  EXPECT_THROW(open_box(damaged, pair.private_key, pub), InvalidTag);
  const auto other = crypto::x25519_generate();
  EXPECT_THROW(open_box(box, other.private_key, crypto::x25519_public(other.private_key)),
               InvalidTag);
}

TEST(SealedChannelTest, RequestEnvelopeCarriesTheCallToTheServer) {
  const auto server = crypto::x25519_generate();
  const std::string pub = crypto::x25519_public(server.private_key);
  const json payload = {{"base_revision", 3}, {"payload", "VORA1.x"}, {"备注", "中文"}};
  const RequestEnvelope request =
      make_envelope(pub, "PUT", "/api/v1/sync/objects/a%3Ab", payload, "x=1", 1700000000);
  // These are lengths of base64url text: 123 characters can only be unpadded base64url of 92
  // bytes, the sealed box's size, and 16 characters carry a 12-byte iv.
  EXPECT_EQ(request.body["sealed_sk"].get<std::string>().size(), 123u);
  EXPECT_EQ(request.body["iv"].get<std::string>().size(), 16u);

  const OpenedRequest opened = open_request_envelope(server.private_key, pub, "PUT",
                                                     "/api/v1/sync/objects/a%3Ab", request.body);
  // The server recovers the same session key the client keeps, which is what lets the client open
  // the sealed answer at the end.
  EXPECT_EQ(opened.session_key, request.session_key);
  EXPECT_EQ(opened.inner["m"], "PUT");
  EXPECT_EQ(opened.inner["p"], "/api/v1/sync/objects/a%3Ab");
  EXPECT_EQ(opened.inner["q"], "x=1");
  EXPECT_EQ(opened.inner["b"], payload);
  EXPECT_EQ(opened.inner["ts"], 1700000000);
  // The nonce is generated per request rather than passed in, so only its decoded length of 16
  // bytes can be checked.
  EXPECT_EQ(b64d(opened.inner["nonce"].get<std::string>()).size(), 16u);
  // The inner document keeps its fields in order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : opened.inner.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"m", "p", "q", "b", "ts", "nonce"}));
  // The same body opened as a GET fails authentication, because the method is bound into the
  // envelope.
  EXPECT_THROW(open_request_envelope(server.private_key, pub, "GET", "/api/v1/sync/objects/a%3Ab",
                                     request.body),
               InvalidTag);

  const json answer =
      seal_answer(opened.session_key, "PUT", "/api/v1/sync/objects/a%3Ab", R"({"ok":true})");
  // The answer gets its own iv; reusing the request's iv under the same session key would repeat a
  // nonce.
  EXPECT_NE(answer["iv"], request.body["iv"]);
  EXPECT_EQ(open_envelope_response(request.session_key, "PUT", "/api/v1/sync/objects/a%3Ab", answer)
                .view(),
            R"({"ok":true})");
}

}  // namespace
}  // namespace tessalykit::sync
