/*
 * Covers the small text, id and JSON helpers that other code builds on. Lengths and cuts work in
 * code points, and malformed UTF-8 is replaced, not rejected.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/ids.h"
#include "core/json.h"

using namespace qiva;

TEST(Text, CountsAndCutsCodePoints) {
  // Seven code points in twelve bytes; a cut by bytes could split a character.
  EXPECT_EQ(text::length("héllo世界"), 7u);
  EXPECT_EQ(text::cut("世界你好", 2), "世界");
  EXPECT_EQ(text::tail("世界你好", 1), "好");
  EXPECT_EQ(text::cut("ab", 10), "ab");
}

TEST(Text, LowersAndTrimsUnicode) {
  EXPECT_EQ(text::lower("ÄBC Qiva"), "äbc qiva");
  // U+3000 is the wide space of CJK text, which an ASCII-only trim would leave in place.
  EXPECT_EQ(text::trim("\u3000 hi \n"), "hi");
  EXPECT_EQ(text::trim_left("\n\n# x "), "# x ");
}

TEST(Text, SanitizesInvalidUtf8) {
  EXPECT_FALSE(text::valid_utf8("a\xff"));
  EXPECT_EQ(text::sanitize_utf8("a\xff"), "a\xEF\xBF\xBD");
  // The bad byte counts as one, in line with the single replacement character that sanitizing puts
  // there.
  EXPECT_EQ(text::length("a\xff"), 2u);
}

TEST(Text, Base64RoundTripAndRefusals) {
  // The last sample begins with a zero byte, so its length is given explicitly.
  for (std::string s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(text::base64_decode(text::base64_encode(s)), s);
  EXPECT_THROW(text::base64_decode("abcde"), std::invalid_argument);
  // Padding is required: a tolerant decoder would take "ab" as one byte.
  EXPECT_THROW(text::base64_decode("ab"), std::invalid_argument);
  EXPECT_EQ(text::base64_decode("aGk="), "hi");
}

TEST(Ids, PrefixAndLength) {
  std::string id = new_id("sess-", 12);
  // Five characters of prefix plus twelve hex digits; the length argument leaves the prefix out.
  ASSERT_EQ(id.size(), 17u);
  EXPECT_EQ(id.substr(0, 5), "sess-");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  EXPECT_NE(new_id("run-", 10), new_id("run-", 10));
  EXPECT_EQ(random_token_hex().size(), 64u);
}

TEST(Json, KeepsOrderAndNonAscii) {
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = "中文";
  EXPECT_EQ(dump_json(j), "{\"z\":1,\"a\":\"中文\"}");
  EXPECT_TRUE(parse_json_or("{bad", Json::object()).is_object());
  EXPECT_FALSE(truthy(Json("")));
  EXPECT_FALSE(truthy(Json(0)));
  EXPECT_TRUE(truthy(Json::array({1})));
}

// The samples include a cut-off sequence, an overlong form and a surrogate. Both decoders must
// place the same replacements, or counts and cuts would disagree.
TEST(Text, CodePointWalkAgreesWithDecoding) {
  // The literal is split after \xff because a following b would be read as another hex digit.
  for (std::string s : std::vector<std::string>{"héllo世界", "a\xff" "b", "\xe4\xb8", "\xf0\x9f\x98\x80 ok", "\xc0\x80",
                                               "\xed\xa0\x80", ""}) {
    std::u32string walked;
    text::for_each_code_point(s, [&](char32_t c) { walked.push_back(c); });
    EXPECT_EQ(walked, text::to_u32(s)) << s;
  }
}
