/*
 * Turns HTML into readable text by scanning strings from left to right, without building a
 * document tree. Search result fragments lose their tags, then have their references decoded, then
 * their white space collapsed. Whole pages first lose script and style elements, then have their
 * tags blanked and white space collapsed, with references untouched. Both routes share strip_tags
 * and collapse_spaces, and malformed markup falls back to plain text or runs to the end instead of
 * failing.
 */
#include "tools/html_text.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace qiva::tools {
namespace {

#include "tools/html_entities.inc"

void append_utf8(std::string& out, char32_t c) { out += text::from_u32(std::u32string_view(&c, 1)); }

// Binary search, so NAMED_REFS must stay sorted by name in byte order. A name written with ";" and
// the same name without it are different keys.
const char* find_named(std::string_view name) {
  auto it = std::lower_bound(std::begin(NAMED_REFS), std::end(NAMED_REFS), name,
                             [](const NamedRef& r, std::string_view n) { return std::string_view(r.name) < n; });
  if (it != std::end(NAMED_REFS) && std::string_view(it->name) == name) return it->value;
  return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The replacement table is asked first, because its entries take precedence over the range test
// and the dropped codes below. An overflowed number skips the table, as its value is no longer
// exact.
void append_numeric(std::string& out, unsigned long long num, bool overflow) {
  if (!overflow) {
    for (const auto& f : NUMERIC_FIXES)
      if (f.code == num) {
        out += f.value;
        return;
      }
  }
  // Surrogates and numbers above 0x10FFFF are no characters and become U+FFFD.
  if (overflow || num > 0x10FFFF || (num >= 0xD800 && num <= 0xDFFF)) {
    append_utf8(out, 0xFFFD);
    return;
  }
  if (std::find(std::begin(DROPPED_CODES), std::end(DROPPED_CODES), num) != std::end(DROPPED_CODES)) return;
  append_utf8(out, static_cast<char32_t>(num));
}

// Characters that end a candidate name: tab, LF, FF, blank, "<", "&", "#", ";".
bool ends_name(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';'; }

bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

std::string decode_html_refs(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    size_t p = amp + 1;
    if (p < s.size() && s[p] == '#') {
      bool hex = p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X');
      size_t d = p + (hex ? 2 : 1), e = d;
      while (e < s.size() && (hex ? is_hex(s[e]) : is_digit(s[e]))) ++e;
      if (e == d) {  // "&#" or "&#x" without digits: not a reference
        // Emit only the "&" and resume right behind it, so the "#" and what follows are read again
        // as ordinary text.
        out += '&';
        i = p;
        continue;
      }
      unsigned long long num = 0;
      bool overflow = false;
      for (size_t k = d; k < e; ++k) {
        // Setting bit 0x20 lowers an ASCII letter, so "F" and "f" both give 5 + 10 = 15.
        unsigned v = is_digit(s[k]) ? s[k] - '0' : (s[k] | 0x20) - 'a' + 10;
        // The test comes before the multiplication, so num stays far below the limit of its type
        // however many digits follow. The remaining digits are still consumed as part of the
        // reference.
        if (num > 0x10FFFFULL) overflow = true;  // beyond any code point; keep scanning
        else num = num * (hex ? 16 : 10) + v;
      }
      append_numeric(out, num, overflow);
      i = (e < s.size() && s[e] == ';') ? e + 1 : e;
      continue;
    }
    // A candidate name: up to 32 characters that cannot end it, then ";" optional.
    size_t e = p;
    while (e < s.size() && e - p < 32 && !ends_name(s[e])) ++e;
    if (e == p) {
      out += '&';
      i = p;
      continue;
    }
    // The ";" belongs to the candidate because the table lists names with it. The exact lookup
    // therefore comes first, and shorter prefixes are tried only when it fails.
    size_t stop = (e < s.size() && s[e] == ';') ? e + 1 : e;
    std::string_view cand = s.substr(p, stop - p);
    if (const char* v = find_named(cand)) {
      out += v;
      i = stop;
      continue;
    }
    // The longest known prefix (those the standard lists without ";").
    bool done = false;
    // Shortens the candidate one character at a time, so the longest known prefix wins. For
    // "&notit;" the tries are "notit", "noti" and "not"; when "not" is found, its value is
    // followed by "it;". Prefixes of one character are not tried, and a candidate of one character
    // skips the loop.
    for (size_t len = cand.size() - 1; len > 1; --len) {
      if (const char* v = find_named(cand.substr(0, len))) {
        out += v;
        out.append(cand.substr(len));
        done = true;
        break;
      }
    }
    if (!done) {
      out += '&';
      out.append(cand);
    }
    i = stop;
  }
  return out;
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;  // a run of white space awaits its blank
  size_t i = 0;
  // The blank is written only when a visible character follows. A leading run is dropped because
  // out is still empty, and a trailing run is never flushed, which trims both ends.
  auto flush = [&] {
    if (pending && !out.empty()) out += ' ';
    pending = false;
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (is_ascii_space(static_cast<char>(c)) || (c >= 0x1C && c <= 0x1F)) {
        pending = true;
      } else {
        flush();
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte tells the length of the UTF-8 sequence; a stray continuation byte counts as
    // one. The clamp on the next line keeps a sequence cut off at the end within the string.
    size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    n = std::min(n, s.size() - i);
    std::u32string cp = text::to_u32(s.substr(i, n));
    if (cp.size() == 1 && text::is_space(cp[0])) {
      pending = true;
    } else {
      flush();
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Removes ("<" up to the next ">") or blanks every tag.
static std::string strip_tags(std::string_view s, bool blank) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    size_t gt = s.find('>', lt + 1);
    if (gt == std::string_view::npos) {  // no tag end: the rest is text
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, lt - i));
    if (blank) out += ' ';
    i = gt + 1;
  }
  return out;
}

std::string _plain_text(std::string_view fragment) {
  // Tags go before references are decoded, so "&lt;b&gt;" survives as the visible text "<b>".
  // Collapsing comes last so that blanks produced by references such as "&#32;" are merged too.
  return collapse_spaces(decode_html_refs(strip_tags(fragment, false)));
}

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Position of `needle` (lower-case ASCII) in `hay` from `from`, ignoring case.
size_t ifind(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    char first = needle[0];
    char upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    // Jumps straight to the next place where the first letter occurs in either case, so the
    // byte-by-byte comparison runs only at likely starts.
    i = hay.find_first_of(std::string{first, upper}, i);
    if (i == std::string_view::npos || i + needle.size() > hay.size()) return std::string_view::npos;
    size_t k = 1;
    while (k < needle.size() && lower_ascii(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// After "<name": the tag name ends here (blank, "/", ">" or the end).
bool name_ends(std::string_view s, size_t at) {
  return at >= s.size() || s[at] == '>' || s[at] == '/' || is_ascii_space(s[at]);
}

}  // namespace

std::string html_page_text(std::string_view html) {
  // Drop script and style elements: from the opening tag to the nearest
  // closing tag of the same name. An element left open runs to the end, as
  // a browser reads it, so its code never shows as text.
  std::string kept;
  kept.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      kept.append(html.substr(i));
      break;
    }
    const char* name = nullptr;
    for (const char* n : {"script", "style"}) {
      size_t len = std::strlen(n);
      // The slice is exactly as long as the name, so ifind acts as a case-blind equality test.
      // name_ends then keeps a longer tag name such as "<styles>" from counting as "style".
      if (lt + 1 + len <= html.size() && ifind(html.substr(lt + 1, len), n, 0) == 0 &&
          name_ends(html, lt + 1 + len)) {
        name = n;
        break;
      }
    }
    if (!name) {
      // Copy through the "<" and go on behind it; other tags stay in kept until strip_tags blanks
      // them.
      kept.append(html.substr(i, lt + 1 - i));
      i = lt + 1;
      continue;
    }
    kept.append(html.substr(i, lt - i));
    // The blank keeps the words before and after the removed element from running together.
    kept += ' ';
    std::string closing = std::string("</") + name;
    size_t at = lt + 1;
    size_t end = std::string_view::npos;
    while ((at = ifind(html, closing, at)) != std::string_view::npos) {
      size_t after = at + closing.size();
      if (name_ends(html, after)) {
        size_t gt = html.find('>', after);
        end = gt == std::string_view::npos ? html.size() : gt + 1;
        break;
      }
      // A longer name such as "</scripts>" does not close the element, so the search goes on
      // behind it.
      at = after;
    }
    i = end == std::string_view::npos ? html.size() : end;
  }
  return collapse_spaces(strip_tags(kept, true));
}

}  // namespace qiva::tools
