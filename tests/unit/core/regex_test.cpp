/*
 * Checks the regex wrapper: Unicode matching, byte offsets, capture groups, and engine failures
 * turned into RegexError.
 */
#include "core/regex.h"

#include <gtest/gtest.h>

using namespace qiva;

TEST(Regex, CaselessKnowsNonAsciiLetters) {
  rx::Options o;
  o.caseless = true;
  // Only the last word matches: ß is compared with ß, and case folding does not make it equal to
  // SS.
  EXPECT_TRUE(rx::Regex("straße", o).search("STRASSE straSSe STRAßE"));
  EXPECT_TRUE(rx::Regex("привет", o).search("ПРИВЕТ"));
  EXPECT_FALSE(rx::Regex("привет").search("ПРИВЕТ"));
  EXPECT_TRUE(rx::Regex(R"(\bwort\b)", o).search("ein WORT."));
  // \w covers CJK letters in UCP mode.
  EXPECT_TRUE(rx::Regex(R"(^\w+$)").search("中文"));
}

TEST(Regex, FindReportsByteOffsetsAndGroups) {
  rx::Regex re(R"(b(\d+))");
  // Holds the groups of the latest find, so read them before searching again with it.
  rx::MatchScratch md(re);
  std::string s = "ä b12 b34";
  auto m = re.find(s, 0, &md);
  ASSERT_TRUE(m);
  // Offsets count bytes: ä takes two, so b12 starts at 3. The next search resumes at m->end, and a
  // group the pattern lacks reads as empty.
  EXPECT_EQ(s.substr(m->start, m->end - m->start), "b12");
  EXPECT_EQ(rx::Regex::group(md, s, 1), "12");
  m = re.find(s, m->end, &md);
  ASSERT_TRUE(m);
  EXPECT_EQ(rx::Regex::group(md, s, 1), "34");
  EXPECT_FALSE(re.find(s, m->end, &md));
  EXPECT_EQ(rx::Regex::group(md, s, 5), "");
}

TEST(Regex, CompileErrorCarriesTheEnginesMessage) {
  try {
    rx::Regex re("(");
    FAIL() << "compiled";
  } catch (const rx::RegexError& e) {
    EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos) << e.what();
  }
}

// The final "!" makes the nested repeats try a huge number of splits. The match limit turns that
// into an exception, so callers must expect search to throw.
TEST(Regex, PathologicalPatternFailsInsteadOfHanging) {
  rx::Options o;
  o.match_limit = 100000;
  rx::Regex re("(a+)+$", o);
  std::string s(40, 'a');
  s += '!';
  EXPECT_THROW(re.search(s), rx::RegexError);
}

TEST(Regex, InvalidUtf8IsAnErrorUnlessChecked) {
  rx::Regex re("x");
  EXPECT_THROW(re.search("\xff x"), rx::RegexError);
  // The last argument says the text was already checked as UTF-8; pass true only when that holds.
  EXPECT_TRUE(re.search("ok x", nullptr, true));
}

TEST(Regex, MultilineAndAnyNewline) {
  rx::Options o;
  o.multiline = true;
  o.any_newline = true;
  // The lone \r before "two" counts as a line end only with any_newline, and ^ and $ match inside
  // the text only with multiline.
  EXPECT_TRUE(rx::Regex("^two$", o).search("one\rtwo\r\nthree"));
  EXPECT_FALSE(rx::Regex("^two$").search("one\ntwo\nthree"));
}
