#pragma once
// The mailbox's bridge methods: mail_list .. mail_send.

namespace tessalykit {

class Api;
class MailService;

void register_mail_methods(Api& api, MailService& mail);

}  // namespace tessalykit
