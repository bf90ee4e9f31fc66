/*
 * Checks the layout of a log line and the in-memory ring that keeps the latest records.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <regex>

using namespace qiva;

TEST(Log, LineLayout) {
  std::string line = log::format_line(1700000000.123, "INFO", "qiva.server", "hello");
  // The level is padded to seven columns, hence four spaces after INFO and one after WARNING. The
  // date is matched by shape only, because it depends on the local time zone.
  std::regex layout(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,123 INFO    qiva\.server \| hello)");
  EXPECT_TRUE(std::regex_match(line, layout)) << line;
  EXPECT_NE(log::format_line(0, "WARNING", "qiva", "x").find(" WARNING qiva | x"), std::string::npos);
}

TEST(Log, RingKeepsNewestAndSkipsDebug) {
  // Attached before logging, so that the records below reach the ring.
  log::attach_ring();
  auto logger = log::get("qiva.test");
  logger->debug("never recorded");
  for (int i = 0; i < 700; ++i) logger->info("line {}", i);
  logger->warn("last");
  auto all = log::ring_snapshot(0);
  ASSERT_EQ(all.size(), log::RING_CAPACITY);
  EXPECT_EQ(all.back().message, "last");
  EXPECT_EQ(all.back().level, "WARNING");
  EXPECT_EQ(all.back().logger, "qiva.test");
  auto five = log::ring_snapshot(5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0].message, "line 696");
  for (const auto& e : all) EXPECT_NE(e.message, "never recorded");
}
