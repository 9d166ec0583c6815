#pragma once
// What the setup wizard and the settings page do alike with account data the
// student typed.

#include <string>
#include <string_view>

namespace tessalykit::account_entry {

// A site address as typed, trimmed, with "https://" in front unless it begins
// with "http" already; empty stays empty.
std::string site_address(std::string_view typed);

// Stores the mailbox's web password, trimmed, under "mail:" + address when
// both are not empty; true when it stored it.
bool store_mail_password(std::string_view address, std::string_view password);

}  // namespace tessalykit::account_entry
