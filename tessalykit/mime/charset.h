#pragma once
// Text in a declared charset turned into UTF-8. Mail declares charsets loosely,
// so the labels of the GB2312 family are read as GB18030 (their superset, which
// is what Chinese mailers really send), an unknown or missing label is read as
// UTF-8, and bytes that do not decode become U+FFFD: decoding never fails.

#include <string>
#include <string_view>

namespace tessalykit::mime {

std::string decode_charset(std::string_view bytes, std::string_view charset);

}  // namespace tessalykit::mime
