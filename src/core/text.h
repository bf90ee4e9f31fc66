// UTF-8 text helpers. "Characters" everywhere in the program are Unicode code
// points, so cuts and counts never split a multi-byte sequence.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qiva::text {

// Decodes UTF-8; invalid bytes become U+FFFD.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

// Calls fn(code point) for each code point; an invalid byte counts as U+FFFD.
template <typename Fn>
void for_each_code_point(std::string_view s, Fn&& fn) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      fn(static_cast<char32_t>(c));
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    char32_t cp = len == 4 ? (c & 0x07) : len == 3 ? (c & 0x0F) : (c & 0x1F);
    bool ok = len && i + len <= n && c < 0xF5;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    fn(ok ? cp : static_cast<char32_t>(0xFFFD));
    i += ok ? len : 1;
  }
}

// Number of code points.
size_t length(std::string_view s);
// The first `n` code points.
std::string cut(std::string_view s, size_t n);
// The last `n` code points.
std::string tail(std::string_view s, size_t n);

// Unicode-aware lower-casing (full case folding is not applied).
std::string lower(std::string_view s);
// Strips Unicode white space at both ends / at the start / at the end.
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);
bool is_space(char32_t c);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view s);
bool valid_utf8(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// Lowercase hexadecimal of raw bytes.
std::string hex(std::string_view bytes);

// Standard base64; decode throws std::invalid_argument on a malformed payload.
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace qiva::text
