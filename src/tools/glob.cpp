/*
 * Matches names and relative paths against glob patterns on two levels. Patterns and paths are
 * split into segments at "/"; match_from walks the two lists and handles "**", while each ordinary
 * segment pair goes to match_u32, which compares code points and asks bracket about sets. Only the
 * segment level knows "*", "?" and "[", so none of them can cross a folder boundary.
 */
#include "tools/glob.h"

#include "core/text.h"

namespace qiva::tools {

namespace {

// Matches a bracket expression starting at p[i] == '['. On success sets
// `next` to the index after ']' and `hit` to whether c is in the set;
// returns false when the bracket is not closed (then '[' is literal).
bool bracket(const std::u32string& p, size_t i, char32_t c, size_t& next, bool& hit) {
  size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) negate = true, ++j;
  size_t first = j;
  bool in = false;
  // A "]" in first place, after any "!" or "^", is a member and does not close the set: "[]a]"
  // matches "]" or "a".
  while (j < p.size() && (p[j] != U']' || j == first)) {
    char32_t lo = p[j];
    // A "-" right before the closing "]" is no range, so "[a-]" matches "a" or "-".
    if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
      char32_t hi = p[j + 2];
      if (lo <= c && c <= hi) in = true;
      j += 3;
    } else {
      if (c == lo) in = true;
      ++j;
    }
  }
  if (j >= p.size()) return false;
  next = j + 1;
  hit = in != negate;
  return true;
}

bool match_u32(const std::u32string& p, size_t pi, const std::u32string& s, size_t si) {
  // Iterative with one backtrack point for the last '*'.
  size_t star_p = std::u32string::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char32_t pc = p[pi];
      if (pc == U'*') {
        while (pi < p.size() && p[pi] == U'*') ++pi;
        // Remember where the pattern goes on after the star and let the star take nothing at
        // first.
        star_p = pi, star_s = si;
        continue;
      }
      if (pc == U'?') {
        ++pi, ++si;
        continue;
      }
      if (pc == U'[') {
        size_t next;
        bool hit;
        if (bracket(p, pi, s[si], next, hit)) {
          if (hit) {
            pi = next, ++si;
            continue;
          }
        } else if (s[si] == U'[') {
          ++pi, ++si;
          continue;
        }
      } else if (pc == s[si]) {
        ++pi, ++si;
        continue;
      }
    }
    if (star_p == std::u32string::npos) return false;
    // On a mismatch the last star takes one more character and matching resumes behind it. "*ab"
    // on "aab" fails with the star empty, then succeeds once it holds the first "a". Earlier stars
    // need no retry, since the latest one can absorb whatever they would have.
    pi = star_p, si = ++star_s;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

bool match_from(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& segs, size_t si) {
  while (pi < pat.size()) {
    if (pat[pi] == "**") {
      while (pi < pat.size() && pat[pi] == "**") ++pi;
      if (pi == pat.size()) return true;
      for (size_t k = si; k < segs.size(); ++k)
        if (match_from(pat, pi, segs, k)) return true;
      return false;
    }
    if (si >= segs.size() || !glob_match_segment(pat[pi], segs[si])) return false;
    ++pi, ++si;
  }
  return si == segs.size();
}

}  // namespace

bool glob_match_segment(std::string_view pattern, std::string_view name) {
  return match_u32(text::to_u32(pattern), 0, text::to_u32(name), 0);
}

bool GlobPattern::recursive() const {
  for (const std::string& s : segments)
    if (s == "**") return true;
  return false;
}

GlobPattern compile_glob(std::string_view pattern) {
  GlobPattern g;
  // Backslashes become separators here, so a pattern cannot use them to escape a wildcard.
  std::string p = text::replace_all(std::string(pattern), "\\", "/");
  g.absolute = !p.empty() && p[0] == '/';
  for (const std::string& s : text::split(p, '/'))
    if (!s.empty() && s != ".") g.segments.push_back(s);
  return g;
}

bool glob_match(const GlobPattern& pattern, const std::vector<std::string>& path_segments) {
  if (pattern.absolute || pattern.segments.empty()) return false;
  return match_from(pattern.segments, 0, path_segments, 0);
}

bool glob_match(std::string_view pattern, std::string_view rel_path) {
  std::vector<std::string> segs;
  for (const std::string& s : text::split(rel_path, '/'))
    if (!s.empty() && s != ".") segs.push_back(s);
  return glob_match(compile_glob(pattern), segs);
}

}  // namespace qiva::tools
