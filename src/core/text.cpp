/*
 * Converts UTF-8 to code points and back, and measures, cuts, trims, repairs and encodes text. Two
 * decoders are at work: to_u32 goes through utf8proc, while length, cut, tail, valid_utf8 and
 * sanitize_utf8 step over the bytes in place with seq_len. Both treat a byte that starts no valid
 * sequence as one character and move on by one byte, so counts agree and the loops end on
 * malformed input. Apart from the lookup table in base64_decode, the functions share no mutable
 * state.
 */
#include "core/text.h"

#include <utf8proc.h>

#include <stdexcept>

namespace qiva::text {

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the string does
  // not grow again.
  out.reserve(s.size());
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A malformed sequence gives a negative result. Skipping just one byte lets decoding resume at
    // the next good character: E2 82 41 becomes U+FFFD, U+FFFD, "A".
    if (n <= 0) {
      out.push_back(0xFFFD);
      n = 1;
    } else {
      out.push_back(static_cast<char32_t>(cp));
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  utf8proc_uint8_t buf[4];
  for (char32_t c : s) {
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    // utf8proc returns 0 for a value above U+10FFFF; the replacement character takes its place.
    if (n <= 0) n = utf8proc_encode_char(0xFFFD, buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

// Length of the valid sequence at p (1..4), or 0 when invalid.
static size_t seq_len(const unsigned char* p, size_t left) {
  // Reads p[0] unconditionally, so callers must pass at least one byte.
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  // Checked before the continuation bytes are read, so a sequence truncated at the end of the text
  // is not read past its end.
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong forms, which spell a small value with too many bytes: C0 80 would decode to
  // 0.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  // F4 90 80 80 has the right shape but yields 0x110000, beyond Unicode; surrogates are not valid
  // in UTF-8 either.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

size_t length(std::string_view s) {
  size_t count = 0;
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = seq_len(p + i, s.size() - i);
    i += n ? n : 1;
    ++count;
  }
  return count;
}

std::string cut(std::string_view s, size_t n) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, count = 0;
  // The index moves by whole sequences, so the cut falls between characters. When n exceeds the
  // length, the whole text is returned.
  while (i < s.size() && count < n) {
    size_t k = seq_len(p + i, s.size() - i);
    i += k ? k : 1;
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string tail(std::string_view s, size_t n) {
  size_t total = length(s);
  if (total <= n) return std::string(s);
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  // Skips from the front, because the sequences are decoded forwards. For "héllo" and n = 2, the
  // total is 5, three characters (4 bytes) are skipped and "lo" remains.
  size_t skip = total - n, i = 0;
  while (skip > 0 && i < s.size()) {
    size_t k = seq_len(p + i, s.size() - i);
    i += k ? k : 1;
    --skip;
  }
  return std::string(s.substr(i));
}

std::string lower(std::string_view s) {
  std::u32string u = to_u32(s);
  // Maps one code point to one code point, so the character count stays the same although the byte
  // length may change. Invalid bytes come out as U+FFFD.
  for (auto& c : u) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return from_u32(u);
}

bool is_space(char32_t c) {
  // Unicode classes these control characters as Cc, so the category test below would miss them.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F ||
      c == 0x85)
    return true;
  if (c < 0x80) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

static std::string trim_impl(std::string_view s, bool left, bool right) {
  std::u32string u = to_u32(s);
  size_t b = 0, e = u.size();
  if (left)
    while (b < e && is_space(u[b])) ++b;
  // The bound e > b matters for text that is all white space: the left pass has already moved b to
  // the end, and the result is empty.
  if (right)
    while (e > b && is_space(u[e - 1])) --e;
  // Invalid input takes the other path even when there is nothing to strip, so the result is valid
  // UTF-8 with U+FFFD for the bad bytes.
  if (b == 0 && e == u.size() && valid_utf8(s)) return std::string(s);
  return from_u32(std::u32string_view(u).substr(b, e - b));
}

std::string trim(std::string_view s) { return trim_impl(s, true, true); }
std::string trim_left(std::string_view s) { return trim_impl(s, true, false); }
std::string trim_right(std::string_view s) { return trim_impl(s, false, true); }

bool valid_utf8(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    if (p[i] < 0x80) { ++i; continue; }
    size_t n = seq_len(p + i, s.size() - i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  // Each replaced byte grows the text by two bytes, so the extra 8 covers four of them before the
  // string may reallocate.
  out.reserve(s.size() + 8);
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = seq_len(p + i, s.size() - i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Keeps empty fields and returns at least one element: "a,,b" gives "a", "", "b", and an empty
// text gives one empty string.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, and the loop below would never end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues after the inserted text, so replacing "a" with "aa" does not match its own output.
    pos += to.size();
  }
  return s;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps c >> 4 within 0..15 for bytes from 0x80 up.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

static const char* B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = reinterpret_cast<const unsigned char*>(bytes.data());
  // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5, 46, or "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += B64[(v >> 6) & 63];
    out += B64[v & 63];
  }
  // Leftover bytes are shifted to the top of the 24-bit group and missing ones are padded: "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (i + 1 == bytes.size()) {
    unsigned v = b[i] << 16;
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8);
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += B64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Strict decoding as a standard base64 decoder does it: characters outside
// the alphabet are skipped, then the length must fit and padding be right.
std::string base64_decode(std::string_view text) {
  static int table[256];
  static bool ready = [] {
    // Statics start at 0, which is the value of "A", so other entries need -1 to count as outside
    // the alphabet. The initialiser of "ready" runs once, even when threads make the first call
    // together.
    for (int& t : table) t = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(B64[i])] = i;
    return true;
  }();
  (void)ready;
  std::string clean;
  clean.reserve(text.size());
  size_t pad = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++pad;
      continue;
    }
    // Skipped before the padding test, so a line break after "=" is accepted while a further
    // alphabet character throws.
    if (table[c] < 0) continue;
    if (pad) throw std::invalid_argument("Invalid base64: data after padding");
    clean.push_back(static_cast<char>(c));
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (clean.size() % 4 == 1) throw std::invalid_argument("Invalid base64: length does not fit");
  size_t rem = clean.size() % 4;
  if (rem && pad && rem + pad != 4) throw std::invalid_argument("Invalid base64: incorrect padding");
  if (rem && !pad) throw std::invalid_argument("Invalid base64: incorrect padding");
  std::string out;
  out.reserve(clean.size() * 3 / 4);
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : clean) {
    v = (v << 6) | static_cast<unsigned>(table[c]);
    bits += 6;
    // At most 7 bits wait between output bytes. For "TQ", v is 19 * 64 + 16 = 1232 with 12 bits;
    // 1232 >> 4 is 77, "M", and the last 4 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((v >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace qiva::text
