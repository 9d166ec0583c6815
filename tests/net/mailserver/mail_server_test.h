#pragma once
// The base of the tests against real servers: starts them in SetUp (skipping
// where they cannot run here) and shows their logs when a test fails.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "tessalykit/net/server_options.h"
#include "tests/support/mail_servers.h"
#include "tests/support/test_env.h"

namespace tessalykit::testing {

class MailServerTest : public IsolatedTest {
 protected:
  void start(MailServers::Options options) {
    if (auto why = MailServers::unavailable(options.smtp)) GTEST_SKIP() << *why;
    servers_ = std::make_unique<MailServers>(std::move(options));
  }
  void TearDown() override {
    if (HasFailure() && servers_) std::cerr << servers_->log_tail();
  }
  net::ServerOptions imap() const {
    return {MailServers::host(), servers_->imap_port(), servers_->ca_file().string(), 10};
  }
  net::ServerOptions smtp() const {
    return {MailServers::host(), servers_->smtp_port(), servers_->ca_file().string(), 20};
  }

  std::unique_ptr<MailServers> servers_;
};

}  // namespace tessalykit::testing
