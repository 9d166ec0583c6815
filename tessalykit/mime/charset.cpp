/*
 * Converts bytes in a declared charset to UTF-8 through an ICU converter, after normalising the
 * label: trimmed, lower-cased, unquoted, and GB-family names mapped to gb18030. Empty, UTF-8 and
 * ASCII labels, labels ICU does not know, and conversions that fail all fall back to reading the
 * bytes as UTF-8.
 */
#include "tessalykit/mime/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "tessalykit/text/unicode.h"

namespace tessalykit::mime {
namespace {

// Labels whose text is really GBK or GB18030.
constexpr std::array<std::string_view, 11> kGbFamily = {
    "gb2312", "gbk",     "x-gbk",      "cp936",    "ms936",  "windows-936",
    "euc-cn", "gb18030", "gb_2312-80", "csgb2312", "chinese"};

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  std::string label = text::lower(text::strip(charset));
  // A quoted label such as "GB2312" is "gb2312" with its quotes after lower-casing; it loses them
  // here, then matches kGbFamily and becomes gb18030.
  if (label.size() >= 2 && label.front() == '"' && label.back() == '"') {
    label = label.substr(1, label.size() - 2);
  }
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "us-ascii" ||
      label == "ascii") {
    // ASCII labels are read as UTF-8 too: mailers often label UTF-8 text so.
    return text::to_valid_utf8(bytes);
  }
  for (const auto gb : kGbFamily) {
    if (label == gb) {
      label = "gb18030";
      break;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(label.c_str(), &status));
  if (U_FAILURE(status) || !converter) return text::to_valid_utf8(bytes);
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                      &status);
  // ICU calls return at once when status already holds an error, so it is reset before the
  // conversion.
  status = U_ZERO_ERROR;
  const icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()),
                                   converter.get(), status);
  if (U_FAILURE(status)) return text::to_valid_utf8(bytes);
  std::string out;
  decoded.toUTF8String(out);
  return text::to_valid_utf8(out);
}

}  // namespace tessalykit::mime
