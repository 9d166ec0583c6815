/*
 * Validates the school subdomain and works out which origin to talk to. With no override, the
 * origin is the default EduPage host built from the lower-cased subdomain. Otherwise the override
 * address must be a bare scheme-host-port origin over https; plain http is accepted only for
 * loopback hosts. Both kinds of rejection raise tessalykit::ValueError carrying a message for the
 * user.
 */
#include "edupage/origin.h"

#include "tessalykit/errors.h"
#include "tessalykit/net/url.h"
#include "tessalykit/text/unicode.h"

namespace edupage {
namespace {

namespace net = tessalykit::net;
namespace text = tessalykit::text;

bool loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool valid_subdomain(std::string_view s) {
  // The limit of 63 is the maximum length of a DNS label.
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    if (!alnum(c) && c != '-') return false;
  }
  return true;
}

std::string school_origin(std::string_view subdomain, std::string_view override_origin) {
  if (!valid_subdomain(subdomain)) {
    throw tessalykit::ValueError(
        "学校子域名无效: 只能由字母、数字和连字符组成, 不能以连字符开头或结尾 (例如 myschool)");
  }
  // The override is stripped first, so an override made only of white space falls back to the
  // default host.
  const std::string wanted = text::strip(override_origin);
  if (wanted.empty()) return "https://" + text::lower(subdomain) + ".edupage.org";

  const auto url = net::parse_url(wanted);
  // The address must be nothing but scheme, host and port.
  const bool bare = url && (url->path.empty() || url->path == "/") && url->query.empty() &&
                    url->fragment.empty() && wanted.find('@') == std::string::npos &&
                    wanted.find('?') == std::string::npos && wanted.find('#') == std::string::npos;
  if (!bare || (url->scheme != "https" && !loopback_host(url->host))) {
    throw tessalykit::ValueError(
        "EduPage 地址无效: 应为 https://主机[:端口], 不带路径 (仅本机地址可用 http)");
  }
  // The normalised origin from the parser is returned, not the caller's text.
  return url->origin();
}

}  // namespace edupage
