#pragma once
// A reader of server-sent events (the text/event-stream format that both model
// protocols stream their answers in), fed with the bytes of a stream exactly as
// they arrive. Written here because no packaged library fits: libcurl hands
// over raw pieces of the body, and Debian offers no C++ event-stream parser, so
// the few rules of the format are kept in this one small component:
//   - lines end with CRLF, LF or a lone CR, and a line end may be split
//     between two pieces (a CR at the end of one, its LF at the start of the
//     next);
//   - a piece may end anywhere, also inside a multi-byte character: nothing is
//     interpreted before its line is complete;
//   - "field:value" with at most one blank after the colon removed; a line
//     without a colon is a field with an empty value; a line starting with a
//     colon is a comment (keep-alives);
//   - `event` names the event (default "message"), every `data` line adds a
//     line to the event's data, `id` is remembered; other fields are ignored;
//   - a blank line ends the event; an event without data is not delivered;
//   - a byte-order mark at the very start is skipped;
//   - an event still open when the stream ends is dropped (it may be cut off).

#include <functional>
#include <string>
#include <string_view>

namespace tessalykit::net {

struct SseEvent {
  std::string event = "message";
  std::string data;  // the data lines joined by line feeds
  std::string id;    // the last id seen in the stream, empty when none
};

class SseReader {
 public:
  // Called once per complete event, on the thread that feeds the reader. An
  // error it throws propagates out of `feed`.
  using Handler = std::function<void(const SseEvent&)>;

  explicit SseReader(Handler handler);

  // The next piece of the stream, of any length.
  void feed(std::string_view bytes);
  // The stream ended: drops an unfinished line or event. The reader may be
  // fed again afterwards as a new stream.
  void finish();

  // Events delivered so far.
  std::size_t events() const { return delivered_; }

 private:
  // Handles every complete line at the front of `text`; answers how many
  // bytes were used.
  std::size_t _lines(std::string_view text);
  void _line(std::string_view line);
  void _dispatch();

  Handler handler_;
  std::string buffer_;     // an incomplete line carried over to the next piece
  bool after_cr_ = false;  // the last line ended with CR: a leading LF is its end
  bool at_start_ = true;   // nothing read yet (a byte-order mark may come)
  bool has_data_ = false;  // the open event has at least one data line
  SseEvent pending_;
  std::string last_id_;
  std::size_t delivered_ = 0;
};

}  // namespace tessalykit::net
