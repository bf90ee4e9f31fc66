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
