/*
 * Turns a user's text into a tool name and JSON arguments by fixed string rules, without a model.
 * heuristic_intent trims the text and decodes it to UTF-32, so that positions count code points,
 * then tries the slash commands and after them the phrase rules, and the first hit wins. The
 * helpers match prefixes, nearby words and remainders on that decoded string, and captured
 * arguments are encoded back to UTF-8. The last two functions carry an intent through JSON, the
 * form in which a plan stores it.
 */
#include "agent/intent.h"

#include <utf8proc.h>

#include <array>

#include "core/text.h"

namespace qiva::agent {
namespace {

using U = std::u32string;

// A word character as regular expressions see it: letters, digits, "_".
bool is_word(char32_t c) {
  if (c == U'_') return true;
  // Values past the last Unicode code point are not characters; leaving here also keeps the cast
  // to the signed utf8proc type in range.
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; }

// pos may equal s.size(), which compares an empty tail, but a larger pos makes compare throw
// std::out_of_range, so callers must bound it first.
bool starts_at(const U& s, size_t pos, const U& w) { return s.compare(pos, w.size(), w) == 0; }

std::string utf8(const U& s, size_t from, size_t to) { return text::from_u32(s.substr(from, to - from)); }

// `word` within `gap` characters (no line breaks between) after any of `first`.
bool near(const U& s, std::initializer_list<U> first, size_t gap, std::initializer_list<U> second) {
  // Each start position is tried, so a later occurrence can match after an earlier one failed.
  // With gap 6 and a two-character first word at 0, the second word may begin at 2 to 8.
  for (size_t i = 0; i < s.size(); ++i)
    for (const U& a : first) {
      if (!starts_at(s, i, a)) continue;
      size_t p = i + a.size();
      for (size_t skip = 0; skip <= gap && p + skip <= s.size(); ++skip) {
        for (const U& b : second)
          if (starts_at(s, p + skip, b)) return true;
        // Tested after the words at this position, so the search stops before it would step over a
        // line break.
        if (p + skip < s.size() && s[p + skip] == U'\n') break;
      }
    }
  return false;
}

bool contains(const U& s, const U& w) { return s.find(w) != U::npos; }

size_t skip_space(const U& s, size_t p) {
  while (p < s.size() && text::is_space(s[p])) ++p;
  return p;
}

bool is_colon(char32_t c) { return c == U'：' || c == U':'; }

// After a leading word: optional white space, an optional colon, optional
// white space, then a rest of at least one character up to the end without a
// line break. Returns the trimmed rest.
std::optional<std::string> rest_after(const U& s, size_t pos) {
  size_t p1 = skip_space(s, pos);
  size_t start = p1;
  if (p1 < s.size() && is_colon(s[p1])) {
    size_t p3 = skip_space(s, p1 + 1);
    // For 搜索：foo the colon is at 2 and the rest starts at 3, giving foo. For 搜索： nothing follows,
    // so start stays at 2 and the rest is the colon.
    start = p3 < s.size() ? p3 : p1;  // a bare colon is itself the rest
  }
  if (start >= s.size()) return std::nullopt;
  if (s.find(U'\n', start) != U::npos) return std::nullopt;
  return text::trim(utf8(s, start, s.size()));
}

std::optional<std::string> begins_then_rest(const U& s, std::initializer_list<U> words) {
  // The first word that matches decides: if its rest is refused, the remaining words are not
  // tried.
  for (const U& w : words)
    if (starts_at(s, 0, w)) return rest_after(s, w.size());
  return std::nullopt;
}

std::optional<Intent> slash_command(const U& s) {
  if (s.empty() || s[0] != U'/' || s.find(U'\n') != U::npos) return std::nullopt;
  static const std::array<const char32_t*, 8> words = {U"ls", U"read", U"search", U"run",
                                                         U"web", U"diff", U"test", U"write"};
  for (const char32_t* w : words) {
    U word(w);
    if (s.size() < 1 + word.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size(); ++i)
      if (ascii_lower(s[1 + i]) != word[i]) same = false;
    if (!same) continue;
    size_t end = 1 + word.size();
    // The name must end at a word boundary: /reader is not /read, because e is a word character,
    // while /run-x runs with the rest -x.
    if (end < s.size() && is_word(s[end])) continue;  // no word boundary
    std::string rest = text::trim(utf8(s, end, s.size()));
    std::string name = text::from_u32(word);
    if (name == "ls") return Intent{"list_files", Json{{"path", rest.empty() ? "." : rest}}};
    if (name == "read") return Intent{"read_file", Json{{"path", rest}}};
    if (name == "search") return Intent{"search_code", Json{{"query", rest}}};
    if (name == "run") return Intent{"run_command", Json{{"command", rest}}};
    if (name == "web") return Intent{"web_search", Json{{"query", rest}}};
    if (name == "diff") return Intent{"git_diff", Json::object()};
    if (name == "test") return Intent{"run_tests", Json::object()};
    // Only write is left here. The first :: splits path from content, so a.txt :: x::y gives a.txt
    // and x::y; without a separator there is no command.
    size_t sep = rest.find("::");
    if (sep == std::string::npos) return std::nullopt;
    return Intent{"write_file",
                  Json{{"path", text::trim(rest.substr(0, sep))}, {"content", text::trim(rest.substr(sep + 2))}}};
  }
  return std::nullopt;
}

std::optional<std::string> read_target(const U& s) {
  for (const U w : {U"读取", U"打开", U"查看文件"}) {
    if (!starts_at(s, 0, w)) continue;
    auto run_from = [&](size_t p) {
      // The target ends at white space, a Chinese comma or a full stop, so 打开 a.txt，谢谢 gives
      // a.txt.
      size_t e = p;
      while (e < s.size() && !text::is_space(s[e]) && s[e] != U'，' && s[e] != U'。') ++e;
      return e;
    };
    size_t p1 = skip_space(s, w.size());
    if (p1 < s.size() && is_colon(s[p1])) {
      size_t p3 = skip_space(s, p1 + 1);
      size_t e = run_from(p3);
      if (e > p3) return utf8(s, p3, e);
    }
    // Also reached when nothing usable follows a colon; the run then starts at the colon, which
    // becomes part of the target.
    size_t e = run_from(p1);
    if (e > p1) return utf8(s, p1, e);
    return std::nullopt;
  }
  return std::nullopt;
}

bool git_diff_phrase(const U& s) {
  U low;
  for (char32_t c : s) low.push_back(ascii_lower(c));
  // Goes on to later occurrences, so git status, git diff matches at the second git.
  for (size_t i = low.find(U"git"); i != U::npos; i = low.find(U"git", i + 1)) {
    size_t p = skip_space(low, i + 3);
    if (starts_at(low, p, U"diff")) return true;
  }
  return contains(s, U"差异") || contains(s, U"改动");
}

}  // namespace

std::optional<Intent> heuristic_intent(const std::string& raw) {
  U s = text::to_u32(text::trim(raw));
  // A slash text that names no command, or a write without its separator, falls through to the
  // phrase rules.
  if (auto slash = slash_command(s)) return slash;

  if (near(s, {U"列出", U"查看", U"浏览"}, 6, {U"文件", U"目录"}) || s == U"ls")
    return Intent{"list_files", Json{{"path", "."}}};
  if (auto path = read_target(s)) return Intent{"read_file", Json{{"path", *path}}};
  // Text that mentions the web must not become a code search; it gives web_search only if it
  // begins with one of the words of that rule below.
  if (!contains(s, U"网页") && !contains(s, U"联网") && !contains(s, U"网上"))
    if (auto q = begins_then_rest(s, {U"搜索", U"查找"})) return Intent{"search_code", Json{{"query", *q}}};
  if (auto c = begins_then_rest(s, {U"运行", U"执行"})) return Intent{"run_command", Json{{"command", *c}}};
  if (auto q = begins_then_rest(s, {U"网页搜索", U"联网搜索", U"检索"}))
    return Intent{"web_search", Json{{"query", *q}}};
  // Texts that begin with 运行 or 执行 and have a rest were taken above, so this serves forms such as
  // 跑测试 or 帮我运行一下测试.
  if (near(s, {U"运行", U"执行", U"跑"}, 4, {U"测试"}) || s == U"test") return Intent{"run_tests", Json::object()};
  if (git_diff_phrase(s)) return Intent{"git_diff", Json::object()};
  return std::nullopt;
}

Json intent_to_json(const std::optional<Intent>& intent) {
  if (!intent) return nullptr;
  return Json::array({intent->first, intent->second});
}

std::optional<Intent> intent_from_json(const Json& j) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_string()) return std::nullopt;
  // Arguments that are not an object become an empty one, so the second member is an object for
  // whoever runs the tool. The name is not checked against the known tools.
  return Intent{j[0].get<std::string>(), j[1].is_object() ? j[1] : Json::object()};
}

}  // namespace qiva::agent
