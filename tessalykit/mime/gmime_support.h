#pragma once
// Internal to the MIME component: GMime set up once per process, and owning
// handles for its objects.

#include <glib-object.h>
#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <string_view>

namespace tessalykit::mime::detail {

// Initialises GMime on first use (thread-safe).
void ensure_gmime();

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// The parser options every reader uses: lenient about encoded words in odd
// places, and reading raw 8-bit header text as UTF-8, else GB18030 (the
// superset of GB2312 and GBK that Chinese mailers use).
GMimeParserOptions* parser_options();

// A GMime text result as valid UTF-8 (empty for null).
std::string take_text(char* text);
std::string text_of(const char* text);

}  // namespace tessalykit::mime::detail
