// Text in a named character set to UTF-8 (glibc iconv).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qiva::encoding {

// Converts `bytes` from `charset` (any name iconv knows, such as "gbk",
// "iso-8859-1", "shift_jis") to UTF-8; undecodable bytes become U+FFFD.
// nullopt when the character set is unknown.
std::optional<std::string> to_utf8(std::string_view bytes, const std::string& charset);

}  // namespace qiva::encoding
