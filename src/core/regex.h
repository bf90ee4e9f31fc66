// Perl-style regular expressions (PCRE2) with Unicode semantics: UTF and UCP
// are always on, so "\w", "\b" and caseless matching know non-ASCII letters.
// Matching is bounded by a match limit: a pathological pattern fails with
// RegexError instead of hanging the caller.
//
// Thread safety: a compiled Regex is immutable and may be shared by threads;
// each call uses its own match data (or the caller's MatchScratch).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qiva::rx {

// Compile errors carry PCRE2's message (with the offset); match errors say
// which limit was hit.
struct RegexError : std::runtime_error {
  explicit RegexError(const std::string& what) : std::runtime_error(what) {}
};

struct Options {
  bool caseless = false;
  bool multiline = false;  // "^" and "$" at every line
  bool dotall = false;     // "." matches line breaks too
  bool any_newline = false;  // CR, LF, CRLF, VT, FF, NEL, LS, PS all end lines
  // Backtracking steps allowed per match attempt, and nesting depth.
  uint32_t match_limit = 5'000'000;
  uint32_t depth_limit = 100'000;
};

struct Match {
  size_t start = 0;  // byte offsets into the subject
  size_t end = 0;
};

// Reusable match data for hot loops (one per thread).
class MatchScratch;

class Regex {
 public:
  // Throws RegexError with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, Options opts = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match at or after byte `from`, or nothing. Pass `valid_utf8`
  // when the caller has already checked the subject (skips PCRE2's check);
  // otherwise invalid UTF-8 throws. Throws RegexError when a limit is hit.
  std::optional<Match> find(std::string_view subject, size_t from = 0,
                            MatchScratch* scratch = nullptr, bool valid_utf8 = false) const;
  bool search(std::string_view subject, MatchScratch* scratch = nullptr,
              bool valid_utf8 = false) const {
    return find(subject, 0, scratch, valid_utf8).has_value();
  }

  // Capture group `n` of the last find() with `scratch` (empty when unset).
  static std::string_view group(const MatchScratch& scratch, std::string_view subject, int n);

  const std::string& pattern() const { return pattern_; }
  bool jit() const { return jit_; }

 private:
  friend class MatchScratch;
  std::string pattern_;
  void* code_ = nullptr;     // pcre2_code_8*
  void* mcontext_ = nullptr; // pcre2_match_context_8*
  bool jit_ = false;
};

class MatchScratch {
 public:
  explicit MatchScratch(const Regex& re);
  ~MatchScratch();
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;

 private:
  friend class Regex;
  void* data_ = nullptr;  // pcre2_match_data_8*
};

// One-shot helpers; they compile the pattern on every call.
bool search(std::string_view pattern, std::string_view subject, Options opts = {});

}  // namespace qiva::rx
