/*
 * Searches the text files under a folder for a regular expression and returns matching lines with
 * their path and number. The walk picks files by suffix; each is read whole, brought to valid
 * UTF-8 and scanned. Where the pattern allows it, one multi-line search over the whole text jumps
 * to candidate lines, and otherwise every line is tried. In both cases the single-line regex
 * decides whether a line is reported, so the fast way changes speed and not the meaning of a
 * match. The result limit is checked throughout and ends the walk early.
 */
#include "tools/code_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/regex.h"
#include "core/text.h"
#include "tools/frame.h"

namespace qiva::tools {

// Lower case, with the dot, and at most five characters: has_search_suffix relies on all three.
const std::vector<std::string> SEARCH_SUFFIXES = {
    ".c",   ".h",   ".go",  ".js",  ".md",   ".py",   ".rs",   ".sh",   ".ts",   ".cpp", ".css",
    ".jsx", ".ps1", ".sql", ".tsx", ".txt",  ".yml",  ".html", ".java", ".json", ".toml", ".yaml"};

bool has_search_suffix(std::string_view name) {
  // The suffix from the last "."; leading dots of the name do not start one.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // ".py" is a hidden name without a suffix: its first other character is at 1, past the dot at 0.
  // In "a.py" that character is at 0, before the dot at 1, so ".py" counts.
  if (name.find_first_not_of('.') >= dot) return false;
  std::string_view ext = name.substr(dot);
  // No listed suffix is longer, and the test also keeps the loop below within low. A longer entry
  // in the list needs both changed.
  if (ext.size() > 5) return false;
  char low[8];
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  std::string_view l(low, ext.size());
  for (const auto& s : SEARCH_SUFFIXES)
    if (l == s) return true;
  return false;
}

namespace {

bool valid_utf8_fast(const char* s, size_t n) {
  auto p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Any high bit set among the eight bytes means non-ASCII text, which the byte-wise part
      // below must check.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The fast loop can stop exactly at the end, where reading p[i] would go past the buffer.
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then 0x20AC.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses values written with more bytes than needed (C0 80 decodes to 0, below 0x80),
    // surrogates, and values above the Unicode range.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The end of the line starting at `pos` and the start of the next one. A
// line ends at LF, CR LF, CR, VT, FF, 0x1C-0x1E, NEL, LS or PS.
struct LineEnd {
  size_t content_end;
  size_t next;
};
// For "ab\r\ncd" from 0 this gives content_end 2 and next 4. A last line without a break ends at
// the text's size in both fields. From a position inside the text, next is always further on, so
// the callers' loops advance.
LineEnd line_end(std::string_view t, size_t pos) {
  size_t i = pos;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) return {i, i + 1};
    if (c == '\r') return {i, (i + 1 < t.size() && t[i + 1] == '\n') ? i + 2 : i + 1};
    if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) return {i, i + 2};
    if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9))
      return {i, i + 3};
    ++i;
  }
  return {t.size(), t.size()};
}

// Whether a whole-text search (multi-line mode) finds every line that a
// line-by-line search would: true unless the pattern can look past a line's
// ends (lookaround, inline options, verbs, \A \z \Z \G). A wrong "true" would
// lose results; a wrong "false" only costs speed.
bool whole_text_safe(const std::string& pattern) {
  // An escaped bracket as in "\(?a" is caught as well, which only sends the search line by line.
  for (size_t i = 0; (i = pattern.find("(?", i)) != std::string::npos; i += 2)
    if (pattern.compare(i, 3, "(?:") != 0) return false;
  if (pattern.find("(*") != std::string::npos) return false;
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    char c = pattern[i + 1];
    if (c == 'A' || c == 'z' || c == 'Z' || c == 'G') return false;
    // Steps over the escaped character, so in "\\A" the second backslash is not read as the start
    // of \A.
    ++i;
  }
  return true;
}

// Holds the state of one search. The scratch objects are built from their regexes, so line_re must
// stay declared before line_md. opts is a reference and must outlive the searcher, and buf is
// reused from file to file to save allocations.
struct Searcher {
  const CodeSearchOptions& opts;
  rx::Regex line_re;
  std::optional<rx::Regex> text_re;  // multi-line form for whole-text search
  rx::MatchScratch line_md;
  std::optional<rx::MatchScratch> text_md;
  bool anchors;  // the pattern has "^" or "$"
  CodeSearchOutcome out;
  std::string buf;

  // A pattern that line_re rejects throws to the caller. If only the multi-line form fails,
  // text_re stays empty and files are scanned line by line.
  Searcher(const std::string& pattern, const CodeSearchOptions& o, rx::Options lo)
      : opts(o), line_re(pattern, lo), line_md(line_re) {
    anchors = pattern.find_first_of("^$") != std::string::npos;
    if (whole_text_safe(pattern)) {
      rx::Options to = lo;
      to.multiline = true;
      to.any_newline = true;
      try {
        text_re.emplace(pattern, to);
        text_md.emplace(*text_re);
      } catch (const rx::RegexError&) {
        text_re.reset();
      }
    }
  }

  bool full() const { return out.results.size() >= opts.limit; }

  void add(const std::filesystem::path& path, size_t line_no, std::string_view line) {
    Json r = Json::object();
    r["path"] = opts.shown ? opts.shown(path) : path.string();
    r["line"] = line_no;
    r["text"] = text::cut(text::trim(line), CODE_SEARCH_TEXT_MAX);
    out.results.push_back(std::move(r));
  }

  bool line_matches(std::string_view line) { return line_re.find(line, 0, &line_md, true).has_value(); }

  // Line by line from `pos` (line number `no`).
  void scan_lines(const std::filesystem::path& path, std::string_view t, size_t pos, size_t no) {
    while (pos < t.size() && !full()) {
      LineEnd e = line_end(t, pos);
      std::string_view line = t.substr(pos, e.content_end - pos);
      if (line_matches(line)) add(path, no, line);
      pos = e.next;
      ++no;
    }
  }

  // The whole text is searched for the next match; only the line holding
  // its start is then checked on its own.
  void scan_text(const std::filesystem::path& path, std::string_view t) {
    size_t pos = 0, no = 1;
    while (pos < t.size() && !full()) {
      std::optional<rx::Match> m;
      try {
        m = text_re->find(t, pos, &*text_md, true);
      } catch (const rx::RegexError&) {
        // Continues from the current line with its number, so lines already reported are not
        // repeated.
        return scan_lines(path, t, pos, no);  // too complex across lines
      }
      if (!m) return;
      LineEnd e = line_end(t, pos);
      while (e.next <= m->start && e.next < t.size()) {
        pos = e.next;
        ++no;
        e = line_end(t, pos);
      }
      if (m->start >= t.size() && pos >= t.size()) return;
      std::string_view line = t.substr(pos, e.content_end - pos);
      // A match can span lines: "a\s+b" matches "a\nb" as a whole, but the line "a" alone does
      // not, so nothing is added.
      if (line_matches(line)) add(path, no, line);
      pos = e.next;
      ++no;
    }
  }

  void search_text(const std::filesystem::path& path, std::string_view t) {
    // line_end breaks lines at these three bytes, so a pattern with "^" or "$" is tried on the
    // lines as cut there.
    bool odd_breaks = anchors && t.find_first_of("\x1c\x1d\x1e") != std::string_view::npos;
    if (text_re && !odd_breaks) scan_text(path, t);
    else scan_lines(path, t, 0, 1);
  }

  void file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the fstat check
    // then drops everything but regular files.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > CODE_SEARCH_MAX_FILE) {
      ::close(fd);
      return;
    }
    buf.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    bool failed = false;
    while (got < buf.size()) {
      ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) { failed = true; break; }
      // The file shrank after fstat; the part that was read is still searched.
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) return;
    buf.resize(got);
    ++out.scanned;
    bool bom = buf.size() >= 2 && ((buf[0] == '\xEF' && buf.size() >= 3 && buf[1] == '\xBB' && buf[2] == '\xBF') ||
                                   (buf[0] == '\xFE' && buf[1] == '\xFF') || (buf[0] == '\xFF' && buf[1] == '\xFE'));
    if (!bom && valid_utf8_fast(buf.data(), buf.size())) {
      search_text(path, buf);
      return;
    }
    std::string decoded = opts.decode ? opts.decode(path, buf) : text::sanitize_utf8(buf);
    // The decode hook's result is checked too, as the scan expects valid UTF-8.
    if (!valid_utf8_fast(decoded.data(), decoded.size())) decoded = text::sanitize_utf8(decoded);
    search_text(path, decoded);
  }

  bool is_dir_entry(const std::filesystem::path& p, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;  // links to folders are not entered
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // The folder is closed before going deeper, so nesting does not pile up open descriptors. Files
  // come before sub-folders, each in the order the system lists them, so which results a limit
  // keeps can depend on the file system.
  void walk(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::filesystem::path> subdirs;
    std::vector<std::filesystem::path> files;
    while (dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      std::filesystem::path p = dir / name;
      if (is_dir_entry(p, e)) {
        if (!is_skip_dir(name)) subdirs.push_back(std::move(p));
      } else if (has_search_suffix(name)) {
        files.push_back(std::move(p));
      }
    }
    ::closedir(d);
    for (const auto& f : files) {
      if (full()) return;
      file(f);
    }
    for (const auto& s : subdirs) {
      if (full()) return;
      walk(s);
    }
  }
};

}  // namespace

CodeSearchOutcome search_code_tree(const std::filesystem::path& start, const std::string& pattern,
                                   const CodeSearchOptions& opts) {
  rx::Options lo;
  lo.caseless = true;
  // The pattern is compiled before the folder is looked at, so a bad one throws even when start
  // does not exist. With a limit of 0, or a start that is no folder, the outcome is empty.
  Searcher s(pattern, opts, lo);
  struct stat st;
  if (opts.limit > 0 && ::stat(start.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) s.walk(start);
  // A member is not moved out implicitly on return, so the move is spelled out to avoid copying
  // the results.
  return std::move(s.out);
}

}  // namespace qiva::tools
