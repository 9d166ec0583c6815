/*
 * Parses a raw message with GMime into plain values: the top-level header fields in written order,
 * the body to show, the attachments and the inline images. One recursive, depth-limited walk over
 * the part tree serves all three collectors, and each collector decides per part what to keep.
 * payload() undoes the transfer encoding, and text_of_part() adds the charset decoding. When GMime
 * cannot build a message at all, the whole input becomes the body text.
 */
#include "tessalykit/mime/mail_message.h"

#include <algorithm>
#include <functional>

#include "tessalykit/mime/charset.h"
#include "tessalykit/mime/gmime_support.h"
#include "tessalykit/mime/header_text.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::mime {
namespace {

using detail::GPtr;

// Deeper nesting than this is not a real message; the walk stops there.
constexpr int kMaxDepth = 32;

// Only ASCII letters change, whatever the locale, so header names compare the same everywhere.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Line breaks are dropped but the blank that follows a fold stays, so "a\r\n b" becomes "a b".
// Leading and trailing blanks and tabs go too, and an all-blank value becomes empty.
std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\r' && c != '\n') out += c;
  }
  const std::size_t start = out.find_first_not_of(" \t");
  const std::size_t end = out.find_last_not_of(" \t");
  return start == std::string::npos ? "" : out.substr(start, end - start + 1);
}

// Calls `visit` on the object and, depth first, on every part below it,
// attached messages included. `visit` returns false to leave out what lies
// below that object.
void walk(GMimeObject* object, const std::function<bool(GMimeObject*)>& visit, int depth = 0) {
  // The depth bound also stops attached messages nested inside one another from recursing past
  // kMaxDepth levels.
  if (object == nullptr || depth > kMaxDepth || !visit(object)) return;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i)
      walk(g_mime_multipart_get_part(multipart, i), visit, depth + 1);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) walk(g_mime_message_get_mime_part(inner), visit, depth + 1);
  }
}

bool is_type(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  // GMime matches "*" as any subtype, which is how callers ask for any text or any image part.
  return ct != nullptr && g_mime_content_type_is_type(ct, type, subtype);
}

bool has_attachment_disposition(GMimeObject* object) {
  const char* disposition = g_mime_object_get_disposition(object);
  // Compared case-insensitively as a substring, so "ATTACHMENT" matches.
  return disposition != nullptr && lower_ascii(disposition).find("attachment") != std::string::npos;
}

std::optional<std::string> filename_of(GMimeObject* object) {
  const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
  // The Content-Disposition filename wins; the Content-Type name is used only when that is missing
  // or empty.
  if (name == nullptr || *name == '\0')
    name = g_mime_object_get_content_type_parameter(object, "name");
  if (name == nullptr || *name == '\0') return std::nullopt;
  std::string text = detail::text_of(name);
  // Some mailers put an encoded word in a quoted parameter.
  if (text.rfind("=?", 0) == 0) text = decode_header(text);
  return text;
}

// The payload after its transfer encoding is undone; an attached message is
// its own bytes.
std::string payload(GMimeObject* object) {
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner == nullptr) return "";
    detail::GText text(g_mime_object_to_string(GMIME_OBJECT(inner), nullptr));
    return text ? std::string(text.get()) : std::string();
  }
  if (!GMIME_IS_PART(object)) return "";
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (content == nullptr) return "";
  // The decoded content is written into a memory stream owned by sink, and its byte array is
  // copied out before sink is released.
  GPtr<GMimeStream> sink(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, sink.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return bytes == nullptr ? ""
                          : std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string text_of_part(GMimeObject* object) {
  const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
  // A missing charset parameter becomes an empty label, which decode_charset reads as UTF-8.
  return decode_charset(payload(object), charset == nullptr ? "" : charset);
}

MessageBody choose_body(GMimeObject* root) {
  MessageBody body;
  if (root == nullptr) return body;
  if (GMIME_IS_PART(root)) {
    // A single-part message shows its text, whatever text type it is.
    if (is_type(root, "text", "*")) {
      body.text = text_of_part(root);
      body.is_html = is_type(root, "text", "html");
    }
    return body;
  }
  GMimeObject* plain = nullptr;
  GMimeObject* html = nullptr;
  walk(root, [&](GMimeObject* part) {
    // An attachment part and everything under it is skipped, except the root itself, whose
    // disposition does not rule out the whole message.
    if (part != root && has_attachment_disposition(part)) return false;
    // Containers are descended into but never chosen.
    if (!GMIME_IS_PART(part)) return true;
    if (plain == nullptr && is_type(part, "text", "plain")) plain = part;
    if (html == nullptr && is_type(part, "text", "html")) html = part;
    return true;
  });
  if (plain != nullptr) body.text = text_of_part(plain);
  // HTML replaces the plain text only when that text is empty or only white space; a multipart
  // with neither text type leaves the body empty.
  if (html != nullptr && text::strip(body.text).empty()) {
    body.text = text_of_part(html);
    body.is_html = true;
  }
  return body;
}

std::string mime_type_of(GMimeObject* part, const char* fallback) {
  GMimeContentType* ct = g_mime_object_get_content_type(part);
  // take_text frees the string GMime allocated; a part without a content type gets the fallback.
  return ct ? lower_ascii(detail::take_text(g_mime_content_type_get_mime_type(ct))) : fallback;
}

std::vector<Attachment> collect_attachments(GMimeObject* root) {
  std::vector<Attachment> out;
  walk(root, [&](GMimeObject* part) {
    // Multipart containers only lead further down; leaf parts and attached messages are the
    // candidates.
    if (!GMIME_IS_PART(part) && !GMIME_IS_MESSAGE_PART(part)) return true;
    const auto name = filename_of(part);
    // A part needs a file name or an attachment disposition; a named part without that disposition
    // still counts.
    if (!name && !has_attachment_disposition(part)) return true;
    out.push_back(Attachment{name.value_or("unnamed"),
                             mime_type_of(part, "application/octet-stream"), payload(part)});
    return true;
  });
  return out;
}

std::vector<InlineImage> collect_inline_images(GMimeObject* root) {
  std::vector<InlineImage> out;
  walk(root, [&](GMimeObject* part) {
    if (!GMIME_IS_PART(part) || !is_type(part, "image", "*")) return true;
    const char* id = g_mime_object_get_content_id(part);
    // Images without a Content-ID cannot be referenced through cid:, so they are left out here.
    if (id == nullptr || *id == '\0') return true;
    out.push_back(InlineImage{detail::text_of(id), mime_type_of(part, "image/*"), payload(part)});
    return true;
  });
  return out;
}

}  // namespace

std::string data_url(std::string_view content_type, std::string_view bytes) {
  detail::GText encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  // A null encoding result yields an address with nothing after the comma.
  return "data:" + std::string(content_type) + ";base64," + (encoded ? encoded.get() : "");
}

MailMessage MailMessage::parse(std::string_view raw) {
  detail::ensure_gmime();
  MailMessage out;
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(
      g_mime_parser_construct_message(parser.get(), detail::parser_options()));
  // Input that GMime cannot read as a message still gives a result: its bytes, made valid UTF-8,
  // are the body, with no headers.
  if (!message) {
    out.body_.text = text::to_valid_utf8(raw);
    return out;
  }
  GMimeObject* root = g_mime_message_get_mime_part(message.get());
  // GMime keeps the MIME fields of the top level (Content-Type ...) with the
  // root part; both lists together, in the order they were written, are the
  // message's header.
  std::vector<std::pair<gint64, HeaderField>> fields;
  for (GMimeObject* holder : {GMIME_OBJECT(message.get()), root}) {
    GMimeHeaderList* headers = holder ? g_mime_object_get_header_list(holder) : nullptr;
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
      const char* value = g_mime_header_get_raw_value(header);
      fields.emplace_back(g_mime_header_get_offset(header),
                          HeaderField{detail::text_of(g_mime_header_get_name(header)),
                                      unfold(value == nullptr ? "" : value)});
    }
  }
  // Offsets are positions in the input, so sorting on them restores the written order across both
  // lists; stable_sort keeps equal offsets in list order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& field : fields)
    out.headers_.push_back(std::move(field.second));
  out.body_ = choose_body(root);
  out.attachments_ = collect_attachments(root);
  out.inline_images_ = collect_inline_images(root);
  return out;
}

std::optional<std::string> MailMessage::raw_header(std::string_view name) const {
  // With repeated fields such as Received, only the first in written order is returned.
  const std::string wanted = lower_ascii(name);
  for (const auto& field : headers_) {
    if (lower_ascii(field.name) == wanted) return field.value;
  }
  return std::nullopt;
}

std::string MailMessage::header_text(std::string_view name) const {
  const auto raw = raw_header(name);
  return raw ? decode_header(*raw) : std::string();
}

}  // namespace tessalykit::mime
