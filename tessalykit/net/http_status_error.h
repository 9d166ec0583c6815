#pragma once
// An HTTP answer with a status of 400 or above where a page was expected. It
// carries the status and the address (never a body, a cookie or form data).

#include <string>
#include <utility>

#include "tessalykit/errors.h"

namespace tessalykit::net {

class HttpStatusError : public NamedError {
 public:
  HttpStatusError(long status, std::string url)
      : NamedError("HTTPError", "服务器返回 HTTP " + std::to_string(status) + " (" + url + ")"),
        status_(status),
        url_(std::move(url)) {}
  long status() const noexcept { return status_; }
  const std::string& url() const noexcept { return url_; }

 private:
  long status_;
  std::string url_;
};

}  // namespace tessalykit::net
