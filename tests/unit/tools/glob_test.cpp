/*
 * Runs a table of patterns and relative paths through glob_match, then checks what compile_glob()
 * makes of a pattern.
 */
#include "tools/glob.h"

#include <gtest/gtest.h>

using namespace qiva::tools;

TEST(Glob, MatchesPatternsAgainstRelativePaths) {
  struct Case {
    const char* pattern;
    const char* path;
    bool hit;
  };
  // A single star stays within one folder, so *.py misses src/a.py, while ** spans none or
  // several. Letter case counts, a leading ./ is ignored and a backslash in the pattern acts as a
  // slash.
  const std::vector<Case> cases = {
      {"*.py", "a.py", true},
      {"*.py", "src/a.py", false},
      {"**/*.py", "a.py", true},  // ** matches no folder too
      {"**/*.py", "src/deep/a.py", true},
      {"src/**/*.js", "src/a.js", true},
      {"src/**/*.js", "src/x/y/a.js", true},
      {"src/**/*.js", "lib/a.js", false},
      {"**/*", "x/y/z", true},
      {"**", "x", true},
      {"a?c.txt", "abc.txt", true},
      {"a?c.txt", "ac.txt", false},
      {"?.txt", "中.txt", true},  // one code point
      {"[abc].md", "b.md", true},
      {"[abc].md", "d.md", false},
      {"[a-c]x", "cx", true},
      {"[!a-c]x", "cx", false},
      {"[!a-c]x", "dx", true},
      {"[^a]x", "bx", true},
      {"[]]x", "]x", true},
      {"[a-]x", "-x", true},
      {"[ab", "[ab", true},  // unclosed: literal
      {"*", ".hidden", true},
      {"*.PY", "a.py", false},
      {"./src/*.c", "src/m.c", true},
      {"src\\*.c", "src/m.c", true},
      {"/etc/*", "etc/passwd", false},
      {"../*", "x", false},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxcxxb", false},
      {"", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.hit) << c.pattern << " ~ " << c.path;
}

TEST(Glob, RecursiveFlag) {
  EXPECT_TRUE(compile_glob("a/**/b").recursive());
  EXPECT_FALSE(compile_glob("a/*/b").recursive());
  // Empty pieces between and after slashes vanish: "a//b/" gives a and b, two segments and not
  // four.
  EXPECT_EQ(compile_glob("a//b/").segments.size(), 2u);
}
