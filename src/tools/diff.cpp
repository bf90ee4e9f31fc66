/*
 * Computes a line diff of two texts, as unified diff text and as rows for display. unified_diff
 * splits both texts into lines and replaces each line by a number, so that the search compares
 * integers. opcodes strips the common start and end, lets myers find the edits between them and
 * folds these into ranges; group cuts the ranges into hunks. The hunks are printed as lines, and
 * diff_rows reads those same lines back to give each row its type and line numbers.
 */
#include "tools/diff.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "tools/text_file.h"

namespace qiva::tools {

namespace {

// Past this many edits the middle of the two files is shown as one block of
// removals followed by additions, so that a rewrite of a large file cannot
// make the diff quadratic in time and memory.
constexpr int MAX_EDITS = 2000;
constexpr size_t CONTEXT = 3;

enum Op : char { EQ, DEL, INS };

// Myers' greedy O(ND) search on line ids; fills `ops` (in order) and returns
// false when more than `max_d` edits would be needed.
bool myers(const int* a, int n, const int* b, int m, int max_d, std::vector<Op>& ops) {
  // n + m edits always suffice (remove everything, add everything), so a search with that limit
  // cannot fail; only max_d can make it give up.
  const int lim = std::min(n + m, max_d);
  const int off = lim + 1;
  // One spare cell at each end lets k - 1 and k + 1 be read on the outermost diagonals. The zeros
  // also give the first step, d = 0, its start at x = 0.
  std::vector<int> v(2 * static_cast<size_t>(lim) + 3, 0);
  std::vector<std::vector<int>> trace;  // trace[d][k + d]: furthest x on diagonal k after d edits
  for (int d = 0; d <= lim; ++d) {
    // Only the 2d + 1 diagonals reachable with d edits are stored, not all of v. The walk back
    // needs these rows, since v is overwritten as d grows.
    std::vector<int>& row = trace.emplace_back(2 * static_cast<size_t>(d) + 1);
    for (int k = -d; k <= d; k += 2) {
      // Diagonal k is x - y. It is reached by an insertion from k + 1, which keeps x, or by a
      // deletion from k - 1, which adds one to x; whichever gets further is taken.
      int x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[off + k] = x;
      row[k + d] = x;
      if (x >= n && y >= m) {
        // Walk back from the end, emitting ops in reverse.
        std::vector<Op> rev;
        int cx = n, cy = m;
        // Repeats the forward choice for each step from the stored rows. For a = 1 2 3 and b = 2 3
        // 4 it ends at d = 2 and collects INS, EQ, EQ, DEL, which reversed reads: remove 1, keep 2
        // and 3, add 4.
        for (int dd = d; dd > 0; --dd) {
          const std::vector<int>& prev = trace[dd - 1];
          int ck = cx - cy;
          auto at = [&](int kk) { return prev[kk + dd - 1]; };
          // This test must stay the same as the one in the forward search, or the walk leaves the
          // path that was found.
          bool down = ck == -dd || (ck != dd && at(ck - 1) < at(ck + 1));
          int pk = down ? ck + 1 : ck - 1;
          int px = at(pk), py = px - pk;
          int sx = down ? px : px + 1;  // where the snake of this step began
          while (cx > sx) rev.push_back(EQ), --cx, --cy;
          rev.push_back(down ? INS : DEL);
          cx = px, cy = py;
        }
        while (cx > 0) rev.push_back(EQ), --cx;
        // ops is touched only on success, so after a false return the caller can append its own
        // edits.
        ops.insert(ops.end(), rev.rbegin(), rev.rend());
        return true;
      }
    }
  }
  return false;
}

// Half-open, zero-based ranges: lines i1 to i2 of the old text against j1 to j2 of the new. A pure
// insertion has i1 == i2, a pure removal j1 == j2.
struct Code {
  bool equal;
  size_t i1, i2, j1, j2;
};

std::vector<Code> opcodes(const std::vector<int>& a, const std::vector<int>& b) {
  size_t n = a.size(), m = b.size();
  size_t pre = 0;
  while (pre < n && pre < m && a[pre] == b[pre]) ++pre;
  // The suffix is limited to what the prefix left over, so no line is counted twice: for "x"
  // against "x x" the prefix takes the only old line and the suffix stays 0.
  size_t suf = 0;
  while (suf < n - pre && suf < m - pre && a[n - 1 - suf] == b[m - 1 - suf]) ++suf;
  std::vector<Op> ops(pre, EQ);
  int mn = static_cast<int>(n - pre - suf), mm = static_cast<int>(m - pre - suf);
  if (!myers(a.data() + pre, mn, b.data() + pre, mm, MAX_EDITS, ops)) {
    ops.insert(ops.end(), static_cast<size_t>(mn), DEL);
    ops.insert(ops.end(), static_cast<size_t>(mm), INS);
  }
  ops.insert(ops.end(), suf, EQ);

  // Each run between equal lines becomes one change: removals, then additions.
  std::vector<Code> codes;
  size_t i = 0, j = 0, k = 0;
  while (k < ops.size()) {
    Code c{ops[k] == EQ, i, i, j, j};
    while (k < ops.size() && (ops[k] == EQ) == c.equal) {
      // EQ advances both sides, DEL only the old one and INS only the new one. DEL, EQ, EQ, INS
      // gives a change 0-1/0-0, an equal run 1-3/0-2 and a change 3-3/2-3.
      if (ops[k] != INS) ++i;
      if (ops[k] != DEL) ++j;
      ++k;
    }
    c.i2 = i, c.j2 = j;
    codes.push_back(c);
  }
  return codes;
}

// Hunks: changes with up to 3 lines of context; changes closer than 6 equal
// lines share a hunk.
std::vector<std::vector<Code>> group(std::vector<Code> codes) {
  std::vector<std::vector<Code>> groups;
  if (codes.empty()) return groups;
  const size_t n = CONTEXT;
  // Leading equal lines are cut to the last 3 and trailing ones to the first 3, so neither is long
  // enough to cause a split below.
  if (codes.front().equal) {
    Code& c = codes.front();
    c.i1 = std::max(c.i1, c.i2 > n ? c.i2 - n : 0);
    c.j1 = std::max(c.j1, c.j2 > n ? c.j2 - n : 0);
  }
  if (codes.back().equal) {
    Code& c = codes.back();
    c.i2 = std::min(c.i2, c.i1 + n);
    c.j2 = std::min(c.j2, c.j1 + n);
  }
  std::vector<Code> cur;
  for (Code c : codes) {
    // An equal run of 7 lines, 10 to 17, closes the hunk with 10 to 13 and opens the next at 14. A
    // run of 6 is all context and stays whole.
    if (c.equal && c.i2 - c.i1 > 2 * n) {
      cur.push_back({true, c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
      groups.push_back(std::move(cur));
      cur.clear();
      c.i1 = std::max(c.i1, c.i2 - n);
      c.j1 = std::max(c.j1, c.j2 - n);
    }
    cur.push_back(c);
  }
  if (!cur.empty() && !(cur.size() == 1 && cur[0].equal)) groups.push_back(std::move(cur));
  return groups;
}

// Turns a zero-based range into the form used in hunk headers: 4 to 7 gives "5,3" and 4 to 5 gives
// "5". An empty range names the line before it, so 4 to 4 gives "4,0".
std::string range(size_t start, size_t stop) {
  size_t first = start + 1, len = stop - start;
  if (len == 1) return std::to_string(first);
  if (len == 0) --first;
  return std::to_string(first) + "," + std::to_string(len);
}

// The start number of the range at `p` ("12,3" or "12").
size_t range_start(std::string_view s, size_t p) {
  size_t v = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') v = v * 10 + static_cast<size_t>(s[p++] - '0');
  return v;
}

Json row(const char* type, std::string text, std::string old_no, std::string new_no) {
  Json r = Json::object();
  r["type"] = type;
  r["text"] = std::move(text);
  r["old"] = std::move(old_no);
  r["new"] = std::move(new_no);
  return r;
}

}  // namespace

Json diff_rows(const std::vector<std::string>& lines, size_t limit) {
  Json rows = Json::array();
  size_t old_no = 0, new_no = 0;
  // Starts past the two file header lines, which would otherwise count as a removal and an
  // addition.
  for (size_t i = 2; i < lines.size() && rows.size() < limit; ++i) {
    const std::string& l = lines[i];
    if (l.starts_with("@@")) {
      size_t m = l.find('-'), p = l.find('+');
      // Each hunk header resets both counters, as the lines skipped between hunks are not in the
      // list.
      if (m != std::string::npos) old_no = range_start(l, m + 1);
      if (p != std::string::npos) new_no = range_start(l, p + 1);
      rows.push_back(row("hunk", l, "", ""));
    } else if (l.starts_with("+")) {
      rows.push_back(row("add", l.substr(1), "", std::to_string(new_no++)));
    } else if (l.starts_with("-")) {
      rows.push_back(row("del", l.substr(1), std::to_string(old_no++), ""));
    } else if (l.starts_with("\\")) {
      rows.push_back(row("meta", l, "", ""));
    } else {
      rows.push_back(row("ctx", l.empty() ? l : l.substr(1), std::to_string(old_no), std::to_string(new_no)));
      ++old_no, ++new_no;
    }
  }
  return rows;
}

DiffResult unified_diff(std::string_view old_text, std::string_view new_text, std::string_view name) {
  std::vector<std::string_view> a = split_lines(old_text), b = split_lines(new_text);
  std::unordered_map<std::string_view, int> ids;
  // ids is shared by both texts, so equal lines get equal numbers on either side; a repeated line
  // keeps its first number, and "a", "b", "a" becomes 0, 1, 0.
  auto intern = [&](const std::vector<std::string_view>& lines) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (std::string_view l : lines) out.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
    return out;
  };
  std::vector<int> ia = intern(a), ib = intern(b);
  DiffResult res;
  if (ia == ib) return res;

  std::vector<std::string> lines;
  lines.push_back("--- a/" + std::string(name));
  lines.push_back("+++ b/" + std::string(name));
  for (const std::vector<Code>& g : group(opcodes(ia, ib))) {
    lines.push_back("@@ -" + range(g.front().i1, g.back().i2) + " +" + range(g.front().j1, g.back().j2) + " @@");
    for (const Code& c : g) {
      if (c.equal) {
        for (size_t i = c.i1; i < c.i2; ++i) lines.push_back(" " + std::string(a[i]));
        continue;
      }
      for (size_t i = c.i1; i < c.i2; ++i) lines.push_back("-" + std::string(a[i]));
      for (size_t j = c.j1; j < c.j2; ++j) lines.push_back("+" + std::string(b[j]));
    }
  }
  // Join only as much as the cut keeps.
  std::string joined;
  size_t chars = 0;
  // Stops once the limit is passed, so the cut below still sees a text that is too long.
  for (size_t i = 0; i < lines.size() && chars <= MAX_DIFF_TEXT; ++i) {
    if (i) joined += '\n', ++chars;
    joined += lines[i];
    chars += text::length(lines[i]);
  }
  res.text = text::cut(joined, MAX_DIFF_TEXT);
  // Built from the full list of lines, so the cut in the text does not shorten the rows.
  res.rows = diff_rows(lines);
  return res;
}

}  // namespace qiva::tools
