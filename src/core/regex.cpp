/*
 * Wraps PCRE2 and reports matches as byte offsets into UTF-8 text. A Regex owns the compiled code
 * and a match context with the limits; a MatchScratch owns the buffer that find() fills with
 * offsets and group() then reads. So group() must follow a successful find() with the same scratch
 * and subject.
 */
#include "core/regex.h"

// pcre2.h needs the width defined before it is included; 8 maps the plain pcre2_ names to the
// versions that work on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace qiva::rx {

static std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

Regex::Regex(std::string_view pattern, Options opts) : pattern_(pattern) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (opts.caseless) flags |= PCRE2_CASELESS;
  if (opts.multiline) flags |= PCRE2_MULTILINE;
  if (opts.dotall) flags |= PCRE2_DOTALL;
  pcre2_compile_context* cc = nullptr;
  if (opts.any_newline) {
    cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANY);
  }
  int errcode = 0;
  PCRE2_SIZE erroff = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                   flags, &errcode, &erroff, cc);
  // Freed before the check below, so it is also released when a bad pattern makes the constructor
  // throw.
  if (cc) pcre2_compile_context_free(cc);
  if (!code)
    throw RegexError(pcre_message(errcode) + " at position " + std::to_string(erroff));
  code_ = code;
  jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(mc, opts.match_limit);
  pcre2_set_depth_limit(mc, opts.depth_limit);
  mcontext_ = mc;
}

static void release(void*& code, void*& mcontext) {
  if (mcontext) pcre2_match_context_free(static_cast<pcre2_match_context*>(mcontext));
  if (code) pcre2_code_free(static_cast<pcre2_code*>(code));
  code = mcontext = nullptr;
}

Regex::~Regex() { release(code_, mcontext_); }

Regex::Regex(Regex&& o) noexcept
    : pattern_(std::move(o.pattern_)), code_(o.code_), mcontext_(o.mcontext_), jit_(o.jit_) {
  // Emptied so that the source's destructor does not free what now belongs to this object.
  o.code_ = nullptr;
  o.mcontext_ = nullptr;
}

Regex& Regex::operator=(Regex&& o) noexcept {
  // Without this test, self-assignment would free the code and then keep a dangling pointer to it.
  if (this != &o) {
    release(code_, mcontext_);
    pattern_ = std::move(o.pattern_);
    code_ = o.code_;
    mcontext_ = o.mcontext_;
    jit_ = o.jit_;
    o.code_ = nullptr;
    o.mcontext_ = nullptr;
  }
  return *this;
}

MatchScratch::MatchScratch(const Regex& re) {
  data_ = pcre2_match_data_create_from_pattern(static_cast<pcre2_code*>(re.code_), nullptr);
  if (!data_) throw std::bad_alloc();
}

MatchScratch::~MatchScratch() { pcre2_match_data_free(static_cast<pcre2_match_data*>(data_)); }

// Searching from an offset, not in a cut string, lets look-behind and word boundaries see the text
// before it. An offset equal to the size is allowed and can still match empty text. With
// valid_utf8 set the check is skipped, so the caller must vouch for the text and for the offset
// standing on a character boundary.
std::optional<Match> Regex::find(std::string_view subject, size_t from, MatchScratch* scratch,
                                 bool valid_utf8) const {
  if (from > subject.size()) return std::nullopt;
  std::optional<MatchScratch> own;
  if (!scratch) scratch = &own.emplace(*this);
  auto* md = static_cast<pcre2_match_data*>(scratch->data_);
  auto* code = static_cast<pcre2_code*>(code_);
  auto* mc = static_cast<pcre2_match_context*>(mcontext_);
  uint32_t flags = valid_utf8 ? PCRE2_NO_UTF_CHECK : 0;
  auto subj = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // pcre2_match runs the JIT code when there is some (checking UTF-8 first
  // unless told not to); the interpreter, bounded by the limits, takes over
  // when the JIT's small stack is not enough.
  int rc = pcre2_match(code, subj, subject.size(), from, flags, md, mc);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code, subj, subject.size(), from, flags | PCRE2_NO_JIT, md, mc);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
      rc == PCRE2_ERROR_HEAPLIMIT)
    throw RegexError("regular expression too complex: " + pcre_message(rc));
  if (rc < 0) throw RegexError(pcre_message(rc));
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  return Match{static_cast<size_t>(ov[0]), static_cast<size_t>(ov[1])};
}

std::string_view Regex::group(const MatchScratch& scratch, std::string_view subject, int n) {
  auto* md = static_cast<pcre2_match_data*>(scratch.data_);
  if (n < 0 || static_cast<uint32_t>(n) >= pcre2_get_ovector_count(md)) return {};
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // For (a)|(b) on the text b, group 1 took no part and is unset, so the view is empty; group 2
  // reads ov[4] and ov[5], which are 0 and 1. The view points into subject and must not outlive
  // its text.
  if (ov[2 * n] == PCRE2_UNSET || ov[2 * n + 1] > subject.size()) return {};
  return subject.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
}

// Compiles the pattern anew on each call; code that searches repeatedly should keep a Regex.
bool search(std::string_view pattern, std::string_view subject, Options opts) {
  return Regex(pattern, opts).search(subject);
}

}  // namespace qiva::rx
