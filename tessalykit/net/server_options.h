#pragma once
// Where a mail client connects and how patiently: plain values that the
// settings provide (host, the port from the `advanced` section, an extra CA
// file, the time-out).

#include <string>

namespace tessalykit::net {

struct ServerOptions {
  std::string host;
  int port = 0;
  std::string ca_file;  // extra trusted CAs (PEM); empty: the system's only
  double timeout_seconds = 30;
};

}  // namespace tessalykit::net
