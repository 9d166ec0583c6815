/*
 * Builds sealed boxes and request and answer envelopes from the primitives. A box encrypts bytes
 * to an X25519 public key with a one-time key pair, and a request seals a random session key in a
 * box and the call under that key. The answer reuses the session key that open_request_envelope
 * returns. The AAD binds each envelope to its method and path, so a ciphertext moved to another
 * route fails its tag.
 */
#include "tessalykit/sync/sealed_channel.h"

#include "tessalykit/errors.h"
#include "tessalykit/sync/base64url.h"
#include "tessalykit/sync/internal/labels.h"
#include "tessalykit/sync/internal/primitives.h"

namespace tessalykit::sync {
namespace {

SecretBytes box_key(const SecretBytes& shared, std::string_view salt) {
  // The key comes from the X25519 secret with the 64-byte epk|recipient salt, so each new
  // ephemeral key gives a new AES key.
  return crypto::hkdf_sha256(shared.view(), salt, labels::kSealInfo);
}

const std::string& text_field(const json& map, const char* name) {
  const auto it = map.find(name);
  // A missing or non-string field counts as a malformed envelope. Callers also use this just to
  // check "ct" before decoding it.
  if (it == map.end() || !it->is_string()) throw ValueError(std::string("信封缺少字段 ") + name);
  return it->get_ref<const std::string&>();
}

std::string decode_iv(const json& map) {
  std::string iv = b64d_value(map.at("iv"));
  // Checked here so that a bad IV reports as a damaged envelope rather than a failure inside
  // AES-GCM.
  if (iv.size() != NONCE_LEN) throw ValueError("信封格式损坏（iv 长度不对）");
  return iv;
}

}  // namespace

std::string seal_box_with(std::string_view message, std::string_view recipient_public,
                          const SecretBytes& ephemeral_private, std::string_view nonce) {
  const std::string epk = crypto::x25519_public(ephemeral_private);
  const SecretBytes shared = crypto::x25519_shared(ephemeral_private, recipient_public);
  // The salt also serves as the AAD, tying the ciphertext to both public keys.
  const std::string salt = epk + std::string(recipient_public);
  const SecretBytes key = box_key(shared, salt);
  // For a 32-byte session key, the box is 32 + 12 + 32 + 16 = 92 bytes.
  return epk + std::string(nonce) + crypto::aes_gcm_seal(key.view(), nonce, message, salt);
}

std::string seal_box(std::string_view message, std::string_view recipient_public) {
  return seal_box_with(message, recipient_public, crypto::x25519_generate().private_key,
                       crypto::random_bytes(NONCE_LEN));
}

SecretBytes open_box(std::string_view box, const SecretBytes& recipient_private,
                     std::string_view recipient_public) {
  // The 60-byte minimum keeps the slices below in range and leaves at least a tag for
  // aes_gcm_open.
  if (box.size() < MIN_BOX_LEN) throw ValueError("密封盒长度不对");
  const std::string_view epk = box.substr(0, EPK_LEN);
  const std::string_view nonce = box.substr(EPK_LEN, NONCE_LEN);
  const SecretBytes shared = crypto::x25519_shared(recipient_private, epk);
  const std::string salt = std::string(epk) + std::string(recipient_public);
  const SecretBytes key = box_key(shared, salt);
  return crypto::aes_gcm_open(key.view(), nonce, box.substr(EPK_LEN + NONCE_LEN), salt);
}

std::string env_aad(std::string_view method, std::string_view full_path) {
  return std::string(labels::kRequestAad) + std::string(method) + "|" + std::string(full_path);
}

SecretBytes new_session_key() {
  return crypto::random_secret(SK_LEN);
}

RequestEnvelope make_envelope(std::string_view server_public, std::string_view method,
                              std::string_view full_path, const json& payload,
                              std::string_view query, std::int64_t now_unix) {
  // Field order is part of the inner document's form.
  json inner = json::object();
  inner["m"] = method;
  inner["p"] = full_path;
  inner["q"] = query;
  inner["b"] = payload;
  inner["ts"] = now_unix;
  // 16 random bytes make each inner document unique, even for identical calls made within one
  // second.
  inner["nonce"] = b64e(crypto::random_bytes(16));
  RequestEnvelope out{.body = json::object(), .session_key = new_session_key()};
  const std::string iv = crypto::random_bytes(NONCE_LEN);
  // Compact output that keeps non-ASCII as UTF-8; strict makes invalid UTF-8 in any string throw
  // rather than be replaced.
  std::string plain = inner.dump(-1, ' ', false, json::error_handler_t::strict);
  out.body["sealed_sk"] = b64e(seal_box(out.session_key.view(), server_public));
  out.body["iv"] = b64e(iv);
  // Query, body, timestamp and nonce travel only inside ct. Method and path are authenticated
  // through the AAD.
  out.body["ct"] =
      b64e(crypto::aes_gcm_seal(out.session_key.view(), iv, plain, env_aad(method, full_path)));
  return out;
}

SecretBytes open_envelope_response(const SecretBytes& session_key, std::string_view method,
                                   std::string_view full_path, const json& answer) {
  if (!answer.is_object()) throw ValueError("回复不是信封");
  text_field(answer, "ct");
  const std::string iv = decode_iv(answer);
  const std::string ct = b64d_value(answer.at("ct"));
  return crypto::aes_gcm_open(session_key.view(), iv, ct, env_aad(method, full_path));
}

OpenedRequest open_request_envelope(const SecretBytes& server_private,
                                    std::string_view server_public, std::string_view method,
                                    std::string_view full_path, const json& envelope) {
  if (!envelope.is_object()) throw ValueError("请求不是信封");
  // All fields are read and checked before the X25519 and AES work, so a malformed envelope costs
  // no decryption.
  const std::string box = b64d(text_field(envelope, "sealed_sk"));
  text_field(envelope, "ct");
  const std::string iv = decode_iv(envelope);
  const std::string ct = b64d_value(envelope.at("ct"));
  SecretBytes sk = open_box(box, server_private, server_public);
  // The box authenticates a message of any length, so the 32-byte session key size is checked
  // separately.
  if (sk.size() != SK_LEN) throw ValueError("会话密钥长度不对");
  const SecretBytes plain = crypto::aes_gcm_open(sk.view(), iv, ct, env_aad(method, full_path));
  // Parsing happens only after the tag verified, so only authenticated bytes reach the JSON
  // parser.
  json inner = json::parse(plain.view());
  if (!inner.is_object()) throw ValueError("信封内容不是对象");
  return OpenedRequest{.session_key = std::move(sk), .inner = std::move(inner)};
}

json seal_answer(const SecretBytes& session_key, std::string_view method,
                 std::string_view full_path, std::string_view plaintext) {
  // A fresh IV for every answer: the session key was chosen by the client, and
  // reusing its request IV would repeat a nonce under one key.
  const std::string iv = crypto::random_bytes(NONCE_LEN);
  json out = json::object();
  out["iv"] = b64e(iv);
  out["ct"] =
      b64e(crypto::aes_gcm_seal(session_key.view(), iv, plaintext, env_aad(method, full_path)));
  return out;
}

}  // namespace tessalykit::sync
