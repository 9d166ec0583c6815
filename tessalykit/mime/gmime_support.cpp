/*
 * Sets GMime up once per process and hands out one shared, lenient set of parser options; the text
 * helpers turn GMime's C strings into valid UTF-8, and take_text also frees the string it was
 * given with g_free.
 */
#include "tessalykit/mime/gmime_support.h"

#include <mutex>

#include "tessalykit/text/unicode.h"

namespace tessalykit::mime::detail {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

GMimeParserOptions* parser_options() {
  // The options cannot be built before GMime is set up, so the initialisation runs first.
  ensure_gmime();
  // Built once and never changed afterwards, so every thread may read it.
  static GMimeParserOptions* const options = [] {
    GMimeParserOptions* o = g_mime_parser_options_new();
    static const char* fallback[] = {"UTF-8", "GB18030", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    return o;
  }();
  return options;
}

std::string take_text(char* text) {
  GText owned(text);
  return text_of(owned.get());
}

std::string text_of(const char* text) {
  return text == nullptr ? std::string() : tessalykit::text::to_valid_utf8(text);
}

}  // namespace tessalykit::mime::detail
