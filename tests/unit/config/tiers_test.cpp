/*
 * Checks how a list of effort levels is read from loosely typed stored values and written back as
 * JSON text.
 */
#include "config/tiers.h"

#include <gtest/gtest.h>

using namespace qiva;
using V = std::vector<std::string>;

// Entries are trimmed, lower-cased, limited to known levels and kept once, in first-seen order:
// "HIGH", "max", "turbo", "high" gives high, max. JSON that is no list or string, such as 5, gives
// nothing.
TEST(Tiers, DecodeTable) {
  struct Case {
    Json in;
    V out;
  } cases[] = {
      {"high,max", {"high", "max"}},
      {R"(["low"])", {"low"}},
      {R"("max")", {"max"}},
      {"5", {}},
      {"", {}},
      {"   ", {}},
      {nullptr, {}},
      {Json::array({"low", "LOW "}), {"low"}},
      {Json::array({"HIGH", "max", "turbo", "high"}), {"high", "max"}},
      {Json::array({nullptr, false, " Medium"}), {"medium"}},
      {"minimal, turbo ,MAX", {"minimal", "max"}},
      {"[not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(config::decode_efforts(c.in), c.out) << c.in;
}

TEST(Tiers, EncodeSpacing) {
  EXPECT_EQ(config::encode_efforts(Json::array({"high", "max"})), R"(["high", "max"])");
  EXPECT_EQ(config::encode_efforts(nullptr), "[]");
  EXPECT_EQ(config::encode_efforts(""), "[]");
}
