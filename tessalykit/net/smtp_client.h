#pragma once
// Sending one prepared message over SMTP with TLS from the first byte
// ("smtps"), through libcurl. Certificates and host names are always verified;
// an extra CA file may be trusted besides the system's. One call is one
// connection: log in, MAIL FROM, RCPT TO (one recipient), DATA, QUIT.
//
// Failures raise SmtpError (the server refused: login, sender, recipient or
// message; the message carries the server's reply) or NetworkError
// (connection, TLS, time-out). The password never appears in either: server
// replies are scrubbed of it and of its base64 forms before they are quoted.

#include <functional>
#include <string>
#include <string_view>

#include "tessalykit/errors.h"

#include "tessalykit/net/server_options.h"

namespace tessalykit::net {

// Kinds: "SMTPAuthenticationError", "SMTPSenderRefused",
// "SMTPRecipientsRefused", "SMTPDataError".
class SmtpError : public NamedError {
 public:
  using NamedError::NamedError;
};

struct SmtpEnvelope {
  std::string user;      // login name
  std::string password;  // password or authorisation code
  std::string from;      // envelope sender address
  std::string to;        // the one recipient address
};

class SmtpClient {
 public:
  explicit SmtpClient(ServerOptions options) : options_(std::move(options)) {}

  // Sends `message` (a whole RFC 5322 message with CRLF line ends). Envelope
  // addresses must be bare addresses (no blanks, line ends or angle brackets):
  // ValueError otherwise, before any connection is made.
  void send(const SmtpEnvelope& envelope, std::string_view message) const;
  // Logs in and says goodbye (a NOOP between), sending nothing: whether the
  // server can be reached and takes the account. Fails as send() does.
  void verify(const std::string& user, const std::string& password) const;

 private:
  // One connection: log in, the request `request` sets up on the curl
  // handle it is given, QUIT; failures turned into SmtpError or NetworkError
  // with the server's reply.
  void _perform(const std::string& user, const std::string& password, std::string_view message,
                const std::function<void(void* curl)>& request) const;

  ServerOptions options_;
};

}  // namespace tessalykit::net
