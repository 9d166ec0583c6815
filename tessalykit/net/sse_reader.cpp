#include "tessalykit/net/sse_reader.h"

#include <cstring>
#include <utility>

namespace tessalykit::net {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Position of `c` in text[from, to), or `to`.
std::size_t find_byte(std::string_view text, char c, std::size_t from, std::size_t to) {
  if (from >= to) return to;
  const void* hit = std::memchr(text.data() + from, c, to - from);
  return hit == nullptr ? to
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

SseReader::SseReader(Handler handler) : handler_(std::move(handler)) {}

void SseReader::feed(std::string_view bytes) {
  if (at_start_) {
    buffer_.append(bytes);
    const std::string_view head(buffer_);
    if (head.size() < kBom.size() && kBom.substr(0, head.size()) == head) return;  // wait
    if (head.substr(0, kBom.size()) == kBom) buffer_.erase(0, kBom.size());
    at_start_ = false;
    bytes = {};
  }
  if (buffer_.empty()) {
    // The common case: whole lines straight from the piece, only its tail kept.
    const std::size_t used = _lines(bytes);
    buffer_.assign(bytes.substr(used));
    return;
  }
  buffer_.append(bytes);
  const std::size_t used = _lines(buffer_);
  buffer_.erase(0, used);
}

void SseReader::finish() {
  buffer_.clear();
  after_cr_ = false;
  at_start_ = true;
  has_data_ = false;
  pending_.event = "message";
  pending_.data.clear();
}

std::size_t SseReader::_lines(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  if (after_cr_ && n > 0) {
    if (text[0] == '\n') pos = 1;
    after_cr_ = false;
  }
  // Where the next LF and CR are; searched again only once passed, so a piece
  // with many lines of one kind of ending is scanned once.
  std::size_t lf = find_byte(text, '\n', pos, n);
  std::size_t cr = find_byte(text, '\r', pos, n);
  while (pos < n) {
    if (lf < pos) lf = find_byte(text, '\n', pos, n);
    if (cr < pos) cr = find_byte(text, '\r', pos, n);
    std::size_t end = 0;
    std::size_t next = 0;
    if (cr < lf) {
      end = cr;
      if (cr + 1 < n) {
        next = text[cr + 1] == '\n' ? cr + 2 : cr + 1;
      } else {
        next = n;
        after_cr_ = true;  // its LF, if any, comes with the next piece
      }
    } else if (lf < n) {
      end = lf;
      next = lf + 1;
    } else {
      break;  // no line end: the rest waits for the next piece
    }
    _line(text.substr(pos, end - pos));
    pos = next;
  }
  return pos;
}

void SseReader::_line(std::string_view line) {
  if (line.empty()) {
    _dispatch();
    return;
  }
  if (line.front() == ':') return;  // a comment
  std::string_view field = line;
  std::string_view value;
  if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (has_data_) pending_.data += '\n';
    pending_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    pending_.event.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  }
}

void SseReader::_dispatch() {
  if (has_data_) {
    pending_.id = last_id_;
    ++delivered_;
    handler_(pending_);
  }
  has_data_ = false;
  pending_.event = "message";
  pending_.data.clear();
}

}  // namespace tessalykit::net
