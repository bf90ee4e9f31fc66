// Validating single-pass scan of a chunk's JSON.
#include "llm/chunk_scan.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qiva::llm {
namespace {

// Bounds the recursion of value, object and array, so deeply nested input is refused instead of
// using up the stack. The outermost container has depth 0.
constexpr int MAX_DEPTH = 256;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Moves p past the four digits only on success. "00e9" gives 0xE9.
bool read_hex4(const char*& p, const char* end, unsigned& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  p += 4;
  return true;
}

// Expects a full code point; Scanner::string joins or refuses surrogates beforehand. 0xE9 takes
// the two-byte branch: 0xC0 | 3 and 0x80 | 0x29, so C3 A9.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive-descent reader with one cursor, p_, over text it does not own. Each reading method
// consumes exactly its construct and returns true, or returns false with the cursor left wherever
// it stopped, so a caller must give up after the first false.
class Scanner {
 public:
  Scanner(const char* p, const char* end) : p_(p), end_(end) {}

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() {
    ws();
    return p_ == end_;
  }
  char peek() {
    ws();
    return p_ < end_ ? *p_ : '\0';
  }

  // A string starting at the quote; `decode` (optional) receives its text.
  bool string(std::string* decode) {
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    // Start of the text not yet copied. Plain stretches are appended in one go, and run is set
    // anew after each escape.
    const char* run = p_;
    while (true) {
      skip_plain();
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      // Either the closing quote is missing or there is a raw control character, which JSON allows
      // only in escaped form.
      if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (decode) decode->append(run, p_);
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      ++p_;  // backslash
      if (p_ >= end_) return false;
      char e = *p_++;
      char simple = 0;
      switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': {
          unsigned cp;
          if (!read_hex4(p_, end_, cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!read_hex4(p_, end_, lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          if (decode) append_utf8(*decode, cp);
          break;
        }
        default:
          return false;
      }
      if (simple && decode) *decode += simple;
      run = p_;
    }
  }

  // Skips eight bytes at a time while none is a quote, a backslash or a
  // control character.
  void skip_plain() {
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    while (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      // XOR turns a matching byte into zero, and (x - ONES) & ~x sets the top bit of a zero byte;
      // the third term does the same for bytes below 0x20. A borrow can also flag a neighbour, but
      // only next to a real match, so at worst the byte loop in string() takes over for a word
      // that needs it anyway.
      uint64_t q = w ^ (ONES * '"'), b = w ^ (ONES * '\\');
      uint64_t special = ((q - ONES) & ~q) | ((b - ONES) & ~b) | ((w - ONES * 0x20) & ~w);
      if (special & HIGH) return;
      p_ += 8;
    }
  }

  // Follows the JSON grammar: "1." and "1e" fail for lack of digits. For "01" it consumes just the
  // 0, and the caller then fails on the 1 where it expects a separator or the end.
  bool number() {
    const char* s = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      const char* d = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == d) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* d = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == d) return false;
    }
    return p_ > s;
  }

  bool literal(const char* word) {
    size_t n = std::strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Members of an object at the opening brace: on_member(key, *this) must
  // consume the value.
  template <typename F>
  bool object(int depth, F&& on_member) {
    if (depth > MAX_DEPTH) return false;
    ++p_;  // '{'
    if (peek() == '}') {
      ++p_;
      return true;
    }
    std::string decoded;
    while (true) {
      ws();
      const char* k = p_ + 1;
      if (!string(nullptr)) return false;
      // k is just after the opening quote and p_ just after the closing one, so the key is viewed
      // in place without a copy.
      std::string_view key(k, static_cast<size_t>(p_ - 1 - k));
      if (key.find('\\') != std::string_view::npos) {
        decoded.clear();
        Scanner again(k - 1, p_);
        again.string(&decoded);
        key = decoded;
      }
      if (peek() != ':') return false;
      ++p_;
      ws();
      if (!on_member(key, depth)) return false;
      char c = peek();
      ++p_;
      if (c == '}') return true;
      // After a comma the loop demands another key, so a trailing comma is refused.
      if (c != ',') return false;
    }
  }

  // Any value; `span` gets its raw text.
  bool value(int depth, std::string_view* span = nullptr) {
    ws();
    const char* s = p_;
    if (p_ >= end_) return false;
    bool ok;
    switch (*p_) {
      case '"': ok = string(nullptr); break;
      case '{': ok = object(depth, [this](std::string_view, int d) { return value(d + 1); }); break;
      case '[': ok = array(depth, [this](size_t, int d) { return value(d + 1); }); break;
      case 't': ok = literal("true"); break;
      case 'f': ok = literal("false"); break;
      case 'n': ok = literal("null"); break;
      default: ok = number(); break;
    }
    // Set only on success. It starts after leading whitespace and ends with the value's last
    // character.
    if (ok && span) *span = std::string_view(s, static_cast<size_t>(p_ - s));
    return ok;
  }

  template <typename F>
  bool array(int depth, F&& on_item) {
    if (depth > MAX_DEPTH) return false;
    ++p_;  // '['
    if (peek() == ']') {
      ++p_;
      return true;
    }
    // on_item gets the index and must consume the item, as on_member does for objects.
    for (size_t i = 0;; ++i) {
      ws();
      if (!on_item(i, depth)) return false;
      char c = peek();
      ++p_;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  // Unlike peek it skips no whitespace; object() and array() have done that before they call back.
  char current() const { return p_ < end_ ? *p_ : '\0'; }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

// Walks the top object, choices[0] and its delta with one callback per level; members of no
// interest are still read through value(), so the whole text is validated. After a false return
// out may be partly filled and must not be used.
bool scan_chunk(std::string_view text, ChunkView& out) {
  out = ChunkView();
  Scanner sc(text.data(), text.data() + text.size());
  if (sc.peek() != '{') return sc.value(0) && sc.at_end();
  auto delta_member = [&](std::string_view key, int d) {
    if (key == "content") return sc.value(d + 1, &out.content);
    if (key == "reasoning_content") return sc.value(d + 1, &out.reasoning_content);
    if (key == "reasoning") return sc.value(d + 1, &out.reasoning);
    if (key == "tool_calls") return sc.value(d + 1, &out.tool_calls);
    return sc.value(d + 1);
  };
  auto choice_member = [&](std::string_view key, int d) {
    if (key == "finish_reason") return sc.value(d + 1, &out.finish_reason);
    if (key == "delta") {
      if (sc.current() != '{') {
        // A repeated delta replaces the earlier one completely, so no span of the first is left
        // over.
        out.content = out.reasoning_content = out.reasoning = out.tool_calls = {};
        return sc.value(d + 1, &out.delta);
      }
      // An object delta is recorded as this marker, not as its raw text; its members go into their
      // own spans.
      out.delta = "{";
      out.content = out.reasoning_content = out.reasoning = out.tool_calls = {};
      return sc.object(d + 1, delta_member);
    }
    return sc.value(d + 1);
  };
  auto top_member = [&](std::string_view key, int d) {
    if (key == "error") return sc.value(d + 1, &out.error);
    if (key == "usage") return sc.value(d + 1, &out.usage);
    if (key == "choices") {
      // A repeated "choices" likewise starts afresh, so the last one counts.
      out.has_choice = false;
      out.finish_reason = out.delta = out.content = out.reasoning_content = out.reasoning = out.tool_calls = {};
      if (sc.current() != '[') return sc.value(d + 1);
      return sc.array(d + 1, [&](size_t i, int ad) {
        // Only the first element is examined; the others are merely validated.
        if (i == 0 && sc.current() == '{') {
          out.has_choice = true;
          return sc.object(ad + 1, choice_member);
        }
        return sc.value(ad + 1);
      });
    }
    return sc.value(d + 1);
  };
  if (!sc.object(0, top_member) || !sc.at_end()) return false;
  return true;
}

bool span_is_null(std::string_view v) { return v.empty() || v == "null"; }

bool span_is_string(std::string_view v) { return !v.empty() && v.front() == '"'; }

bool span_truthy(std::string_view v) {
  if (span_is_null(v) || v == "false") return false;
  char c = v.front();
  // The span includes both quotes, so "" has size 2.
  if (c == '"') return v.size() > 2;
  if (c == '{' || c == '[') {
    // The first character after the bracket that is not whitespace decides: a closing one means
    // empty, as in "{ }".
    for (size_t i = 1; i < v.size(); ++i) {
      char x = v[i];
      if (x == ' ' || x == '\t' || x == '\n' || x == '\r') continue;
      return x != '}' && x != ']';
    }
    return false;
  }
  if (c == 't') return true;
  // Only numbers are left here. strtod needs a terminated string, hence the copy; 0, -0 and 0.0
  // all come out false.
  return std::strtod(std::string(v).c_str(), nullptr) != 0.0;
}

std::string span_string(std::string_view v) {
  std::string out;
  Scanner sc(v.data(), v.data() + v.size());
  // A span that does not start with a quote, such as null or an absent member, gives "".
  if (!sc.string(&out)) return "";
  return out;
}

}  // namespace qiva::llm
