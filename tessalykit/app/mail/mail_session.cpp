/*
 * Builds the login and the server settings for the school mailbox and opens one IMAP session with
 * them. choose_mail_login takes the account address from the config and both stored credentials
 * from a single load of the settings document, with the authorisation code ahead of the web
 * password. imap_server and smtp_server pair the account's hosts with the ports, CA file and mail
 * time-out of the advanced settings. A MailSession connects, logs in with at most one retry using
 * the web password, and selects INBOX; any other failure becomes mail_login_hint's message with
 * the secrets scrubbed out, and the destructor logs out and ignores errors.
 */
#include "tessalykit/app/mail/mail_session.h"

#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/net/redact.h"
#include "tessalykit/secrets.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

// A stored credential, trimmed; nothing when absent or only white space.
std::optional<std::string> stored(const json& settings, const std::string& key) {
  // Absent, or only white space after stripping, gives nothing, so the caller falls through to the
  // next credential.
  auto value = secrets::lookup_in(settings, key);
  if (!value) return std::nullopt;
  std::string trimmed = text::strip(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The provider's exact codes are checked before the loose INVALID/AUTH match, and the first match
// wins. Each hint begins with "。" so it continues the failure text. An empty result leaves only
// the general checklist.
std::string hint_for(std::string_view failure) {
  const std::string webmail = MAIL_WEBMAIL_URL;
  if (failure.find("ERR.ILLEGAL.EMAIL") != std::string_view::npos) {
    return "。ERR.ILLEGAL.EMAIL 通常表示该账号未开通 IMAP 客户端服务: 请登录 " + webmail +
           " → 设置 → 客户端设置 → 开启 IMAP 并生成客户端授权密码; "
           "若已开启仍报错, 请联系学校管理员为你的账号开通客户端协议";
  }
  if (failure.find("ERR.LOGIN.REQCODE") != std::string_view::npos) {
    return "。ERR.LOGIN.REQCODE = 服务器要求客户端授权码, 但提供的凭据无效或已过期。\n"
           "解决方法:\n"
           "  1. 登录 " +
           webmail +
           "\n"
           "  2. 进入 设置 → 客户端设置\n"
           "  3. 确认 IMAP/SMTP 服务已开启\n"
           "  4. 删除旧授权码 → 新增授权码(会生成一个新的授权码字符串)\n"
           "  5. 把新授权码填到本应用的设置页里";
  }
  // An upper-cased copy, so "invalid" or "Auth" in the server's text also match.
  const std::string upper = text::upper(failure);
  if (upper.find("INVALID") != std::string::npos || upper.find("AUTH") != std::string::npos) {
    return "。认证失败: 网易企业邮 IMAP/SMTP 服务需要使用「客户端授权码」登录, "
           "而不是网页登录密码。请登录 " +
           webmail +
           " → 设置 → 客户端设置 → 开启 IMAP/SMTP 服务并生成客户端授权码, "
           "然后在设置页面填写客户端授权码";
  }
  return "";
}

// The hint error of a failure, with every secret of the login scrubbed from
// the server's text (a careless server may echo what it was sent).
[[noreturn]] void fail_with_hint(std::string failure, const MailLogin& login) {
  // Both secrets are scrubbed before the text goes into the message; the web password only when
  // one is stored.
  failure = net::redact(std::move(failure), login.password);
  if (login.web_password) failure = net::redact(std::move(failure), *login.web_password);
  throw TessalyError(mail_login_hint(failure));
}

}  // namespace

MailLogin choose_mail_login(const Config& cfg) {
  const std::string email =
      text::strip(cfg.read([](const ConfigValues& v) { return v.mail_email; }));
  secrets::migrate_once();
  // One read of the settings document for both credentials.
  const json settings = filestore::load_settings();
  // web_password is kept even when the code wins, so the constructor can still fall back to it.
  MailLogin login{email, "", stored(settings, secrets::key::mail_password(email))};
  if (auto code = stored(settings, secrets::key::mail_authcode(email))) {
    login.password = *code;
  } else if (login.web_password && !email.empty()) {
    login.password = *login.web_password;
  } else {
    throw LoginRequiredError("mail");
  }
  return login;
}

net::ServerOptions imap_server(const Config& cfg) {
  const AdvancedSettings& advanced = cfg.advanced();
  return {cfg.read([](const ConfigValues& v) { return v.mail_imap_host; }), advanced.imap_port,
          advanced.ca_file, static_cast<double>(advanced.timeouts.mail)};
}

net::ServerOptions smtp_server(const Config& cfg) {
  const AdvancedSettings& advanced = cfg.advanced();
  return {cfg.read([](const ConfigValues& v) { return v.mail_smtp_host; }), advanced.smtp_port,
          advanced.ca_file, static_cast<double>(advanced.timeouts.mail)};
}

std::string mail_login_hint(std::string_view failure) {
  const std::string webmail = MAIL_WEBMAIL_URL;
  return "IMAP 连接/登录失败: " + std::string(failure) + hint_for(failure) +
         "。通用检查: ① 服务器 " + DEFAULT_MAIL_IMAP_HOST + "(网页入口 " + webmail +
         ");② 网页版开启 IMAP/SMTP 服务;③ 使用「客户端授权码」而不是网页登录密码";
}

MailSession::MailSession(const net::ServerOptions& server, const MailLogin& login) {
  try {
    client_ = std::make_unique<net::ImapClient>(server);
    try {
      client_->login(login.email, login.password);
    } catch (const net::ImapRefusal& first) {
      // No retry without a web password, or when it is the same secret that was just refused.
      if (!login.web_password || *login.web_password == login.password) throw;
      try {
        client_->login(login.email, *login.web_password);
      } catch (const net::ImapRefusal&) {
        // If both logins are refused, the first refusal is raised, so the hint is about the
        // authorisation code.
        throw first;
      }
    }
    client_->select("INBOX");
  } catch (const TessalyError&) {
    throw;
  } catch (const std::exception& e) {
    try {
      // client_ is null here if building the client threw. The logout is best effort, so the hint
      // error is still raised.
      if (client_) client_->logout();
    } catch (...) {
    }
    fail_with_hint(e.what(), login);
  }
}

MailSession::~MailSession() {
  // client_ is always set here: a constructor that throws never reaches the destructor.
  try {
    client_->logout();
  } catch (...) {
    // The work is done; a failed goodbye changes nothing for the student.
  }
}

}  // namespace tessalykit
