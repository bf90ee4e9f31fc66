// Text file services of the tools: how files are decoded on reading, how they
// are written back (always UTF-8 without a byte-order mark) and how a text is
// split into lines.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qiva::tools {

// Decodes a file's bytes: a UTF-8 or UTF-16 byte-order mark decides first;
// then strict UTF-8, GB18030, Big5 and Shift_JIS are tried in order; failing
// all, UTF-8 with invalid sequences replaced by U+FFFD. Line breaks are kept.
std::string decode_text(std::string_view bytes);

// Reads and decodes a file. Throws std::system_error "read(path): reason".
std::string read_text_smart(const std::filesystem::path& path);

// Writes `content` as is: no byte-order mark, no line-break conversion.
// Throws std::system_error "write(path): reason".
void write_text_utf8(const std::filesystem::path& path, std::string_view content);

// The raw bytes of a file. Throws std::system_error "read(path): reason".
std::string read_bytes(const std::filesystem::path& path);

// Splits into lines at LF, CR LF, CR, VT, FF, 0x1C-0x1E, NEL, U+2028 and
// U+2029. Breaks are not part of the lines; a final break does not start an
// empty last line. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace qiva::tools
