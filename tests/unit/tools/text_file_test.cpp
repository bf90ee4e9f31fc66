/*
 * Covers reading bytes of unknown encoding as UTF-8 text, writing text back unchanged, and
 * splitting it into lines. The tables give raw bytes with the expected text, and the file tests
 * use a temporary folder.
 */
#include "tools/text_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace qiva;
using namespace qiva::tools;

TEST(DecodeText, PicksTheEncodingInOrder) {
  struct Case {
    std::string bytes, text, why;
  };
  // Rows follow the order of the attempts, and each later one is reached because the earlier ones
  // reject its bytes. The UTF-16 rows pass a length since a zero byte would end the literal early.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBFhi\r\n\xE4\xB8\xAD", "hi\r\n中", "UTF-8 mark dropped, breaks kept"},
      {"\xEF\xBB\xBF" "a\xFF", "a\xEF\xBF\xBD", "after a UTF-8 mark bad bytes are replaced"},
      {std::string("\xFF\xFE" "h\0i\0", 6), "hi", "UTF-16 little-endian mark"},
      {std::string("\xFE\xFF\0h\0i", 6), "hi", "UTF-16 big-endian mark"},
      {std::string("\xFF\xFE" "h", 3), "\xEF\xBF\xBD\xEF\xBF\xBDh", "broken UTF-16 goes on to the other rules"},
      {"plain 文本", "plain 文本", "strict UTF-8"},
      {"\xD6\xD0\xCE\xC4", "中文", "GBK read as GB18030"},
      {"a\x80", "a\xC2\x80", "Big5 after GB18030 fails"},
      {"abc\xB1", "abc\xEF\xBD\xB1", "Shift_JIS half-width katakana after Big5 fails"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", "nothing fits: UTF-8 with replacement"},
      {"", "", "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.why;
}

TEST(TextFile, WritesUtf8AsGivenAndReadsBack) {
  test::TempDir dir;
  auto p = dir / "a.txt";
  write_text_utf8(p, "一\r\n二\rthree\n");
  // Read back as raw bytes to show that mixed line breaks are stored untouched.
  EXPECT_EQ(test::read_file(p), "一\r\n二\rthree\n");
  EXPECT_EQ(read_text_smart(p), "一\r\n二\rthree\n");
  write_text_utf8(p, "x");  // truncates
  EXPECT_EQ(test::read_file(p), "x");
}

TEST(TextFile, ReportsOperationPathAndReason) {
  test::TempDir dir;
  try {
    read_text_smart(dir / "missing.txt");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find("read(" + (dir / "missing.txt").string() + ")"), std::string::npos);
  }
  // Missing parent folders are an error; they are not created on the way.
  EXPECT_THROW(write_text_utf8(dir / "no" / "such" / "x.txt", "x"), std::system_error);
}

TEST(SplitLines, BreaksAtEveryLineBoundary) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A break ends a line and does not open a new one: "a\n" is one line, "a\n\n" two, empty text
  // none. In "\r\r\n" the last two bytes form one break, which gives two empty lines.
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\x0b" "b\x0c" "c\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"}},
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
      {"\r\r\n", {"", ""}},
      {"tab\there", {"tab\there"}},
      {"中\xE2\x80\xA7文", {"中\xE2\x80\xA7文"}},  // U+2027 is not a break
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (auto v : split_lines(c.text)) got.emplace_back(v);
    // PrintToString makes control characters visible in the failure message.
    EXPECT_EQ(got, c.lines) << testing::PrintToString(c.text);
  }
}
