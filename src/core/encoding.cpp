/*
 * Decodes bytes through iconv into UTF-8, one 8 KB buffer of output at a time, and passes every
 * successful result through text::sanitize_utf8, even when the input is named as UTF-8 already.
 * Each call opens its own iconv descriptor, so calls share no state.
 */
#include "core/encoding.h"

#include <iconv.h>

#include <cerrno>

#include "core/text.h"

namespace qiva::encoding {

std::optional<std::string> to_utf8(std::string_view bytes, const std::string& charset) {
  std::string name = text::lower(text::trim(charset));
  if (name.empty() || name == "utf-8" || name == "utf8") return text::sanitize_utf8(bytes);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char* src = const_cast<char*>(bytes.data());
  size_t left = bytes.size();
  char buf[8192];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r != static_cast<size_t>(-1)) continue;
    // The buffer was full; src and left already stand past the converted input, so the loop
    // resumes there.
    if (errno == E2BIG) continue;
    // EILSEQ or a truncated sequence at the end: one replacement, skip a byte.
    out += "\xEF\xBF\xBD";
    ++src;
    --left;
    // Returns the descriptor to its initial shift state, so the bytes after a bad one are not read
    // in a mode it left behind.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, static_cast<size_t>(dst - buf));
  iconv_close(cd);
  return text::sanitize_utf8(out);
}

}  // namespace qiva::encoding
