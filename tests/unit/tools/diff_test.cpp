/*
 * Compares the text and rows from unified_diff, and the rows from diff_rows, with hand-written
 * results, then checks generated diffs by applying them. The fixed cases go through rows_brief,
 * which flattens rows into one string so that a single comparison covers type, numbering, text and
 * order. The random test takes the opposite path: it builds two line lists, diffs the joined texts
 * and lets apply_diff rebuild the new list from the old one.
 */
#include "tools/diff.h"

#include <gtest/gtest.h>

#include <random>

#include "core/text.h"

using namespace qiva;
using namespace qiva::tools;

namespace {
// A row becomes type:old:new:text. Line numbers are read as strings, and get throws on another
// type; a side without a number stays empty, as in "add::1:a".
std::string rows_brief(const Json& rows) {
  std::string out;
  for (const Json& r : rows)
    out += r["type"].get<std::string>() + ":" + r["old"].get<std::string>() + ":" + r["new"].get<std::string>() +
           ":" + r["text"].get<std::string>() + "\n";
  return out;
}
std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line" + std::to_string(i) + "\n";
  return s;
}
}  // namespace

TEST(UnifiedDiff, EmptyAgainstThreeLines) {
  DiffResult d = unified_diff("", "a\nb\nc\n", "x.txt");
  EXPECT_EQ(d.text, "--- a/x.txt\n+++ b/x.txt\n@@ -0,0 +1,3 @@\n+a\n+b\n+c");
  EXPECT_EQ(rows_brief(d.rows), "hunk:::@@ -0,0 +1,3 @@\nadd::1:a\nadd::2:b\nadd::3:c\n");
}

TEST(UnifiedDiff, NothingForSameLines) {
  // Apart from identical input, the pairs differ only in break style (\r\n, lone \r) or in a final
  // break, and neither counts as a change. Even the two file header lines are left out then.
  for (auto [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"a\nb", "a\nb"}, {"a\nb", "a\r\nb\r\n"}, {"a\n", "a"}, {"a\rb", "a\nb"}}) {
    DiffResult d = unified_diff(a, b, "f");
    EXPECT_EQ(d.text, "");
    EXPECT_TRUE(d.rows.empty());
  }
}

TEST(UnifiedDiff, RangesContextAndNumbering) {
  // One changed line in the middle: 3 lines of context each side, a count of
  // one written as the number alone where it applies.
  DiffResult d = unified_diff(numbered(1, 10), text::replace_all(numbered(1, 10), "line5\n", "five\n"), "n");
  EXPECT_EQ(d.text,
            "--- a/n\n+++ b/n\n@@ -2,7 +2,7 @@\n line2\n line3\n line4\n-line5\n+five\n line6\n line7\n line8");
  EXPECT_EQ(rows_brief(d.rows),
            "hunk:::@@ -2,7 +2,7 @@\nctx:2:2:line2\nctx:3:3:line3\nctx:4:4:line4\ndel:5::line5\nadd::5:five\n"
            "ctx:6:6:line6\nctx:7:7:line7\nctx:8:8:line8\n");

  DiffResult one = unified_diff("a", "b", "n");
  EXPECT_EQ(one.text, "--- a/n\n+++ b/n\n@@ -1 +1 @@\n-a\n+b");

  DiffResult gone = unified_diff("a\nb\n", "a\n", "n");
  EXPECT_EQ(gone.text, "--- a/n\n+++ b/n\n@@ -1,2 +1 @@\n a\n-b");
  // An emptied file gets the range +0,0, the mirror of -0,0 for an empty old text.
  DiffResult all_gone = unified_diff("a\nb\n", "", "n");
  EXPECT_EQ(all_gone.text, "--- a/n\n+++ b/n\n@@ -1,2 +0,0 @@\n-a\n-b");
}

TEST(UnifiedDiff, SplitsDistantChangesIntoHunks) {
  std::string old_text = numbered(1, 30);
  // Including the break in the search text pins one line: "line3\n" does not match "line30\n".
  std::string near = text::replace_all(text::replace_all(old_text, "line3\n", "x\n"), "line9\n", "y\n");
  DiffResult d1 = unified_diff(old_text, near, "f");  // 5 equal lines apart: one hunk
  // A hunk header holds four '@' signs, so four in the whole text means one hunk.
  EXPECT_EQ(std::count(d1.text.begin(), d1.text.end(), '@'), 4);
  EXPECT_NE(d1.text.find("@@ -1,12 +1,12 @@"), std::string::npos);

  std::string far = text::replace_all(text::replace_all(old_text, "line3\n", "x\n"), "line20\n", "y\n");
  DiffResult d2 = unified_diff(old_text, far, "f");
  EXPECT_NE(d2.text.find("@@ -1,6 +1,6 @@"), std::string::npos);
  EXPECT_NE(d2.text.find("@@ -17,7 +17,7 @@"), std::string::npos);
  // The second hunk's rows restart their numbering from its header.
  bool seen = false;
  for (const Json& r : d2.rows)
    if (r["type"] == "del" && r["text"] == "line20") seen = r["old"] == "20";
  EXPECT_TRUE(seen);
}

TEST(UnifiedDiff, MinimalForInsertionsAmongRepeats) {
  DiffResult d = unified_diff("a\nb\na\nb\n", "a\nb\nc\na\nb\n", "f");
  int adds = 0, dels = 0;
  // The comparisons add 0 or 1, and the comma joins both counts into one statement.
  for (const Json& r : d.rows) adds += r["type"] == "add", dels += r["type"] == "del";
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(dels, 0);
}

TEST(UnifiedDiff, CutsTextAndRows) {
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "第" + std::to_string(i) + "行内容\n";
  DiffResult d = unified_diff("", big, "big.txt");
  EXPECT_EQ(text::length(d.text), MAX_DIFF_TEXT);
  EXPECT_EQ(d.rows.size(), MAX_DIFF_ROWS);
  EXPECT_EQ(d.rows[0]["type"], "hunk");
  // Row 0 is the hunk header, so row n holds new line n. This needs MAX_DIFF_ROWS to be at least
  // 4000.
  EXPECT_EQ(d.rows[3999]["new"], "3999");
}

TEST(UnifiedDiff, LargeRewriteStaysCorrect) {
  // Entirely different files of many lines: past the edit budget the middle
  // is shown as removals then additions, still a valid diff.
  std::string a, b;
  for (int i = 0; i < 20000; ++i) a += "old" + std::to_string(i) + "\n", b += "new" + std::to_string(i) + "\n";
  DiffResult d = unified_diff(a, b, "f");
  ASSERT_FALSE(d.rows.empty());
  // The header counts all 20000 lines, whatever number of rows is kept.
  EXPECT_EQ(d.rows[0]["text"], "@@ -1,20000 +1,20000 @@");
  EXPECT_EQ(d.rows[1]["type"], "del");
  EXPECT_EQ(d.rows[3999]["type"], "del");
}

TEST(DiffRows, MetaLinesAndHeaderSkipped) {
  Json rows = diff_rows({"--- a/f", "+++ b/f", "@@ -3,2 +3 @@", " keep", "-gone", "\\ No newline at end of file"});
  EXPECT_EQ(rows_brief(rows),
            "hunk:::@@ -3,2 +3 @@\nctx:3:3:keep\ndel:4::gone\nmeta:::\\ No newline at end of file\n");
}

namespace {
// Applies a diff text to the old lines; "" diff means no change.
std::vector<std::string> apply_diff(const std::vector<std::string>& old_lines, const std::string& diff) {
  if (diff.empty()) return old_lines;
  std::vector<std::string> out;
  size_t pos = 0;
  std::vector<std::string> lines = text::split(diff, '\n');
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.starts_with("@@")) {
      // Skips "@@ -"; stoul stops at the first character that is not a digit.
      size_t a = std::stoul(l.substr(4));
      size_t comma = l.find(',', 4), space = l.find(' ', 4);
      // A comma after the space belongs to the new range: in "@@ -1 +1,3 @@" the old count is
      // therefore 1.
      size_t count = comma < space ? std::stoul(l.substr(comma + 1)) : 1;
      // With count 0 the number names the line after which text is inserted, so that line is
      // copied too. Otherwise it is the 1-based first line of the hunk: "-2,7" copies one old line
      // first.
      size_t start = count == 0 ? a : a - 1;
      while (pos < start) out.push_back(old_lines[pos++]);
    } else if (l[0] == ' ') {
      out.push_back(old_lines[pos++]);
    } else if (l[0] == '-') {
      ++pos;
    } else if (l[0] == '+') {
      out.push_back(l.substr(1));
    }
  }
  while (pos < old_lines.size()) out.push_back(old_lines[pos++]);
  return out;
}
}  // namespace

TEST(UnifiedDiff, ReproducesTheNewTextFromRandomEdits) {
  // The fixed seed repeats the same cases in each run.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    auto make = [&] {
      std::vector<std::string> v(rng() % (round < 250 ? 30 : 400));
      // Four possible letters make repeated lines common, which gives the diff many ways to align.
      // No line is empty, so an empty text can only stand for an empty list.
      for (auto& s : v) s = std::string(1, static_cast<char>('a' + rng() % 4));
      return v;
    };
    std::vector<std::string> a = make(), b = make();
    std::string ta = text::join(a, "\n"), tb = text::join(b, "\n");
    DiffResult d = unified_diff(ta, tb, "f");
    EXPECT_EQ(apply_diff(a, d.text), b) << ta << " | " << tb << "\n" << d.text;
    EXPECT_EQ(d.text.empty(), a == b);
  }
}
