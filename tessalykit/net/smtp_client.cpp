/*
 * Sends mail and checks logins over SMTP with implicit TLS through libcurl. send checks the
 * envelope addresses, and verify asks for a NOOP; both hand a setup callback to _perform. _perform
 * checks the host, builds the smtps URL, applies the callback and then forces certificate checks,
 * time-outs and a debug hook that keeps the server's last reply lines. On failure, the newest 4xx
 * or 5xx reply, with the password in plain and base64 forms removed, becomes the detail of an
 * SmtpError or NetworkError chosen from curl's result code and error text.
 */
#include "tessalykit/net/smtp_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "tessalykit/net/curl_global.h"
#include "tessalykit/net/redact.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::net {
namespace {

// EVP_EncodeBlock writes 4 padded characters per 3 input bytes plus a NUL, hence the size. Its
// returned length leaves out the NUL. Example: 5 bytes give 8 characters.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A bare address for MAIL FROM and RCPT TO: anything that could end the
// command or open another one is refused.
bool is_envelope_address(std::string_view address) {
  if (address.empty() || address.size() > 320) return false;
  if (address.find('@') == std::string_view::npos) return false;
  for (const char c : address) {
    const auto u = static_cast<unsigned char>(c);
    // The address goes between "<" and ">" on a command line, so blanks, controls, angle brackets
    // and commas are refused.
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == ',') return false;
  }
  return true;
}

bool is_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    // Colons let IPv6 literals through, and _perform wraps those in brackets.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') {
      return false;
    }
  }
  return true;
}

// Rounds up. Example: 2.5 seconds reads "3".
std::string whole_seconds_text(double seconds) {
  return std::to_string(static_cast<long long>(std::ceil(seconds)));
}

struct Transfer {
  std::string_view message;
  std::size_t sent = 0;
  std::deque<std::string> replies;  // the server's last reply lines
  const std::string* ca_file = nullptr;
};

// libcurl's upload source: copies up to the buffer's size from where the last call stopped.
// Returning 0 once everything is sent ends the upload.
std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = std::min(size * count, t->message.size() - t->sent);
  std::memcpy(buffer, t->message.data() + t->sent, n);
  t->sent += n;
  return n;
}

// Keeps what the server said (never what we sent: that holds the password).
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  // Only CURLINFO_HEADER_IN data, the server's replies, is kept, with line ends trimmed. The deque
  // holds the last 8 lines.
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  t->replies.push_back(std::move(line));
  if (t->replies.size() > 8) t->replies.pop_front();
  return 0;
}

// Loads the extra file into the store the TLS context already has, adding to it. A load failure
// returns CURLE_SSL_CACERT_BADFILE, which is reported below as a certificate failure.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
  const auto* t = static_cast<Transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_file(store, t->ca_file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void SmtpClient::send(const SmtpEnvelope& envelope, std::string_view message) const {
  if (!is_envelope_address(envelope.from)) throw ValueError("发件人地址不合法");
  if (!is_envelope_address(envelope.to)) throw ValueError("收件人地址不合法");
  const std::string from = "<" + envelope.from + ">";
  // The recipient list and the from string must outlive _perform, since curl reads them during the
  // transfer.
  std::unique_ptr<curl_slist, ListFree> rcpt(
      curl_slist_append(nullptr, ("<" + envelope.to + ">").c_str()));
  _perform(envelope.user, envelope.password, message, [&](CURL* c) {
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  });
}

void SmtpClient::verify(const std::string& user, const std::string& password) const {
  // Without a recipient and a message, the request after the login is the
  // harmless NOOP; nothing is sent to anyone.
  _perform(user, password, {}, [](CURL* c) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  });
}

void SmtpClient::_perform(const std::string& user, const std::string& password,
                          std::string_view message,
                          const std::function<void(void* curl)>& request) const {
  if (!is_host(options_.host)) throw ValueError("SMTP 服务器地址不合法");
  // An unreadable CA file gives its own message here instead of an unclear handshake error.
  if (!options_.ca_file.empty() && !std::ifstream(options_.ca_file).good()) {
    throw NetworkError("无法读取 CA 证书文件 " + options_.ca_file);
  }
  ensure_curl_initialised();

  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) throw NetworkError("无法初始化 SMTP 连接");
  const bool ipv6 = options_.host.find(':') != std::string::npos;
  const std::string peer = options_.host + ":" + std::to_string(options_.port);
  const std::string url = "smtps://" + (ipv6 ? "[" + options_.host + "]" : options_.host) + ":" +
                          std::to_string(options_.port);
  Transfer transfer{message, 0, {}, &options_.ca_file};
  char error[CURL_ERROR_SIZE] = {0};
  // The same limit bounds the connection and the whole transfer.
  const long timeout_ms = std::lround(options_.timeout_seconds * 1000);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only smtps is allowed for this handle.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtps");
  curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
  // The callback runs before the verification and time-out settings, so those are set last and
  // override anything it sets.
  request(c);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &transfer);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps curl from using signals for time-outs, which matters in a multi-threaded program.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The debug callback is only called in verbose mode.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return;

  // The server's last refusal (curl says QUIT after it, so it need not be the
  // last reply), without any form of the password.
  std::string reply;
  // Searches from the newest line, because curl's QUIT reply may follow the refusal.
  for (auto it = transfer.replies.rbegin(); it != transfer.replies.rend(); ++it) {
    if (!it->empty() && ((*it)[0] == '4' || (*it)[0] == '5')) {
      reply = *it;
      break;
    }
  }
  if (!password.empty()) {
    // Strips the password as sent plainly, as base64 (the AUTH LOGIN form) and inside base64 of
    // NUL, user, NUL, password (the AUTH PLAIN form).
    for (const std::string& secret :
         {password, base64(password),
          base64(std::string(1, '\0') + user + std::string(1, '\0') + password)}) {
      reply = redact(std::move(reply), secret);
    }
  }
  reply = text::cut(text::to_valid_utf8(reply), 500);
  // Prefers the server's words and falls back to curl's error buffer.
  const std::string detail = reply.empty() ? std::string(error) : reply;
  const std::string_view what(error);

  switch (rc) {
    case CURLE_LOGIN_DENIED:
      throw SmtpError("SMTPAuthenticationError", "SMTP 登录被拒绝: " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
      throw NetworkError("找不到服务器 " + options_.host);
    case CURLE_COULDNT_CONNECT:
      throw NetworkError("无法连接 " + peer + ": " + std::string(error));
    case CURLE_OPERATION_TIMEDOUT:
      throw NetworkError("等待 " + peer + " 的回答超时(" +
                         whole_seconds_text(options_.timeout_seconds) + " 秒)");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      throw NetworkError(peer + " 的证书验证失败: " + std::string(error));
    case CURLE_SSL_CONNECT_ERROR:
      throw NetworkError("TLS 握手失败(" + peer + "): " + std::string(error));
    default:
      break;
  }
  // rfind at 0 is a starts-with test on curl's error text, telling a sender refusal from a
  // recipient refusal.
  if (what.rfind("MAIL failed", 0) == 0) {
    throw SmtpError("SMTPSenderRefused", "邮件服务器拒绝了发件人: " + detail);
  }
  if (what.rfind("RCPT failed", 0) == 0) {
    throw SmtpError("SMTPRecipientsRefused", "邮件服务器拒绝了收件人: " + detail);
  }
  // Any other reply of 400 or more counts as a refused message; everything else is a network
  // failure.
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 400) throw SmtpError("SMTPDataError", "邮件服务器拒绝了这封邮件: " + detail);
  throw NetworkError("发送邮件失败(" + peer + "): " + std::string(error));
}

}  // namespace tessalykit::net
