#pragma once
// Browser mode: the front-end and the bridge over loopback HTTP, for a real
// browser and for machines without a desktop.
//
//   GET  /?token=T            checks the token, keeps it in a cookie, goes to /
//   GET  /, /assets/...       the front-end folder (the page gets the bridge
//                             script injected before its own scripts)
//   GET  /__tqll/bridge.js    window.api as a Proxy: one POST per call
//   POST /__tqll/call/METHOD  body: JSON array of the arguments; answer: the
//                             result map
//   GET  /__tqll/events       pushed events as server-sent events
//
// It listens on 127.0.0.1 only. Every request needs the token made at start (in
// the cookie, the X-Tessaly-Token header or the token query parameter), a Host
// of this server and, when it carries one, an Origin of this server: a page of
// another site, or one reached through a rebound DNS name, gets nothing.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tessalykit/app/bridge/api.h"

namespace tessalykit {

struct BrowserServerOptions {
  std::filesystem::path ui_dir;  // the built front-end (build/ui)
  int port = 0;                  // 0: a free port chosen by the system
  std::string token;             // empty: a fresh random one
  // How often an idle event stream is kept alive (and a closed one noticed).
  std::chrono::milliseconds heartbeat{15000};
  std::size_t max_event_streams = 8;
};

class BrowserServer {
 public:
  // Becomes the bridge's host; the bridge must outlive the server.
  BrowserServer(Api& api, BrowserServerOptions options);
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own. Throws OSError when the
  // port cannot be bound.
  void start();
  // Ends every event stream, stops serving and joins the thread. Idempotent.
  void stop();

  int port() const;
  const std::string& token() const;
  // The address to open: http://127.0.0.1:PORT/?token=TOKEN
  std::string address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A token of 32 hexadecimal digits from the system's secure random source.
std::string make_browser_token();

}  // namespace tessalykit
