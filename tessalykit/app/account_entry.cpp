#include "tessalykit/app/account_entry.h"

#include "tessalykit/secrets.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::account_entry {

std::string site_address(std::string_view typed) {
  std::string address = text::strip(typed);
  if (address.empty() || address.starts_with("http")) return address;
  return "https://" + address;
}

bool store_mail_password(std::string_view address, std::string_view password) {
  const std::string account = text::strip(address);
  const std::string secret = text::strip(password);
  if (account.empty() || secret.empty()) return false;
  secrets::set("mail:" + account, secret);
  return true;
}

}  // namespace tessalykit::account_entry
