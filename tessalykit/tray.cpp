/*
 * Keeps a single running instance through a loopback TCP port and builds the tray icon and menu
 * through a TrayBackend. The first process binds the port in acquire and, after listen, calls
 * on_show on a background thread whenever a connection sends "show"; a later process cannot bind
 * and calls notify_existing to send that word instead. release shuts the socket down, which ends
 * the listener loop, and then joins or detaches the thread. create_tray assembles image, tooltip
 * and menu for the backend and yields nullptr instead of throwing when any part fails.
 */
#include "tessalykit/tray.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tessalykit/paths.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

// Sent without its terminating NUL, so the receiver compares exactly four bytes.
constexpr char kSignal[] = "show";
constexpr std::size_t kReadLimit = 16;
constexpr int kReadTimeoutMs = 2000;

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Up to 16 bytes of one connection; a client that sends nothing is given up on
// after two seconds, so it cannot hold the listener.
std::string read_signal(int conn) {
  std::string data;
  char buf[kReadLimit];
  // Each wait lasts up to two seconds; reading stops at 16 bytes, end of stream, an error or a
  // silent wait.
  while (data.size() < kReadLimit) {
    pollfd p{conn, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReadTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Asks only for the room left, so data never exceeds kReadLimit.
    const ssize_t n = ::recv(conn, buf, kReadLimit - data.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

// ---------------------------------------------------------------------------
// Single instance
// ---------------------------------------------------------------------------

SingleInstance::SingleInstance(int port) : port_(port) {}

SingleInstance::~SingleInstance() {
  release();
}

bool SingleInstance::acquire() {
  std::lock_guard lock(mutex_);
  // A second call after success returns true without opening another socket.
  if (fd_.load() >= 0) return true;
  // Close-on-exec: a browser started through xdg-open must not inherit the port
  // and keep it after we end.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // SO_REUSEADDR on Linux still refuses a port that another socket listens on,
  // but lets a restart bind while old "show" connections sit in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in addr = loopback(port_);
  // bind fails while another process holds the port; that false tells a second start it is not the
  // first.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  // With port 0 the kernel picks one; reading it back lets notify_existing reach the real port.
  if (port_ == 0) {
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
      port_ = ntohs(bound.sin_port);
  }
  fd_ = fd;
  return true;
}

bool SingleInstance::notify_existing(double timeout) const {
  // Non-blocking so the connect is bounded by the caller's timeout rather than the system's.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = loopback(port_);
  bool ok = false;
  // Timeout 0.5 gives 500 ms; zero or negative checks once without waiting.
  const int timeout_ms = timeout <= 0 ? 0 : static_cast<int>(timeout * 1000);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // Writability alone is not success; SO_ERROR tells whether the connect completed.
    ok = ::poll(&p, 1, timeout_ms) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  if (ok) {
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
    ok = ::send(fd, kSignal, sizeof kSignal - 1, MSG_NOSIGNAL) ==
         static_cast<ssize_t>(sizeof kSignal - 1);
  }
  ::close(fd);
  return ok;
}

void SingleInstance::listen(std::function<void()> on_show) {
  std::lock_guard lock(mutex_);
  const int fd = fd_.load();
  // Without a socket, or with a listener already running, the call does nothing and on_show is not
  // replaced.
  if (fd < 0 || listener_.joinable()) return;
  listener_ = std::thread([this, fd, on_show = std::move(on_show)] {
    ::pthread_setname_np(::pthread_self(), "single-instance");
    _accept_loop(fd, on_show);
  });
}

void SingleInstance::_accept_loop(int fd, const std::function<void()>& on_show) {
  while (true) {
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Interrupted calls and connections dropped before accept are retried; any other error ends
      // the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down
    }
    try {
      const std::string data = read_signal(conn);
      // Stripping lets "show\n" count; anything else is read and ignored.
      if (text::strip(data) == kSignal && on_show) on_show();
    } catch (...) {
      // One bad connection never ends the listener.
    }
    ::close(conn);
  }
}

void SingleInstance::release() {
  std::thread listener;
  {
    std::lock_guard lock(mutex_);
    // Swapping in -1 under the lock makes a repeated release find nothing to close.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
      // shutdown wakes a thread blocked in accept; close alone would not.
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    // The thread is moved out so it is joined after the mutex is dropped, not while holding it.
    listener = std::move(listener_);
  }
  if (listener.joinable()) {
    // A thread cannot join itself, so a release made from within on_show detaches instead.
    if (listener.get_id() == std::this_thread::get_id()) {
      listener.detach();  // released from on_show: the loop ends on its own
    } else {
      listener.join();
    }
  }
}

// ---------------------------------------------------------------------------
// Tray
// ---------------------------------------------------------------------------

std::vector<fs::path> tray_icon_candidates() {
  std::vector<fs::path> candidates;
  // Next to the executable first, then the working directory; a failing current_path just drops
  // that candidate.
  if (auto dir = paths::exe_dir()) candidates.push_back(*dir / "ui" / "logo.png");
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) candidates.push_back(cwd / "ui" / "logo.png");
  return candidates;
}

RgbaImage tray_image(TrayBackend& backend, const std::vector<fs::path>& candidates) {
  for (const auto& file : candidates) {
    if (auto image = backend.load_image(file)) return std::move(*image);
  }
  // Each of the TRAY_FALLBACK_SIZE squared pixels gets a copy of TRAY_FALLBACK_RGBA; the
  // reservation assumes four bytes per pixel.
  RgbaImage plain{TRAY_FALLBACK_SIZE, TRAY_FALLBACK_SIZE, {}};
  plain.pixels.reserve(TRAY_FALLBACK_SIZE * TRAY_FALLBACK_SIZE * 4);
  for (int i = 0; i < TRAY_FALLBACK_SIZE * TRAY_FALLBACK_SIZE; ++i)
    plain.pixels.insert(plain.pixels.end(), TRAY_FALLBACK_RGBA.begin(), TRAY_FALLBACK_RGBA.end());
  return plain;
}

std::vector<TrayMenuItem> tray_menu(TrayWindow& window, std::function<void()> on_quit,
                                    std::function<void()> on_show) {
  // Captures window by reference, so the window must outlive the menu; on_show, when given,
  // replaces window.show, and exceptions from either are swallowed.
  auto reveal = [&window, on_show = std::move(on_show)] {
    try {
      if (on_show) {
        on_show();
      } else {
        window.show();
      }
    } catch (...) {
    }
  };
  std::vector<TrayMenuItem> menu;
  menu.push_back({"打开主界面", reveal, true});
  menu.push_back({});
  for (const auto& quick : QUICK_VIEWS) {
    // Each quick view reveals the window and then runs show('<view>') in it.
    const std::string script = "show('" + std::string(quick.view) + "')";
    menu.push_back({std::string(quick.label), [&window, reveal, script] {
                      reveal();
                      try {
                        window.run_script(script);
                      } catch (...) {
                      }
                    }});
  }
  menu.push_back({});
  // The quit item owns on_quit; an empty function makes it do nothing.
  menu.push_back({"退出", [on_quit = std::move(on_quit)] {
                    if (on_quit) on_quit();
                  }});
  return menu;
}

std::unique_ptr<TrayIcon> create_tray(TrayBackend& backend, TrayWindow& window,
                                      std::function<void()> on_quit, std::function<void()> on_show,
                                      const std::vector<fs::path>& icon_candidates) {
  try {
    // A braced list is evaluated left to right, so the image is loaded before the menu is built.
    TrayIconContent content{std::string(TRAY_ID), std::string(TRAY_TOOLTIP),
                            tray_image(backend, icon_candidates),
                            tray_menu(window, std::move(on_quit), std::move(on_show))};
    return backend.show(std::move(content));
  } catch (...) {
    return nullptr;  // no tray: the start goes on without one
  }
}

}  // namespace tessalykit
