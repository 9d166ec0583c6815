/*
 * Builds one plain-text message as a string with GMime. Both addresses are checked before GMime is
 * touched. The subject is flattened to one line and the body converted to CRLF lines. The message
 * gets a Date from the given clock and a Message-ID on the sender's domain, and is then serialised
 * with DOS line ends.
 */
#include "tessalykit/mime/message_builder.h"

#include "tessalykit/errors.h"
#include "tessalykit/mime/gmime_support.h"
#include "tessalykit/mime/header_text.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::mime {
namespace {

using detail::GPtr;

// One line: every run of CR and LF becomes a single blank.
std::string one_line(std::string_view text) {
  // "a\r\n\r\nb" becomes "a b": the whole run of breaks gives one blank, not one per character.
  std::string out;
  bool in_break = false;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!in_break) out += ' ';
      in_break = true;
    } else {
      out += c;
      in_break = false;
    }
  }
  return out;
}

// Text with every line ended by CRLF, the canonical form of a text body.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A lone CR, a lone LF and a CRLF pair each become one CRLF; the pair is skipped as a unit so
    // it does not give two line ends.
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

void add_address(InternetAddressList* list, const std::string& address) {
  // The mailbox has an empty display name, so the header carries only the address.
  GPtr<InternetAddress> mailbox(internet_address_mailbox_new("", address.c_str()));
  internet_address_list_add(list, mailbox.get());
}

}  // namespace

std::string build_text_message(const OutgoingText& mail, const Clock& clock) {
  if (!is_single_address(mail.from)) throw ValueError("发件人地址不合法");
  if (!is_single_address(mail.to)) throw ValueError("收件人地址不合法");
  detail::ensure_gmime();

  GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  add_address(g_mime_message_get_from(message.get()), mail.from);
  add_address(g_mime_message_get_to(message.get()), mail.to);
  const std::string subject = text::to_valid_utf8(one_line(mail.subject));
  g_mime_message_set_subject(message.get(), subject.c_str(), "utf-8");

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> date(
      g_date_time_new_from_unix_local(seconds), g_date_time_unref);
  g_mime_message_set_date(message.get(), date.get());
  // is_single_address guaranteed exactly one '@', so find never returns npos here and the domain
  // is everything after it.
  const std::string domain = mail.from.substr(mail.from.find('@') + 1);
  detail::GText id(g_mime_utils_generate_message_id(domain.c_str()));
  g_mime_message_set_message_id(message.get(), id.get());

  const std::string body = crlf_lines(text::to_valid_utf8(mail.body));
  GPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  GPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  g_mime_part_set_content(GMIME_PART(part.get()), wrapper.get());
  g_mime_text_part_set_charset(part.get(), "utf-8");
  // Base64 is set explicitly, so the UTF-8 body travels as 7-bit-safe text whatever bytes it
  // holds.
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), GMIME_CONTENT_ENCODING_BASE64);
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  detail::GText text(g_mime_object_to_string(GMIME_OBJECT(message.get()), options));
  g_mime_format_options_free(options);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace tessalykit::mime
