#pragma once
// A received message (or a bare header block) read into plain values: its
// header fields, the text to show and its attachments. Reading never fails:
// bytes that do not decode are replaced, headers that do not decode are shown
// as written, and a message that is not MIME at all reads as its text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalykit::mime {

struct HeaderField {
  std::string name;   // as written ("Subject")
  std::string value;  // raw (encoded words kept), unfolded, leading blanks removed
};

struct MessageBody {
  std::string text;  // UTF-8
  bool is_html = false;
};

struct Attachment {
  std::string filename;      // decoded; "unnamed" when the part names none
  std::string content_type;  // "application/pdf"
  std::string data;          // the decoded bytes
};

// A picture the message carries for its own HTML, which shows it through a
// "cid:" address naming the part's Content-ID.
struct InlineImage {
  std::string content_id;    // without its angle brackets
  std::string content_type;  // "image/png", lower case
  std::string data;          // the decoded bytes
};

// An RFC 2397 address holding the bytes: "data:image/png;base64,...".
std::string data_url(std::string_view content_type, std::string_view bytes);

class MailMessage {
 public:
  static MailMessage parse(std::string_view raw);

  // Every header field of the top level, in order.
  const std::vector<HeaderField>& headers() const { return headers_; }
  // The raw value of the first field of that name (any case), if present.
  std::optional<std::string> raw_header(std::string_view name) const;
  // The decoded value of the first field of that name; empty when absent.
  std::string header_text(std::string_view name) const;

  // The text to show. Parts are walked depth first in order, attached
  // messages included; parts sent as attachments are never the body. The first
  // text/plain part is the body; when there is none, or its text is only white
  // space, the first text/html part is, with is_html set. Each is decoded by
  // its transfer encoding and its charset (else UTF-8).
  const MessageBody& body() const { return body_; }

  // The parts that are attachments, in walk order: those whose
  // Content-Disposition says "attachment" and those that carry a file name
  // (Content-Disposition "filename" or Content-Type "name", RFC 2231 and RFC
  // 2047 forms decoded). An attached message's bytes are the message itself.
  const std::vector<Attachment>& attachments() const { return attachments_; }

  // The image parts that have a Content-ID, in walk order (an image may also
  // be listed as an attachment when it carries a file name).
  const std::vector<InlineImage>& inline_images() const { return inline_images_; }

 private:
  std::vector<HeaderField> headers_;
  MessageBody body_;
  std::vector<Attachment> attachments_;
  std::vector<InlineImage> inline_images_;
};

}  // namespace tessalykit::mime
